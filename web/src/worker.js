// The playground renders and checks here, off the page's thread, so the page stays responsive
// and a render can be stopped by ending the worker.
// Messages in:  { type: 'render' | 'check', id, scene, args }.
// Messages out: 'ready' (with canCheck: whether the module has check()), then per render
//   'console' (the text printed so far, while the run goes on), 'row' for each scanline and
//   'done' or 'failed'; per check 'checked' (check()'s result) or 'failed'.
// The picture files leave as Blobs made here, never as one large array in a message: a Blob
// is passed by reference, however large.
import vantrelReady from './vantrel.mjs';

const loading = vantrelReady.then(
  (vantrel) => {
    self.postMessage({ type: 'ready', canCheck: typeof vantrel.check === 'function' });
    return vantrel;
  },
  (error) => {
    self.postMessage({ type: 'failed', id: null, message: `Loading the renderer failed: ${error}` });
    throw error;
  });

const tga = (bytes) => new Blob([bytes], { type: 'image/x-tga' });

self.onmessage = async ({ data: { type = 'render', id, scene, args } }) => {
  try {
    const vantrel = await loading;
    if (type === 'check') {
      self.postMessage({ type: 'checked', id, result: vantrel.check(scene, args) });
      return;
    }
    const started = performance.now();
    const result = vantrel.render(scene, args, (row, rows, rgb) => {
      self.postMessage({ type: 'row', id, row, rows, rgb }, [rgb.buffer]);
    }, (text) => {
      self.postMessage({ type: 'console', id, text });
    });
    const seconds = (performance.now() - started) / 1000;
    self.postMessage({
      type: 'done', id, seconds,
      status: result.status, console: result.console,
      image: tga(result.image), partial: tga(result.partial),
      imageName: result.imageName, partialName: result.partialName,
    });
  } catch (error) {
    self.postMessage({ type: 'failed', id, message: String(error && error.stack || error) });
  }
};
