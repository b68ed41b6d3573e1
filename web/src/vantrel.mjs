// Vantrel in JavaScript: the program's own core compiled to WebAssembly (vantrel-core.mjs),
// run as if from a shell with the scene on standard input and its console piped.
//
//   const vantrel = await (await import('./vantrel.mjs')).default;
//   const { status, console, image, partial } =
//       vantrel.render(sceneText, ['-xres', '320'], (row, rows, rgb) => { ... });
//
// render() is synchronous (run it in a Web Worker to keep a page responsive) and gives:
//   status   the exit status: 0 after a complete run, 1 after an error
//   console  everything the program printed, as it prints it into a pipe
//   image    the picture file (TGA bytes) the run left at its target; empty after a failure
//   partial  after a trace that failed, the finished scanlines as a shorter TGA; else empty
// onScanline, if given, is called with each scanline as it is written, in order: its index,
// the picture's height and the row's red, green, blue bytes (a Uint8Array of its own).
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
// Folders of the in-memory file system that are not ours to search or empty.
const systemFolders = new Set(['/dev', '/proc']);

function regularFiles(FS, folder, found = []) {
  for (const name of FS.readdir(folder)) {
    if (name === '.' || name === '..') continue;
    const path = folder === '/' ? `/${name}` : `${folder}/${name}`;
    if (systemFolders.has(path)) continue;
    const { mode } = FS.lstat(path);
    if (FS.isDir(mode)) regularFiles(FS, path, found);
    else found.push(path);
  }
  return found;
}

function removeTree(FS, path) {
  if (!FS.analyzePath(path).exists) return;
  for (const name of FS.readdir(path)) {
    if (name === '.' || name === '..') continue;
    const child = `${path}/${name}`;
    if (FS.isDir(FS.lstat(child).mode)) removeTree(FS, child);
    else FS.unlink(child);
  }
  FS.rmdir(path);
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

  function render(scene, args = [], onScanline = undefined) {
    if (broken) throw new Error(`the renderer stopped working earlier (${broken}); load the module again`);
    if (running) throw new Error('render() is already running (called from onScanline?)');
    if (!Array.isArray(args) || !args.every((word) => typeof word === 'string')) {
      throw new TypeError('args must be an array of strings');
    }
    if (onScanline !== undefined && onScanline !== null && typeof onScanline !== 'function') {
      throw new TypeError('onScanline must be a function');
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
      const argv = ['vantrel', ...args].map((word) => place(encoder.encode(`${word}\0`)));
      allocated.push(...argv);
      const argvPointer = core._malloc(4 * argv.length);
      allocated.push(argvPointer);
      core.HEAPU32.set(argv, argvPointer / 4);
      const scenePointer = place(text);
      allocated.push(scenePointer);

      removeTree(FS, workFolder);
      FS.mkdir(workFolder);
      FS.chdir(workFolder);
      let status;
      try {
        status = core._vantrel_web_render(scenePointer, text.length, argv.length, argvPointer,
                                          onScanline ? 1 : 0);
      } catch (error) {
        broken = String(error);
        throw error;
      } finally {
        FS.chdir('/');
      }

      const consoleText = decoder.decode(core.HEAPU8.subarray(
          core._vantrel_web_console_data(),
          core._vantrel_web_console_data() + core._vantrel_web_console_size()));
      // The picture goes to the scene's FILE_NAME, upper-cased and possibly with a folder;
      // the file a complete run left anywhere is its picture, and a failed trace's is the
      // partial one. Every file goes, so that no later run can take it for its own.
      let image = new Uint8Array(0);
      let partial = new Uint8Array(0);
      for (const path of regularFiles(FS, '/')) {
        if (path.endsWith('.partial')) partial = FS.readFile(path);
        else if (status === 0) image = FS.readFile(path);
        FS.unlink(path);
      }
      removeTree(FS, workFolder);
      if (callbackError) throw callbackError.error;
      return { status, console: consoleText, image, partial };
    } finally {
      core.onScanline = null;
      for (const pointer of allocated) core._free(pointer);
      running = false;
    }
  }

  return { render };
}

export default (async () => wrap(await createVantrelCore(await nodeHooks())))();
