// Editing a 2 MB scene in the playground: the time from a key's press to the next frame drawn
// after it (the keystroke latency, as a user sees it), at the end, in the middle and at the
// start of the text, and the time a 2 MB paste takes to show. Run by bench.sh; prints the first
// key after the jump to each place (which waits for the text to be tokenized that far), and the
// median and the slowest of the others.
//   node bench-editor.mjs [keystrokes per place]
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchChromium } from './test/chromium.mjs';
import { serve } from './test/serve.mjs';

const web = fileURLToPath(new URL('./', import.meta.url));
const count = Number(process.argv[2] ?? 40);
const line = 'SPHERE ( POS (1.5 -2.25 3) RADIUS 0.5 DIFF (0.2 0.4 0.6) REFLECT 0.3 ) { a note }\n';
const scene = `FILE_NAME big.tga\nOBSERVER ( POS (0 0 -5) LOOKAT (0 0 0) )\n${
  line.repeat(Math.ceil(2 * 1024 * 1024 / line.length))}`;

const { server, url } = await serve(join(web, 'dist'));
const browser = await launchChromium();
const { context } = browser;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
try {
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => ['done', 'failed', 'idle'].includes(document.getElementById('status').dataset.state));
  // The paste: one change of the whole text, until the frame after it is drawn.
  const paste = await page.evaluate((text) => new Promise((done) => {
    const view = window.vantrelEditor;
    const start = performance.now();
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
    requestAnimationFrame(() => setTimeout(() => done(performance.now() - start), 0));
  }), scene);
  await page.evaluate(() => {
    window.latencies = [];
    document.addEventListener('keydown', () => {
      const start = performance.now();
      requestAnimationFrame(() => setTimeout(() => window.latencies.push(performance.now() - start), 0));
    }, true);
  });
  const results = [];
  for (const place of ['end', 'middle', 'start']) {
    await page.evaluate((at) => {
      const view = window.vantrelEditor;
      const anchor = at === 'end' ? view.state.doc.length : at === 'middle' ? Math.floor(view.state.doc.length / 2) : 0;
      view.focus();
      view.dispatch({ selection: { anchor }, scrollIntoView: true });
      window.latencies = [];
    }, place);
    for (let i = 0; i < count; i++) {
      await page.keyboard.press(i % 10 === 9 ? 'Enter' : 'x');
      await page.waitForTimeout(30);
    }
    await page.waitForTimeout(200);
    const latencies = await page.evaluate(() => window.latencies);
    // The first key after the jump there also waits for the text to be tokenized up to the view.
    results.push({ place, keys: latencies.length, first: latencies[0], median: median(latencies.slice(1)),
                   slowest: Math.max(...latencies.slice(1)) });
  }
  const size = await page.evaluate(() => window.vantrelEditor.state.doc.length);
  console.log(`Editing a ${(size / 1024 / 1024).toFixed(1)} MB scene (${size} characters) in Chromium:`);
  console.log(`  paste of the whole text, until drawn: ${paste.toFixed(0)} ms`);
  console.log('| Where | Keystrokes | First key after the jump | Median of the others | Slowest of the others |');
  console.log('|---|---|---|---|---|');
  const ms = (value) => `${value.toFixed(1)} ms`;
  for (const r of results) console.log(`| ${r.place} | ${r.keys} | ${ms(r.first)} | ${ms(r.median)} | ${ms(r.slowest)} |`);
} finally {
  await browser.close();
  server.close();
}
