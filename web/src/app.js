// The playground: a CodeMirror editor for the scene, a worker that renders it with the program's
// own core, and a result pane (size, picture, progress, console, statistics, downloads) that
// always shows one run: the one in progress, or the last one, whole, failed or cancelled.
import { diagnosticText, readConsole, toEditorDiagnostics } from './diagnostics.js';
import { createEditor, revealPosition, setText, showDiagnostics } from './editor.js';
import { errors, keysOf, statements, surfaceKeys } from './language.js';
import { pictureFacts } from './scene-facts.js';
import { decodeState, encodeState, maxLinkLength } from './share.js';

const $ = (id) => document.getElementById(id);
const ui = {
  examples: $('examples'), args: $('args'), antialias: $('antialias'), render: $('render'),
  cancel: $('cancel'), share: $('share'), shareLink: $('share-link'), cursor: $('cursor'),
  editor: $('editor'), problems: $('problems'), referenceToggle: $('reference-toggle'),
  reference: $('reference'), size: $('size'), downloadTga: $('download-tga'),
  downloadPng: $('download-png'), zoom: $('zoom'), shape: $('shape'), inspector: $('inspector'),
  stage: $('stage'), picture: $('picture'), placeholder: $('placeholder'),
  progress: document.querySelector('.progress'), progressFill: $('progress-fill'),
  status: $('status'), statistics: $('statistics'), console: $('console'),
};
const context = ui.picture.getContext('2d');

const storageKey = 'vantrel-playground';
// Pictures larger than this are rendered and offered for download but not drawn.
const maxDrawnPixels = 40_000_000;
// A file larger than this is refused before anything is traced: a tab cannot hold it (the
// module's memory, the file and its copy for the page).
export const maxFileBytes = 1 << 30;

// ---- The workers: one renders, one checks (when the module has check()) ----

let worker = null;
let checker = null;
let canCheck = false;
let nextId = 1;
let run = null;  // the run the pane shows
let job = null;  // the same run while it is in progress

function startWorker() {
  worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  worker.onmessage = ({ data }) => {
    if (data.type === 'ready') {
      if (data.canCheck && !canCheck) {
        canCheck = true;
        startChecker();
      }
      if (!run && ui.status.dataset.state === undefined) setStatus('idle', 'Ready.');
    } else if (!job || data.id !== job.id) {
      if (data.type === 'failed' && data.id === null) fail(data.message);
    } else if (data.type === 'row') {
      drawRow(data.row, data.rows, data.rgb);
    } else if (data.type === 'console') {
      job.consoleText = data.text;
      scheduleFrame();
    } else if (data.type === 'done') {
      finish(data);
    } else if (data.type === 'failed') {
      fail(data.message);
    }
  };
  worker.onerror = (event) => {
    event.preventDefault();
    fail(`The renderer could not run: ${event.message || 'worker error'}`);
  };
}

const pendingChecks = new Map();

function startChecker() {
  checker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  checker.onmessage = ({ data }) => {
    const pending = pendingChecks.get(data.id);
    if (!pending) return;
    pendingChecks.delete(data.id);
    if (data.type === 'checked') pending.done(data.result);
    else pending.done(null);
  };
  // A checker that cannot run answers nothing more: what waits for it goes on without it, and
  // the page renders without checking.
  checker.onerror = (event) => {
    event.preventDefault();
    checker.terminate();
    checker = null;
    canCheck = false;
    for (const { done } of pendingChecks.values()) done(null);
    pendingChecks.clear();
  };
}

// check(sceneText, args) in the checking worker; null when it cannot be run.
function check(scene, args) {
  if (!checker) return Promise.resolve(null);
  const id = nextId++;
  return new Promise((done) => {
    pendingChecks.set(id, { done });
    checker.postMessage({ type: 'check', id, scene, args });
  });
}

function splitArgs(text) {
  return text.trim().split(/\s+/).filter(Boolean);
}

// The options as the program gets them: the Edges menu adds --antialias unless they name it.
function runArgs() {
  const args = splitArgs(ui.args.value);
  if (ui.antialias.value !== '1' && !args.includes('--antialias')) {
    args.push('--antialias', ui.antialias.value);
  }
  return args;
}

function formatBytes(bytes) {
  return bytes >= 1 << 30 ? `${(bytes / (1 << 30)).toFixed(1)} GB` : `${Math.ceil(bytes / (1 << 20))} MB`;
}

async function render() {
  if (job) return;
  const scene = editor.state.doc.toString();
  const args = runArgs();
  const version = editor.state.doc;
  const mine = { id: nextId++, scene, args, version, state: 'starting' };
  job = mine;
  setBusy(true);
  // The picture's size before anything is traced: from check() when the module has it, else
  // from the scene's words and the options.
  let facts = pictureFacts(scene, args);
  if (canCheck) {
    const checked = await check(scene, args);
    if (checked && checked.width > 0 && checked.height > 0) {
      facts = { ...facts, width: checked.width, height: checked.height,
                fileBytes: 18 + 3 * checked.width * checked.height };
    }
    if (checked) applyCheck(checked, version);
  }
  if (job !== mine) return;  // cancelled while it was checked
  if (facts.fileBytes > maxFileBytes) {
    const refused = job;
    job = null;
    setBusy(false);
    startRun({ ...refused, state: 'refused', facts });
    preparePicture(0, 0, 'Nothing was rendered.');
    setProgress(0, 'failed');
    setStatus('failed', `${facts.width} × ${facts.height} makes a file of ${formatBytes(facts.fileBytes)}: ` +
              `more than the ${formatBytes(maxFileBytes)} a browser tab can hold. Render it with the ` +
              'program, or choose a smaller -xres and -yres.');
    countFinished();
    return;
  }
  if (!canCheck) {
    showDiagnostics(editor, []);
    clearDiagnostics();
  }
  startRun({ ...job, state: 'running', facts });
  job = run;
  setStatus('running', 'Starting…');
  worker.postMessage({ type: 'render', id: job.id, scene, args });
}

// A new run takes the whole pane: nothing of the previous one stays.
function startRun(next) {
  run = { rows: 0, height: 0, width: 0, image: null, consoleText: '', file: null, fileName: '',
          partialTga: null, frame: 0, dirtyFrom: Infinity, dirtyTo: -1, aspect: null, ...next };
  preparePicture(0, 0, next.state === 'running' ? 'Tracing…' : '');
  setProgress(0, '');
  ui.size.textContent = next.facts ? `${next.facts.width} × ${next.facts.height}` : '';
  showConsole('');
  showStatistics('');
  setDownloads();
}

function cancel() {
  if (!job) return;
  const cancelled = job;
  job = null;
  // A running render cannot be interrupted from outside: the worker goes, a fresh one comes.
  worker.terminate();
  startWorker();
  setBusy(false);
  if (!cancelled.facts) {
    setStatus('idle', 'Cancelled before the render began.');
    countFinished();
    return;
  }
  cancelAnimationFrame(cancelled.frame);
  cancelled.frame = 0;
  flushRows(cancelled);
  showConsole(cancelled.consoleText);
  cancelled.state = 'cancelled';
  const { rows, height } = cancelled;
  // The rows traced so far are this run's own partial picture.
  if (rows > 0 && cancelled.image) {
    cancelled.partialTga = tgaFromImage(cancelled.image, rows);
    cancelled.fileName = `${outputBase(cancelled.facts.name)}-partial`;
  }
  ui.size.textContent = height ? `${cancelled.width} × ${height}, cancelled: ${rows} rows` : 'cancelled';
  setDownloads();
  setProgress(height ? rows / height : 0, 'failed');
  setStatus('cancelled', `Cancelled after ${rows} of ${height || '?'} scanlines.`);
  countFinished();
}

function setBusy(busy) {
  ui.render.disabled = busy;
  ui.cancel.disabled = !busy;
  document.body.classList.toggle('busy', busy);
}

// ---- The picture ----

function preparePicture(width, height, note = '') {
  ui.placeholder.textContent = note;
  ui.picture.width = width;
  ui.picture.height = height;
  ui.picture.classList.toggle('empty', width === 0 || height === 0);
  ui.placeholder.hidden = width > 0 && height > 0;
  fitPicture();
}

// The picture's shape on screen: true pixels, or width : height = 6 : 7 · ASPECT, the shape the
// camera sees. Fit scales it into the stage, never past it in either direction; 1:1 and 2:1
// show each pixel as one or two screen pixels wide, sharp.
function fitPicture() {
  const { width, height } = ui.picture;
  if (!width || !height) {
    ui.picture.style.width = ui.picture.style.height = '0px';
    return;
  }
  const aspect = run?.aspect;
  const shownHeight = ui.shape.value === 'view' && aspect > 0 ? (width * 7 * aspect) / 6 : height;
  let scale;
  if (ui.zoom.value === 'fit') {
    const box = ui.stage.getBoundingClientRect();
    scale = Math.min((box.width - 2) / width, (box.height - 2) / shownHeight);
  } else {
    scale = Number(ui.zoom.value) / devicePixelRatio;
  }
  ui.picture.style.width = `${Math.max(1, Math.floor(width * scale))}px`;
  ui.picture.style.height = `${Math.max(1, Math.floor(shownHeight * scale))}px`;
  ui.picture.classList.toggle('sharp', scale * devicePixelRatio >= 1);
  ui.stage.classList.toggle('scrolls', ui.zoom.value !== 'fit');
}

function scheduleFrame() {
  const current = job;
  if (current.frame) return;
  // Rows come faster than frames: draw what arrived once per frame.
  current.frame = requestAnimationFrame(() => {
    current.frame = 0;
    if (job !== current) return;
    flushRows(current);
    if (current.height) {
      setProgress(current.rows / current.height, '');
      setStatus('running', `Tracing scanline ${current.rows} of ${current.height}…`);
    }
    if (current.consoleText !== current.shownConsole) {
      current.shownConsole = current.consoleText;
      showConsole(current.consoleText);
      noteAspect(current);
    }
  });
}

function noteAspect(target) {
  const match = /Aspect Ratio defined for this run is: ([\d.]+)/.exec(target.consoleText);
  if (match && target.aspect === null) {
    target.aspect = Number(match[1]);
    fitPicture();
  }
}

function drawRow(row, rows, rgb) {
  const width = rgb.length / 3;
  if (job.rows === 0 && !job.sized) {
    job.sized = true;
    job.width = width;
    job.height = rows;
    ui.size.textContent = `${width} × ${rows}, rendering`;
    if (width * rows <= maxDrawnPixels) {
      preparePicture(width, rows);
      job.image = context.createImageData(width, rows);
    } else {
      preparePicture(0, 0, `${width} × ${rows} is too large to show here; it can be downloaded.`);
    }
  }
  job.rows = row + 1;
  if (job.image) {
    const pixels = job.image.data;
    let at = row * width * 4;
    for (let i = 0; i < rgb.length; i += 3) {
      pixels[at] = rgb[i];
      pixels[at + 1] = rgb[i + 1];
      pixels[at + 2] = rgb[i + 2];
      pixels[at + 3] = 255;
      at += 4;
    }
    job.dirtyFrom = Math.min(job.dirtyFrom, row);
    job.dirtyTo = Math.max(job.dirtyTo, row);
  }
  scheduleFrame();
}

function flushRows(target) {
  if (target.image && target.dirtyTo >= target.dirtyFrom) {
    context.putImageData(target.image, 0, 0, 0, target.dirtyFrom, target.width,
                         target.dirtyTo - target.dirtyFrom + 1);
  }
  target.dirtyFrom = Infinity;
  target.dirtyTo = -1;
}

// The pixels of a TGA file as written by the program: type 2, 24 bits, top row first. Too large
// a picture gets no pixels.
function decodeTga(bytes) {
  if (bytes.length < 18 || bytes[2] !== 2) return null;
  const width = bytes[12] | (bytes[13] << 8);
  const height = bytes[14] | (bytes[15] << 8);
  if (width * height > maxDrawnPixels) return { width, height, image: null };
  const image = new ImageData(Math.max(width, 1), Math.max(height, 1));
  const pixels = image.data;
  const count = Math.min(width * height, Math.floor((bytes.length - 18) / 3));
  for (let p = 0, at = 18; p < count; p++, at += 3) {
    pixels[p * 4] = bytes[at + 2];
    pixels[p * 4 + 1] = bytes[at + 1];
    pixels[p * 4 + 2] = bytes[at];
    pixels[p * 4 + 3] = 255;
  }
  return { width, height, image };
}

// The first `rows` rows of a picture as a TGA of that height, as the program writes one.
function tgaFromImage(image, rows) {
  const { width } = image;
  const bytes = new Uint8Array(18 + width * rows * 3);
  bytes.set([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, width & 255, width >> 8, rows & 255, rows >> 8, 24, 0x20]);
  const pixels = image.data;
  for (let p = 0, at = 18; p < width * rows; p++, at += 3) {
    bytes[at] = pixels[p * 4 + 2];
    bytes[at + 1] = pixels[p * 4 + 1];
    bytes[at + 2] = pixels[p * 4];
  }
  return new Blob([bytes], { type: 'image/x-tga' });
}

// ---- The end of a run ----

// A file's name without its folder (the module gives names without control characters); the
// name a download of the same picture in another format takes is without its extension.
function baseName(path) {
  return path.replace(/^.*\//, '');
}

function outputBase(name) {
  return baseName(name).replace(/\.(tga|png)$/i, '') || 'VANTREL';
}

async function finish(result) {
  const current = job;
  job = null;
  setBusy(false);
  cancelAnimationFrame(current.frame);
  current.frame = 0;
  flushRows(current);
  current.consoleText = result.console;
  current.state = result.status === 0 ? 'done' : 'failed';
  showConsole(result.console);
  noteAspect(current);
  showStatistics(result.console);
  const whole = result.image.size > 0;
  const blob = whole ? result.image : result.partial.size > 0 ? result.partial : null;
  const decoded = blob && blob.size <= 18 + 3 * maxDrawnPixels
    ? decodeTga(new Uint8Array(await blob.arrayBuffer())) : null;
  if (run !== current) return;  // a newer run took the pane meanwhile
  if (whole && decoded?.image) {
    preparePicture(decoded.width, decoded.height);
    if (decoded.width && decoded.height) context.putImageData(decoded.image, 0, 0);
    current.image = decoded.image;
    current.width = decoded.width;
    current.height = decoded.height;
  } else if (current.rows === 0) {
    preparePicture(0, 0, 'No picture.');
  }
  if (blob) {
    current.file = blob;
    // The name of the file the run wrote; a partial picture is named after its target.
    current.fileName = whole ? baseName(result.imageName)
                             : `${outputBase(baseName(result.partialName).replace(/\.partial$/i, ''))}-partial`;
    current.decoded = decoded;
  }
  setDownloads();

  const seconds = result.seconds.toFixed(2);
  if (result.status === 0) {
    const [width, height] = decoded ? [decoded.width, decoded.height] : [current.width, current.height];
    ui.size.textContent = `${width} × ${height}`;
    setProgress(1, 'done');
    setStatus('done', `Done: ${width} × ${height} in ${seconds} s.`);
  } else {
    const found = readConsole(result.console, current.scene, result.status);
    const fatal = found.diagnostics.find((d) => d.severity === 'error');
    const where = fatal?.line ? ` (line ${fatal.line})` : '';
    const kept = result.partial.size ? ` ${current.rows} of ${current.height} scanlines kept.` : '';
    ui.size.textContent = decoded ? `${decoded.width} × ${decoded.height}, partial` : 'failed';
    setProgress(current.height ? current.rows / current.height : 1, 'failed');
    setStatus('failed', `${fatal ? `Fatal error code ${fatal.code}: ${fatal.message}` : `Exit status ${result.status}.`}${where}${kept}`);
  }
  // Without check(), the console tells the errors and warnings; they are marked if the scene
  // is still the one rendered.
  if (!canCheck) {
    applyCheck(readConsole(result.console, current.scene, result.status), current.version);
  }
  countFinished();
}

function fail(message) {
  if (job) {
    job.state = 'failed';
    job = null;
  }
  setBusy(false);
  setProgress(1, 'failed');
  setStatus('failed', message);
  countFinished();
}

function setDownloads() {
  const file = run?.partialTga ?? run?.file ?? null;
  const partial = run && run.state !== 'done';
  const label = (kind) => (file && partial ? `${kind} (partial)` : kind);
  ui.downloadTga.disabled = !file;
  ui.downloadPng.disabled = !file || !(run.image);
  ui.downloadTga.textContent = label('TGA');
  ui.downloadPng.textContent = label('PNG');
}

function setProgress(fraction, state) {
  const percent = Math.round(Math.min(Math.max(fraction, 0), 1) * 100);
  ui.progressFill.style.width = `${percent}%`;
  ui.progress.setAttribute('aria-valuenow', String(percent));
  ui.progress.classList.toggle('done', state === 'done');
  ui.progress.classList.toggle('failed', state === 'failed');
}

let finishedCount = 0;

// Each run's end is counted, so that a test (or a person) can tell one run from the next.
function countFinished() {
  ui.status.dataset.finished = ++finishedCount;
}

function setStatus(state, text) {
  ui.status.dataset.state = state;
  ui.status.textContent = text;
  ui.status.className = `status ${state === 'done' ? 'ok' : state === 'failed' ? 'error' : ''}`;
}

// ---- The console and the statistics ----

// The text as a terminal shows it: a carriage return goes back to the start of the line and
// what follows overwrites it; the bell rings nothing.
function terminalText(text) {
  const lines = [];
  let line = [];
  let column = 0;
  for (const char of text) {
    if (char === '\n') {
      lines.push(line.join(''));
      line = [];
      column = 0;
    } else if (char === '\r') {
      column = 0;
    } else if (char !== '\x07') {
      line[column++] = char;
    }
  }
  lines.push(line.join(''));
  return lines;
}

function showConsole(text) {
  ui.console.textContent = '';
  if (!text) return;
  let inError = false;
  const fragment = document.createDocumentFragment();
  for (const line of terminalText(text)) {
    if (line.startsWith('Fatal error code')) inError = true;
    else if (!line.startsWith('  ')) inError = false;
    if (inError || line.startsWith('Warning:')) {
      const span = document.createElement('span');
      span.className = inError ? 'error-text' : 'warning-text';
      span.textContent = line;
      fragment.append(span, '\n');
    } else {
      fragment.append(`${line}\n`);
    }
  }
  ui.console.append(fragment);
  ui.console.scrollTop = ui.console.scrollHeight;
}

// The report's "World Statistics" as a table of name and value.
function showStatistics(text) {
  const body = ui.statistics.querySelector('tbody');
  body.textContent = '';
  const at = text.indexOf('World Statistics:');
  const rows = at < 0 ? [] : terminalText(text.slice(at)).slice(1)
    .map((line) => /^\s+([^:]+?)\s*:\s*(\S.*?)\s*$/.exec(line)).filter(Boolean);
  for (const [, name, value] of rows) {
    const row = body.insertRow();
    const head = document.createElement('th');
    head.scope = 'row';
    head.textContent = name.replace(/\s+/g, ' ');
    row.append(head);
    row.insertCell().textContent = value;
  }
  ui.statistics.hidden = rows.length === 0;
}

// ---- Diagnostics in the editor ----

// The seam: a check() result (or the console's, read the same way) becomes the editor's marks
// and the list under it, if the text is still the one checked.
function applyCheck(result, version) {
  if (editor.state.doc !== version) return;
  const diagnostics = toEditorDiagnostics(editor.state.doc, result);
  showDiagnostics(editor, diagnostics);
  ui.problems.textContent = '';
  for (const item of diagnostics) {
    const line = editor.state.doc.lineAt(item.from).number;
    const button = document.createElement('button');
    button.className = `problem ${item.severity}`;
    button.textContent = `Line ${line}: ${item.message.replace(/\n\s*/g, ' — ')}`;
    button.addEventListener('click', () => {
      editor.dispatch({ selection: { anchor: item.from, head: item.to }, scrollIntoView: true });
      editor.focus();
    });
    const entry = document.createElement('li');
    entry.append(button);
    ui.problems.append(entry);
  }
  // Those about no place in the scene (the command line) are listed too.
  for (const diagnostic of result?.diagnostics ?? []) {
    if (diagnostic.line >= 1) continue;
    const entry = document.createElement('li');
    entry.className = `problem ${diagnostic.severity}`;
    entry.textContent = `Options: ${diagnosticText(diagnostic).replace(/\n\s*/g, ' — ')}`;
    ui.problems.append(entry);
  }
  ui.problems.hidden = ui.problems.childElementCount === 0;
  const first = diagnostics.find((d) => d.severity === 'error') ?? diagnostics[0];
  if (first) revealPosition(editor, first.from);
}

function clearDiagnostics() {
  if (!ui.problems.hidden) {
    ui.problems.hidden = true;
    ui.problems.textContent = '';
  }
}

// With check(), the scene is checked on a pause in typing.
let checkTimer = 0;

function scheduleCheck() {
  clearTimeout(checkTimer);
  if (!canCheck) return;
  checkTimer = setTimeout(async () => {
    const version = editor.state.doc;
    const result = await check(version.toString(), runArgs());
    if (result) applyCheck(result, version);
  }, 400);
}

// ---- Keeping and sharing the state ----

let edited = false;
let saveTimer = 0;

function currentState() {
  return { scene: editor.state.doc.toString(), args: ui.args.value, edges: ui.antialias.value };
}

function saveNow() {
  clearTimeout(saveTimer);
  saveTimer = 0;
  try {
    localStorage.setItem(storageKey, JSON.stringify(currentState()));
  } catch {
    // Storage may be full or disabled; the state is only not kept.
  }
}

// A change of the state: saved a moment later (and at once when the page is hidden or closed),
// and the link in the address, which no longer holds it, goes.
let applying = false;

function changed() {
  edited = true;
  if (location.hash && !applying) history.replaceState(null, '', `${location.pathname}${location.search}`);
  clearTimeout(saveTimer);
  saveTimer = setTimeout(saveNow, 250);
}

function stored() {
  try {
    const value = JSON.parse(localStorage.getItem(storageKey) || 'null');
    return value && typeof value.scene === 'string' ? value : null;
  } catch {
    return null;
  }
}

// The state a link holds; null (with a message) when it holds none or cannot be opened.
async function linkedState() {
  if (!location.hash) return null;
  if (location.href.length > maxLinkLength) {
    setStatus('failed', `This link is ${location.href.length.toLocaleString('en')} characters long; ` +
              `the page opens links of at most ${maxLinkLength.toLocaleString('en')}.`);
    return null;
  }
  try {
    return await decodeState(location.hash);
  } catch {
    setStatus('failed', 'The link holds no readable scene.');
    return null;
  }
}

async function share() {
  const url = `${location.origin}${location.pathname}${location.search}#${await encodeState(currentState())}`;
  if (url.length > maxLinkLength) {
    setStatus(ui.status.dataset.state ?? 'idle',
              `No link made: it would be ${url.length.toLocaleString('en')} characters long, and ` +
              `browsers open links of at most ${maxLinkLength.toLocaleString('en')}. Make the scene shorter.`);
    ui.status.classList.add('error');
    return;
  }
  history.replaceState(null, '', url);
  try {
    await navigator.clipboard.writeText(url);
    setStatus(ui.status.dataset.state ?? 'idle', 'Link copied: it holds the scene, the options and the edges.');
  } catch {
    // No clipboard (an insecure origin, or refused): show the link to copy by hand.
    ui.shareLink.value = url;
    ui.shareLink.hidden = false;
    ui.shareLink.focus();
    ui.shareLink.select();
  }
}

// A state from a link or from storage: kept as the current one, the link left in the address.
function applyState(state) {
  applying = true;
  try {
    setText(editor, state.scene);
  } finally {
    applying = false;
  }
  ui.args.value = state.args ?? '';
  ui.antialias.value = ['1', '2', '3', '4'].includes(state.edges) ? state.edges : '1';
}

// ---- The example scenes ----

async function loadExamples() {
  try {
    const response = await fetch('scenes/index.json');
    const scenes = await response.json();
    for (const scene of scenes) {
      const option = new Option(scene.title, scene.file);
      option.title = scene.summary;
      ui.examples.append(option);
    }
    return scenes;
  } catch {
    return [];
  }
}

async function loadExample(file) {
  const response = await fetch(`scenes/${encodeURIComponent(file)}`);
  if (!response.ok) throw new Error(`${file}: ${response.status}`);
  return response.text();
}

ui.examples.addEventListener('change', async () => {
  const file = ui.examples.value;
  if (!file) return;
  if (edited && !confirm('Replace the scene in the editor with this example?')) {
    ui.examples.value = '';
    return;
  }
  try {
    const text = await loadExample(file);
    setText(editor, text);
    edited = false;
    if (job) cancel();
    render();
  } catch (error) {
    setStatus('failed', `Could not load ${file}: ${error.message}`);
  }
});

// ---- Downloads ----

function download(blob, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10_000);
}

ui.downloadTga.addEventListener('click', () => {
  if (run?.partialTga) download(run.partialTga, `${run.fileName}.tga`);
  else if (run?.file) download(run.file, run.state === 'done' ? run.fileName : `${run.fileName}.tga`);
});

ui.downloadPng.addEventListener('click', () => {
  if (!run?.image) return;
  const rows = run.state === 'done' ? run.height : run.rows;
  const canvas = document.createElement('canvas');
  canvas.width = run.width;
  canvas.height = rows;
  canvas.getContext('2d').putImageData(run.image, 0, 0, 0, 0, run.width, rows);
  const name = run.state === 'done' ? outputBase(run.fileName) : run.fileName;
  canvas.toBlob((blob) => blob && download(blob, `${name}.png`), 'image/png');
});

// ---- Looking at the picture ----

ui.zoom.addEventListener('change', fitPicture);
ui.shape.addEventListener('change', fitPicture);

ui.picture.addEventListener('pointermove', (event) => {
  const image = run?.image;
  if (!image) return;
  const box = ui.picture.getBoundingClientRect();
  const x = Math.floor(((event.clientX - box.left) / box.width) * ui.picture.width);
  const y = Math.floor(((event.clientY - box.top) / box.height) * ui.picture.height);
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
  const at = (y * image.width + x) * 4;
  const [r, g, b] = image.data.subarray(at, at + 3);
  ui.inspector.textContent = `x ${x}, y ${y}: R ${r} G ${g} B ${b}`;
});
ui.picture.addEventListener('pointerleave', () => { ui.inspector.textContent = ''; });

// ---- The language reference ----

function buildReference() {
  const section = (title) => {
    const heading = document.createElement('h3');
    heading.textContent = title;
    ui.reference.append(heading);
  };
  const table = (head, rows) => {
    const element = document.createElement('table');
    const headRow = element.createTHead().insertRow();
    for (const name of head) {
      const cell = document.createElement('th');
      cell.scope = 'col';
      cell.textContent = name;
      headRow.append(cell);
    }
    const body = element.createTBody();
    for (const values of rows) {
      const row = body.insertRow();
      values.forEach((value, index) => {
        const cell = row.insertCell();
        cell.textContent = value;
        if (index === 0) cell.className = 'word';
      });
    }
    ui.reference.append(element);
  };
  const names = (entry) => [entry.name, ...(entry.also ?? [])].join(' / ');
  section('Statements');
  table(['Statement', 'Value', 'Meaning'], statements.filter((s) => s.kind !== 'shape')
    .map((s) => [s.name, s.value ?? (s.keys || s.surface ? '( keys )' : ''),
                 `${s.summary}${s.default ? `; default ${s.default}` : ''}`]));
  for (const statement of statements.filter((s) => s.keys)) {
    section(`${statement.name} keys${statement.surface ? ' (and the surface keys)' : ''}`);
    table(['Key', 'Value', 'Default', 'Meaning'], statement.keys.map((key) => [
      names(key), key.value, key.required ? 'required' : key.default ?? '', key.meaning]));
  }
  section('Surface keys');
  table(['Key', 'Value', 'Default', 'Meaning'], surfaceKeys.map((key) => [names(key), key.value, key.default ?? '', key.meaning]));
  section('Error codes');
  table(['Code', 'Class', 'Message', 'Cause'], errors.map((e) => [e.codes, String(e.errorClass), e.message, e.cause]));
}

ui.referenceToggle.addEventListener('click', () => {
  if (!ui.reference.childElementCount) buildReference();
  const open = ui.reference.hidden;
  ui.reference.hidden = !open;
  ui.referenceToggle.setAttribute('aria-expanded', String(open));
});

// ---- Wiring ----

const editor = createEditor(ui.editor, {
  onChange: () => {
    changed();
    if (!canCheck) {
      showDiagnostics(editor, []);
      clearDiagnostics();
    }
    scheduleCheck();
  },
  onRender: () => render(),
  onCursor: (state) => {
    const head = state.selection.main.head;
    const line = state.doc.lineAt(head);
    ui.cursor.textContent = `Line ${line.number}, column ${head - line.from + 1}`;
  },
});
// For the tests and the console: the editor's view.
window.vantrelEditor = editor;

ui.render.addEventListener('click', () => render());
ui.cancel.addEventListener('click', cancel);
ui.share.addEventListener('click', share);
ui.shareLink.addEventListener('blur', () => { ui.shareLink.hidden = true; });
ui.args.addEventListener('input', () => { changed(); scheduleCheck(); });
ui.antialias.addEventListener('change', changed);

document.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
    event.preventDefault();
    render();
  } else if (event.key === 'Escape' && job) {
    cancel();
  }
});

ui.args.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' && !event.ctrlKey && !event.metaKey) render();
});

// What was typed is kept even when the page goes within the moment before a save.
document.addEventListener('visibilitychange', () => { if (document.hidden && saveTimer) saveNow(); });
window.addEventListener('pagehide', () => { if (saveTimer) saveNow(); });

window.addEventListener('resize', fitPicture);
new ResizeObserver(fitPicture).observe(ui.stage);

window.addEventListener('hashchange', async () => {
  const linked = await linkedState();
  if (!linked) return;
  applyState(linked);
  if (job) cancel();
  render();
});

async function start() {
  startWorker();
  preparePicture(0, 0, 'Press Render to trace the scene.');
  const scenes = await loadExamples();
  const hadLink = /^#(.*&)?(z|scene)=/.test(location.hash);
  const linked = await linkedState();
  const initial = linked ?? stored();
  if (initial) {
    applyState(initial);
    edited = true;
  } else if (scenes.length) {
    setText(editor, await loadExample(scenes[0].file).catch(() => ''));
    ui.examples.value = scenes[0].file;
  }
  // A link that could not be opened leaves its message, and nothing is rendered.
  if (editor.state.doc.length && !(hadLink && !linked)) render();
  else if (ui.status.dataset.state === undefined) setStatus('idle', 'Ready.');
}

start();
