// The README's pictures of the playground, one per theme: the showcase rendered with an
// obsolete statement added, its warning marked and its message shown, the statistics open.
//   node web/tools/screenshots.mjs   (after web/build.sh; writes docs/playground-{dark,light}.png)
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchChromium } from '../test/chromium.mjs';
import { serve } from '../test/serve.mjs';

const web = fileURLToPath(new URL('../', import.meta.url));
const docs = join(web, '..', 'docs');
const scene = readFileSync(join(web, '..', 'examples', 'showcase.scn'), 'utf8')
  .replace('FILE_NAME showcase.tga', 'FILE_NAME showcase.tga\nFIRST_SCAN 1');

const { server, url } = await serve(join(web, 'dist'));
const browser = await launchChromium();
const { context } = browser;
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
  await browser.close();
  server.close();
}
