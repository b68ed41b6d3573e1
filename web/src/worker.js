// The playground renders here, off the page's thread, so the page stays responsive and a
// render can be stopped by ending the worker. Messages in: { id, scene, args }. Out: 'ready',
// then per render 'row' for each scanline and 'done' (the module's result) or 'failed'.
import vantrelReady from './vantrel.mjs';

const loading = vantrelReady.then(
  (vantrel) => {
    self.postMessage({ type: 'ready' });
    return vantrel;
  },
  (error) => {
    self.postMessage({ type: 'failed', id: null, message: `Loading the renderer failed: ${error}` });
    throw error;
  });

self.onmessage = async ({ data: { id, scene, args } }) => {
  try {
    const vantrel = await loading;
    const started = performance.now();
    const result = vantrel.render(scene, args, (row, rows, rgb) => {
      self.postMessage({ type: 'row', id, row, rows, rgb }, [rgb.buffer]);
    });
    const seconds = (performance.now() - started) / 1000;
    self.postMessage({ type: 'done', id, seconds, ...result },
                     [result.image.buffer, result.partial.buffer]);
  } catch (error) {
    self.postMessage({ type: 'failed', id, message: String(error && error.stack || error) });
  }
};
