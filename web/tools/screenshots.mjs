// The README's pictures of the playground, one per theme: the showcase rendered with an
// obsolete statement added, its warning marked and its message shown, the statistics open.
//   node web/tools/screenshots.mjs   (after web/build.sh; writes docs/playground-{dark,light}.png)
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import { serve } from '../test/serve.mjs';

const web = fileURLToPath(new URL('../', import.meta.url));
const docs = join(web, '..', 'docs');
const scene = readFileSync(join(web, '..', 'examples', 'showcase.scn'), 'utf8')
  .replace('FILE_NAME showcase.tga', 'FILE_NAME showcase.tga\nFIRST_SCAN 1');

const { server, url } = await serve(join(web, 'dist'));
const profile = mkdtempSync(join(tmpdir(), 'vantrel-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  viewport: { width: 1280, height: 800 },
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'],
});
try {
  for (const colorScheme of ['dark', 'light']) {
    const page = await context.newPage();
    await page.emulateMedia({ colorScheme });
    await page.goto(url);
    await page.waitForFunction(() => document.getElementById('status').dataset.state === 'done');
    await page.evaluate((text) => {
      const view = window.vantrelEditor;
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
    }, scene);
    const before = await page.evaluate(() => Number(document.getElementById('status').dataset.finished));
    await page.click('#render');
    await page.waitForFunction((count) => Number(document.getElementById('status').dataset.finished) > count, before);
    await page.click('#statistics summary');
    await page.hover('.cm-lintRange-warning');
    await page.locator('.cm-tooltip-lint').waitFor();
    await page.screenshot({ path: join(docs, `playground-${colorScheme}.png`) });
    await page.close();
  }
} finally {
  await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
