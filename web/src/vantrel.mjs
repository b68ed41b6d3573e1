// Vantrel in JavaScript: the program's own core compiled to WebAssembly (vantrel-core.mjs),
// run as if from a shell with the scene on standard input and its console piped.
//
//   const vantrel = await (await import('./vantrel.mjs')).default;
//   const { status, console, image, partial, imageName, partialName } =
//       vantrel.render(sceneText, ['-xres', '320'], (row, rows, rgb) => { ... },
//                      (consoleSoFar) => { ... });
//
// render() is synchronous (run it in a Web Worker to keep a page responsive) and gives:
//   status   the exit status: 0 after a complete run, 1 after an error; 1 too when a run
//            completed but its picture cannot be read back, with a line saying so added at
//            the end of the console ("The picture written to NAME cannot be read back.")
//   console  everything the program printed, as it prints it into a pipe
//   image    the picture file (TGA bytes) the run wrote at its target; empty after a failure
//   partial  after a trace that failed, the finished scanlines as a shorter TGA; else empty
//   imageName, partialName
//            the path of the file each was read from (as the run made it, e.g. SHOWCASE.TGA or
//            /out/ball.png), without control characters; '' when there is no such file
// Nothing a run writes stays in the module's in-memory file system: the picture and the
// partial picture are read back, and every file and folder the run made is removed, wherever
// it is (the target may name any folder, /dev and /proc included).
// onScanline, if given, is called with each scanline as it is written, in order: its index,
// the picture's height and the row's red, green, blue bytes (a Uint8Array of its own).
// onConsole, if given, is called while the run goes on (with the first scanline, then at most
// ten times a second) with the console text printed so far.
//
//   const { status, diagnostics, width, height, objects, lamps, groups, console } =
//       vantrel.check(sceneText, ['-xres', '320']);
//
// check() does what `vantrel --check` does and gives it as data:
//   status       0 when a render would go on to write its picture, 1 after an error
//   diagnostics  the warnings in reading order, then the error if any: { severity: 'error' or
//                'warning', class (a warning's kind), code (null for a warning), message,
//                detail (the error's added line; the warning's word), line, column, length }:
//                where the word concerned stands, in bytes of the scene's UTF-8 text (column
//                from 1, length from its first byte to its last, a comment inside included);
//                line 0 when it is about no place in the scene (the command line, no observer,
//                no FILE_NAME)
//   width, height  the picture's size once the scene and the options are applied; else 0
//   objects, lamps, groups  primitives, lamps and BEGIN_BBOX lists, as far as the scene was read
//   console      what the run prints up to there, or its error
// It makes no file. Errors found only while tracing (603, 1002, 700, 701) are out of its reach.
//
// Works in a page, in a Web Worker and in Node.js 18 or later.
import createVantrelCore from './vantrel-core.mjs';

const isNode = typeof process === 'object' && typeof process.versions?.node === 'string';

// The glue's Node.js code is CommonJS: it gets `require` and `__dirname` from us.
async function nodeHooks() {
  if (!isNode) return {};
  const { createRequire } = await import('node:module');
  const { fileURLToPath } = await import('node:url');
  const { dirname } = await import('node:path');
  return {
    nodeRequire: createRequire(import.meta.url),
    nodeDirname: dirname(fileURLToPath(import.meta.url)),
  };
}

// The run's working folder, made anew for every render.
const workFolder = '/render';

// Every name in the module's in-memory file system, each with its node's number and mode:
// all folders are searched, /dev and /proc too, since a run may write its picture anywhere.
// A folder that cannot be listed (the open files under /proc/self/fd) is passed over.
function listing(FS, folder = '/', found = new Map()) {
  let names;
  try {
    names = FS.readdir(folder);
  } catch {
    return found;
  }
  for (const name of names) {
    if (name === '.' || name === '..') continue;
    const path = folder === '/' ? `/${name}` : `${folder}/${name}`;
    let stat;
    try {
      stat = FS.lstat(path);
    } catch {
      continue;
    }
    found.set(path, { ino: stat.ino, mode: stat.mode });
    if (FS.isDir(stat.mode)) listing(FS, path, found);
  }
  return found;
}

// A path in the working folder as the run named it (relative); elsewhere, whole.
function displayPath(path) {
  return path.startsWith(`${workFolder}/`) ? path.slice(workFolder.length + 1) : path;
}

// What a render made: every name that is new, or that now names another node.
function madeSince(before, after) {
  const made = [];
  for (const [path, entry] of after) {
    if (before.get(path)?.ino !== entry.ino) made.push({ path, ...entry });
  }
  return made;
}

// Removes what a render made, the deepest names first so that each folder is empty by its
// turn. A name that will not go is left; the next render cannot take it for its own, since it
// only reads what it made itself.
function removeMade(FS, made) {
  const depth = (path) => path.split('/').length;
  for (const { path, mode } of [...made].sort((a, b) => depth(b.path) - depth(a.path))) {
    try {
      if (FS.isDir(mode)) FS.rmdir(path);
      else FS.unlink(path);
    } catch {
      // already gone with its folder, or not ours to remove
    }
  }
}

// The path the console gives after the last `prefix`, to the end of its line.
function reportedPath(consoleText, prefix) {
  const at = consoleText.lastIndexOf(prefix);
  if (at < 0) return null;
  return /^[^\n\r\x07]*/.exec(consoleText.slice(at + prefix.length))[0];
}

// Which of the regular files a render made is the one the console names (relative to the
// working folder, which is still the current one): that file, else the only one made, else
// none.
function madeFile(FS, files, name) {
  if (name) {
    try {
      const { node } = FS.lookupPath(name, { follow: true });
      const found = files.find(({ ino }) => ino === node.id);
      if (found) return found.path;
    } catch {
      // not there: fall back on the only file made
    }
  }
  return files.length === 1 ? files[0].path : null;
}

// A file's path as a name to show or save under: control characters (the console ends the
// report's line with two bells) are no part of it.
function cleanName(path) {
  return path.replace(/[\u0000-\u001f\u007f-\u009f]/g, '');
}

function readBack(FS, path) {
  if (path === null) return null;
  try {
    return FS.readFile(path);
  } catch {
    return null;
  }
}

function sceneBytes(scene) {
  if (typeof scene === 'string') return new TextEncoder().encode(scene);
  if (scene instanceof Uint8Array) return scene;
  if (scene instanceof ArrayBuffer) return new Uint8Array(scene);
  throw new TypeError('the scene must be a string, a Uint8Array or an ArrayBuffer');
}

function wrap(core) {
  const { FS } = core;
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();
  let running = false;
  let broken = null;

  // Copies bytes into the core's memory; the caller frees them.
  function place(bytes) {
    const pointer = core._malloc(Math.max(bytes.length, 1));
    if (!pointer) throw new Error('out of memory for the scene text');
    core.HEAPU8.set(bytes, pointer);
    return pointer;
  }

  // The command line (argv[0] first) and the scene in the core's memory, for one call; every
  // block is added to `allocated`, for the caller to free.
  function placeRun(args, text, allocated) {
    const argv = ['vantrel', ...args].map((word) => place(encoder.encode(`${word}\0`)));
    allocated.push(...argv);
    const argvPointer = core._malloc(4 * argv.length);
    allocated.push(argvPointer);
    core.HEAPU32.set(argv, argvPointer / 4);
    const scenePointer = place(text);
    allocated.push(scenePointer);
    return { argv, argvPointer, scenePointer };
  }

  function render(scene, args = [], onScanline = undefined, onConsole = undefined) {
    if (broken) throw new Error(`the renderer stopped working earlier (${broken}); load the module again`);
    if (running) throw new Error('render() is already running (called from onScanline?)');
    if (!Array.isArray(args) || !args.every((word) => typeof word === 'string')) {
      throw new TypeError('args must be an array of strings');
    }
    if (onScanline !== undefined && onScanline !== null && typeof onScanline !== 'function') {
      throw new TypeError('onScanline must be a function');
    }
    if (onConsole !== undefined && onConsole !== null && typeof onConsole !== 'function') {
      throw new TypeError('onConsole must be a function');
    }
    const text = sceneBytes(scene);
    running = true;
    const allocated = [];
    let callbackError = null;
    try {
      // The core reports each written row; an error in the caller's function stops the reports
      // but not the run, so the core's own files and memory are tidied as usual.
      core.onScanline = onScanline
        ? (row, rows, view) => {
            if (callbackError) return;
            try {
              onScanline(row, rows, view.slice());
            } catch (error) {
              callbackError = { error };
            }
          }
        : null;
      core.onConsole = onConsole
        ? (bytes) => {
            if (callbackError) return;
            try {
              onConsole(decoder.decode(bytes));
            } catch (error) {
              callbackError = { error };
            }
          }
        : null;
      const { argv, argvPointer, scenePointer } = placeRun(args, text, allocated);

      // What the file system holds before the run: everything the run makes goes after it,
      // wherever it made it, so that nothing stays from one render to the next.
      const before = listing(FS);
      let made = null;
      try {
        if (!FS.analyzePath(workFolder).exists) FS.mkdir(workFolder);
        FS.chdir(workFolder);
        let status;
        try {
          status = core._vantrel_web_render(scenePointer, text.length, argv.length, argvPointer,
                                            onScanline || onConsole ? 1 : 0);
        } catch (error) {
          broken = String(error);
          throw error;
        }
        let consoleText = decoder.decode(core.HEAPU8.subarray(
            core._vantrel_web_console_data(),
            core._vantrel_web_console_data() + core._vantrel_web_console_size()));

        // A complete run's picture is the file it made at the target the report names (the
        // scene's FILE_NAME upper-cased, or --output; anywhere, /dev and /proc included); a
        // failed trace's partial picture is the one the closing line names.
        made = madeSince(before, listing(FS));
        const files = made.filter(({ mode }) => FS.isFile(mode));
        let image = new Uint8Array(0);
        let partial = new Uint8Array(0);
        let imageName = '';
        let partialName = '';
        const target = reportedPath(consoleText, 'Data sent to: ');
        if (status === 0 && target !== null) {
          const path = madeFile(FS, files, target);
          const bytes = readBack(FS, path);
          if (bytes) {
            image = bytes;
            imageName = cleanName(displayPath(path));
          } else {
            status = 1;
            consoleText += `\nThe picture written to ${target} cannot be read back.\n`;
          }
        } else if (status !== 0 && consoleText.includes('\nPartial picture: ')) {
          const kept = reportedPath(consoleText, ' scanlines kept in ');
          const path = madeFile(FS, files, kept);
          const bytes = readBack(FS, path);
          if (bytes) {
            partial = bytes;
            partialName = cleanName(displayPath(path));
          } else consoleText += `The partial picture written to ${kept} cannot be read back.\n`;
        }
        if (callbackError) throw callbackError.error;
        return { status, console: consoleText, image, partial, imageName, partialName };
      } finally {
        FS.chdir('/');
        removeMade(FS, made ?? madeSince(before, listing(FS)));
      }
    } finally {
      core.onScanline = null;
      core.onConsole = null;
      for (const pointer of allocated) core._free(pointer);
      running = false;
    }
  }

  // Checks the scene as `vantrel --check` does: every step of a run before the picture is
  // opened, nothing traced or written. Errors that only tracing finds (codes 603, 1002, 700,
  // 701) and a file that cannot be made are out of its reach.
  function check(scene, args = []) {
    if (broken) throw new Error(`the renderer stopped working earlier (${broken}); load the module again`);
    if (running) throw new Error('check() cannot run while render() does');
    if (!Array.isArray(args) || !args.every((word) => typeof word === 'string')) {
      throw new TypeError('args must be an array of strings');
    }
    const text = sceneBytes(scene);
    running = true;
    const allocated = [];
    // A check makes no file; should one appear all the same, it goes as a render's would.
    const before = listing(FS);
    try {
      const { argv, argvPointer, scenePointer } = placeRun(args, text, allocated);
      try {
        core._vantrel_web_check(scenePointer, text.length, argv.length, argvPointer);
      } catch (error) {
        broken = String(error);
        throw error;
      }
      const data = core._vantrel_web_check_data();
      const json = decoder.decode(core.HEAPU8.subarray(data, data + core._vantrel_web_check_size()));
      return JSON.parse(json);
    } finally {
      removeMade(FS, madeSince(before, listing(FS)));
      for (const pointer of allocated) core._free(pointer);
      running = false;
    }
  }

  return { render, check };
}

export default (async () => wrap(await createVantrelCore(await nodeHooks())))();
