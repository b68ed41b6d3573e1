// The playground: an editor for the scene, a worker that renders it with the program's own core,
// the picture as it grows, the console, error marks, downloads, a link to share.

const $ = (id) => document.getElementById(id);
const ui = {
  examples: $('examples'),
  args: $('args'),
  antialias: $('antialias'),
  render: $('render'),
  cancel: $('cancel'),
  share: $('share'),
  shareLink: $('share-link'),
  cursor: $('cursor'),
  gutter: $('gutter'),
  marks: $('marks'),
  scene: $('scene'),
  size: $('size'),
  downloadTga: $('download-tga'),
  downloadPng: $('download-png'),
  picture: $('picture'),
  placeholder: $('placeholder'),
  progress: document.querySelector('.progress'),
  progressFill: $('progress-fill'),
  status: $('status'),
  console: $('console'),
};
const context = ui.picture.getContext('2d');
const stacked = matchMedia('(max-width: 900px)');

const storageKey = 'vantrel-playground';
// Pictures larger than this are rendered and offered for download but not drawn.
const maxDrawnPixels = 40_000_000;

// ---- The render worker ----

let worker = null;
let job = null;  // the render in progress
let lastResult = null;  // the file of the last render, decoded, and its download name
let nextId = 1;

function startWorker() {
  worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  worker.onmessage = ({ data }) => {
    if (data.type === 'ready') {
      // Only the first worker's arrival is news; a fresh one after Cancel leaves the status be.
      if (!job && !ui.status.dataset.state) setStatus('idle', 'Ready.');
    } else if (data.type === 'row') {
      if (job && data.id === job.id) drawRow(data.row, data.rows, data.rgb);
    } else if (data.type === 'done') {
      if (job && data.id === job.id) finish(data);
    } else if (data.type === 'failed') {
      if (data.id === null || (job && data.id === job.id)) fail(data.message);
    }
  };
  worker.onerror = (event) => {
    event.preventDefault();
    fail(`The renderer could not run: ${event.message || 'worker error'}`);
  };
}

function splitArgs(text) {
  return text.trim().split(/\s+/).filter(Boolean);
}

function render() {
  if (job) return;
  clearMarks();
  job = { id: nextId++, rows: 0, height: 0, width: 0, image: null,
          dirtyFrom: Infinity, dirtyTo: -1, frame: 0 };
  setBusy(true);
  setProgress(0, '');
  setStatus('running', 'Starting…');
  // The edges menu adds --antialias unless the options already name it.
  const args = splitArgs(ui.args.value);
  if (ui.antialias.value !== '1' && !args.includes('--antialias')) {
    args.push('--antialias', ui.antialias.value);
  }
  worker.postMessage({ id: job.id, scene: ui.scene.value, args });
}

function cancel() {
  if (!job) return;
  // A running render cannot be interrupted from outside: the worker goes, a fresh one comes.
  worker.terminate();
  startWorker();
  const { rows, height } = job;
  endJob();
  setProgress(height ? rows / height : 0, 'failed');
  setStatus('cancelled', `Cancelled after ${rows} of ${height || '?'} scanlines.`);
}

function endJob() {
  if (job) {
    cancelAnimationFrame(job.frame);
    flushRows();
  }
  job = null;
  setBusy(false);
  countFinished();
}

function setBusy(busy) {
  ui.render.disabled = busy;
  ui.cancel.disabled = !busy;
  document.body.classList.toggle('busy', busy);
}

// ---- The picture ----

// An empty stage says `note` instead.
function preparePicture(width, height, note = '') {
  ui.placeholder.textContent = note;
  ui.picture.width = width;
  ui.picture.height = height;
  ui.picture.classList.toggle('empty', width === 0 || height === 0);
  ui.placeholder.hidden = width > 0 && height > 0;
  fitPicture();
}

// Small pictures are enlarged with square pixels; large ones are scaled down smoothly.
function fitPicture() {
  const box = ui.picture.parentElement.getBoundingClientRect();
  ui.picture.classList.toggle('upscaled',
      ui.picture.width > 0 && ui.picture.width < box.width && ui.picture.height < box.height);
  // Fill the stage while keeping the aspect ratio; stacked on a narrow screen, the stage
  // takes the picture's height at the full width.
  const width = ui.picture.width || 1;
  const scale = stacked.matches ? box.width / width
                                : Math.min(box.width / width, box.height / (ui.picture.height || 1));
  ui.picture.style.width = `${Math.floor(ui.picture.width * scale)}px`;
  ui.picture.style.height = `${Math.floor(ui.picture.height * scale)}px`;
}

function drawRow(row, rows, rgb) {
  const width = rgb.length / 3;
  if (!job.image && job.rows === 0) {
    job.width = width;
    job.height = rows;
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
  // Rows come faster than frames: draw what arrived once per frame.
  if (!job.frame) {
    job.frame = requestAnimationFrame(() => {
      job.frame = 0;
      flushRows();
      setProgress(job.rows / job.height, '');
      setStatus('running', `Tracing scanline ${job.rows} of ${job.height}…`);
    });
  }
}

function flushRows() {
  if (job.image && job.dirtyTo >= job.dirtyFrom) {
    context.putImageData(job.image, 0, 0, 0, job.dirtyFrom, job.width,
                         job.dirtyTo - job.dirtyFrom + 1);
  }
  job.dirtyFrom = Infinity;
  job.dirtyTo = -1;
}

// The pixels of a TGA file as written by the program: type 2, 24 bits, top row first. Too large
// a picture gets no pixels.
function decodeTga(bytes) {
  if (bytes.length < 18) return null;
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

// ---- The end of a render ----

function finish(result) {
  const { rows, height: announced } = job;
  endJob();
  showConsole(result.console);
  const file = result.image.length ? result.image : result.partial;
  const decoded = file.length ? decodeTga(file) : null;
  // The picture as the file holds it (a partial one keeps the rows already drawn).
  if (result.image.length && decoded?.image) {
    preparePicture(decoded.width, decoded.height);
    if (decoded.width && decoded.height) context.putImageData(decoded.image, 0, 0);
  } else if (rows === 0) {
    // No scanline of this scene: the last picture would pass for its own.
    preparePicture(0, 0, 'No picture.');
  }
  const target = /Data sent to: ([^\n]*)/.exec(result.console)?.[1]
    ?? /kept in ([^\n]*)\.partial/.exec(result.console)?.[1] ?? 'VANTREL.TGA';
  const base = target.replace(/^.*\//, '').replace(/\.tga$/i, '') || 'VANTREL';
  lastResult = decoded ? { file, decoded, name: result.image.length ? base : `${base}-partial` } : null;
  ui.downloadTga.disabled = !lastResult;
  ui.downloadPng.disabled = !lastResult?.decoded.image;
  ui.downloadTga.textContent = result.image.length || !lastResult ? 'TGA' : 'TGA (partial)';
  ui.downloadPng.textContent = result.image.length || !lastResult ? 'PNG' : 'PNG (partial)';

  const seconds = result.seconds.toFixed(2);
  if (result.status === 0) {
    const [width, height] = decoded ? [decoded.width, decoded.height] : [0, 0];
    ui.size.textContent = `${width} × ${height}`;
    setProgress(1, 'done');
    setStatus('done', `Done: ${width} × ${height} in ${seconds} s.`);
  } else {
    const marks = findMarks(result.console);
    showMarks(marks);
    const fatal = marks.find((mark) => mark.kind === 'error') ?? fatalWithoutLine(result.console);
    const where = fatal?.line && !fatal.message.includes(`line ${fatal.line}`) ? ` (line ${fatal.line})` : '';
    const kept = result.partial.length ? ` ${rows} of ${announced} scanlines kept.` : '';
    ui.size.textContent = decoded ? `${decoded.width} × ${decoded.height}, partial` : '';
    setProgress(announced ? rows / announced : 1, 'failed');
    setStatus('failed', `${fatal ? fatal.message : `Exit status ${result.status}.`}${where}${kept}`);
  }
}

function fail(message) {
  if (job) endJob();
  setProgress(1, 'failed');
  setStatus('failed', message);
}

function setProgress(fraction, state) {
  const percent = Math.round(Math.min(Math.max(fraction, 0), 1) * 100);
  ui.progressFill.style.width = `${percent}%`;
  ui.progress.setAttribute('aria-valuenow', String(percent));
  ui.progress.classList.toggle('done', state === 'done');
  ui.progress.classList.toggle('failed', state === 'failed');
}

let finishedCount = 0;

// Each render's end is counted, so that a test (or a person) can tell one run from the next.
function countFinished() {
  ui.status.dataset.finished = ++finishedCount;
}

function setStatus(state, text) {
  ui.status.dataset.state = state;
  ui.status.textContent = text;
  ui.status.className = `status ${state === 'done' ? 'ok' : state === 'failed' ? 'error' : ''}`;
}

// ---- The console ----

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
  let inError = false;
  for (const line of terminalText(text)) {
    if (line.startsWith('Fatal error code')) inError = true;
    else if (!line.startsWith('  ')) inError = false;
    if (inError) {
      const span = document.createElement('span');
      span.className = 'error-text';
      span.textContent = line;
      ui.console.append(span, '\n');
    } else {
      ui.console.append(`${line}\n`);
    }
  }
  ui.console.scrollTop = ui.console.scrollHeight;
}

// Errors and warnings met while the scene was read: the console names the input line, and an
// error's added line may name the line of the word it stopped at, which is the more exact one.
function findMarks(text) {
  const marks = [];
  const pattern = /Input line number (\d+)\n(?:\nFatal error code (\d+): ([^\n]*)(?:\n {2}([^\n]*))?|Warning: ([^\n]*)(?:\n \(([^\n]*)\))?)/g;
  for (const match of text.matchAll(pattern)) {
    const [, line, code, message, detail, warning, subject] = match;
    if (code) {
      const exact = detail && /on line (\d+)/.exec(detail);
      marks.push({
        kind: 'error',
        line: Number(exact ? exact[1] : line),
        message: `Fatal error code ${code}: ${message}${detail ? ` — ${detail}` : ''}`,
        short: `Error ${code}: ${message}${detail ? ` — ${detail.replace(/,? on line \d+$/, '')}` : ''}`,
      });
    } else {
      const text = `Warning: ${warning}${subject ? ` (${subject})` : ''}`;
      marks.push({ kind: 'warning', line: Number(line), message: text, short: text });
    }
  }
  return marks;
}

function fatalWithoutLine(text) {
  const match = /Fatal error code (\d+): ([^\n]*)(?:\n {2}([^\n]*))?/.exec(text);
  if (!match) return null;
  return { kind: 'error', line: 0,
           message: `Fatal error code ${match[1]}: ${match[2]}${match[3] ? ` — ${match[3]}` : ''}` };
}

// ---- The editor ----

let marks = [];
let gutterLines = 0;

function lineHeight() {
  return parseFloat(getComputedStyle(ui.scene).lineHeight) || 20;
}

function lineCount() {
  let count = 1;
  for (let i = ui.scene.value.indexOf('\n'); i !== -1; i = ui.scene.value.indexOf('\n', i + 1)) count++;
  return count;
}

function updateGutter() {
  const count = lineCount();
  if (count !== gutterLines) {
    const fragment = document.createDocumentFragment();
    for (let n = 1; n <= count; n++) {
      const div = document.createElement('div');
      div.textContent = n;
      fragment.append(div);
    }
    // Room to scroll as far as the text area can (its padding and scroll bar).
    const tail = document.createElement('div');
    tail.style.height = '48px';
    fragment.append(tail);
    ui.gutter.replaceChildren(fragment);
    gutterLines = count;
    paintMarks();
  }
  syncScroll();
}

// Bands and messages follow the text as it scrolls; a message stands just after its line's
// text, or at the right edge over the text when the line is longer than the view.
let markElements = [];
let characterWidth = 0;

function measureCharacter() {
  const probe = document.createElement('span');
  probe.textContent = 'M'.repeat(100);
  probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre;font:inherit';
  ui.marks.append(probe);
  characterWidth = probe.getBoundingClientRect().width / 100 || 8;
  probe.remove();
}

function syncScroll() {
  ui.gutter.scrollTop = ui.scene.scrollTop;
  if (!markElements.length) return;
  const style = getComputedStyle(ui.scene);
  const top = parseFloat(style.paddingTop) || 0;
  const left = parseFloat(style.paddingLeft) || 0;
  const height = lineHeight();
  const view = ui.scene.clientWidth;
  const lines = ui.scene.value.split('\n');
  for (const { line, band, message } of markElements) {
    const y = top + (line - 1) * height - ui.scene.scrollTop;
    band.style.top = message.style.top = `${y}px`;
    const textEnd = left + ((lines[line - 1] ?? '').length + 2) * characterWidth - ui.scene.scrollLeft;
    const room = view - 8 - Math.max(textEnd, left);
    if (room >= 160) {
      message.style.maxWidth = `${room}px`;
      message.style.left = `${Math.max(textEnd, left)}px`;
    } else {
      const width = Math.max(160, view * 0.45);
      message.style.maxWidth = `${width}px`;
      message.style.left = `${view - 8 - Math.min(width, message.scrollWidth)}px`;
    }
  }
}

function showMarks(found) {
  marks = found;
  paintMarks();
  const first = marks.find((mark) => mark.kind === 'error') ?? marks[0];
  if (first) revealLine(first.line);
}

function clearMarks() {
  if (!marks.length) return;
  marks = [];
  paintMarks();
}

function paintMarks() {
  for (const div of ui.gutter.children) {
    div.classList.remove('error', 'warning');
    delete div.dataset.mark;
  }
  if (!characterWidth) measureCharacter();
  const last = lineCount();
  markElements = marks.map((mark) => {
    // The line being read can be one past the last when the error is at the end.
    const line = Math.min(Math.max(mark.line, 1), last);
    const band = document.createElement('div');
    band.className = `mark-line ${mark.kind}`;
    const message = document.createElement('div');
    message.className = `mark-message ${mark.kind}`;
    message.textContent = mark.short;
    const number = ui.gutter.children[line - 1];
    if (number) {
      number.classList.add(mark.kind);
      number.dataset.mark = mark.message;
      number.title = mark.message;
    }
    return { line, band, message };
  });
  ui.marks.replaceChildren(...markElements.flatMap(({ band, message }) => [band, message]));
  syncScroll();
}

function revealLine(line) {
  const height = lineHeight();
  const y = (Math.max(line, 1) - 1) * height;
  if (y < ui.scene.scrollTop || y + height > ui.scene.scrollTop + ui.scene.clientHeight) {
    ui.scene.scrollTop = Math.max(0, y - ui.scene.clientHeight / 3);
  }
  syncScroll();
}

function updateCursor() {
  const before = ui.scene.value.slice(0, ui.scene.selectionStart);
  const line = before.split('\n').length;
  const column = before.length - before.lastIndexOf('\n');
  ui.cursor.textContent = `Line ${line}, column ${column}`;
}

function setScene(text) {
  ui.scene.value = text;
  ui.scene.scrollTop = 0;
  ui.scene.setSelectionRange(0, 0);
  edited = false;
  clearMarks();
  updateGutter();
  updateCursor();
  save();
}

// ---- Keeping and sharing the scene ----

let edited = false;
let saveTimer = 0;

function save() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    try {
      localStorage.setItem(storageKey, JSON.stringify({ scene: ui.scene.value, args: ui.args.value }));
    } catch {
      // Storage may be full or disabled; the scene is only not kept.
    }
  }, 250);
}

function stored() {
  try {
    const value = JSON.parse(localStorage.getItem(storageKey) || 'null');
    return value && typeof value.scene === 'string' ? value : null;
  } catch {
    return null;
  }
}

function toBase64Url(text) {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64Url(text) {
  const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  return new TextDecoder().decode(Uint8Array.from(binary, (char) => char.charCodeAt(0)));
}

// The fragment of a shared link: #scene=<base64url of the UTF-8 text>&args=<words>.
function sharedScene() {
  const fields = new URLSearchParams(location.hash.slice(1));
  if (!fields.has('scene')) return null;
  try {
    return { scene: fromBase64Url(fields.get('scene')), args: fields.get('args') ?? '' };
  } catch {
    setStatus('failed', 'The link holds no readable scene.');
    return null;
  }
}

async function share() {
  const fields = new URLSearchParams({ scene: toBase64Url(ui.scene.value) });
  if (ui.args.value.trim()) fields.set('args', ui.args.value.trim());
  const url = `${location.origin}${location.pathname}${location.search}#${fields}`;
  history.replaceState(null, '', url);
  try {
    await navigator.clipboard.writeText(url);
    setStatus(ui.status.dataset.state, 'Link copied: it holds the whole scene.');
  } catch {
    // No clipboard (an insecure origin, or refused): show the link to copy by hand.
    ui.shareLink.value = url;
    ui.shareLink.hidden = false;
    ui.shareLink.focus();
    ui.shareLink.select();
  }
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
    setScene(await loadExample(file));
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
  if (lastResult) download(new Blob([lastResult.file], { type: 'image/x-tga' }), `${lastResult.name}.tga`);
});

ui.downloadPng.addEventListener('click', () => {
  if (!lastResult?.decoded.image) return;
  const { width, height, image } = lastResult.decoded;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  canvas.getContext('2d').putImageData(image, 0, 0);
  canvas.toBlob((blob) => blob && download(blob, `${lastResult.name}.png`), 'image/png');
});

// ---- Wiring ----

ui.render.addEventListener('click', render);
ui.cancel.addEventListener('click', cancel);
ui.share.addEventListener('click', share);
ui.shareLink.addEventListener('blur', () => { ui.shareLink.hidden = true; });

ui.scene.addEventListener('input', () => {
  edited = true;
  // A shared link's scene has been changed: a reload should bring back the edits, not the link.
  if (location.hash) history.replaceState(null, '', `${location.pathname}${location.search}`);
  clearMarks();
  updateGutter();
  updateCursor();
  save();
});
ui.scene.addEventListener('scroll', syncScroll);
for (const event of ['click', 'keyup', 'select', 'focus']) ui.scene.addEventListener(event, updateCursor);
ui.args.addEventListener('input', save);

ui.scene.addEventListener('keydown', (event) => {
  // Tab indents; insertText keeps the browser's undo history.
  if (event.key === 'Tab' && !event.shiftKey && !event.ctrlKey && !event.metaKey && !event.altKey) {
    event.preventDefault();
    document.execCommand('insertText', false, '  ');
  }
});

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

window.addEventListener('resize', fitPicture);
new ResizeObserver(fitPicture).observe(ui.picture.parentElement);

window.addEventListener('hashchange', () => {
  const shared = sharedScene();
  if (!shared) return;
  setScene(shared.scene);
  ui.args.value = shared.args;
  if (job) cancel();
  render();
});

async function start() {
  startWorker();
  preparePicture(0, 0, 'Press Render to trace the scene.');
  const scenes = await loadExamples();
  const initial = sharedScene() ?? stored();
  if (initial) {
    setScene(initial.scene);
    ui.args.value = initial.args ?? '';
    edited = true;
  } else if (scenes.length) {
    setScene(await loadExample(scenes[0].file).catch(() => ''));
    ui.examples.value = scenes[0].file;
  }
  updateGutter();
  if (ui.scene.value.trim()) render();
}

start();
