// The playground in headless Chromium, served as static files: the examples render, pictures
// are the native program's bytes (through the page's worker and through the module on the
// page's own thread), errors mark their line, Cancel stops a render, the scene is kept and
// shared, and the layout fits a laptop and a phone. Screenshots go to test/artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import { dist, fixture, fixtures, sameConsole, tgaRows } from '../fixtures.mjs';
import { pngRows } from '../png.mjs';
import { serve } from '../serve.mjs';

const artifacts = fileURLToPath(new URL('../artifacts/', import.meta.url));
const wide = { width: 1280, height: 800 };
const phone = { width: 390, height: 844 };

let server;
let base;
let context;
let profile;

before(async () => {
  ({ server, url: base } = await serve(dist));
  mkdirSync(artifacts, { recursive: true });
  // A fresh profile every run: nothing kept from an earlier one.
  profile = mkdtempSync(join(tmpdir(), 'vantrel-chromium-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    viewport: wide,
    acceptDownloads: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await context?.close();
  server?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

// A page of the playground with its first render over; its script errors are collected.
// Unless `keep` is set it starts without a stored scene, as on a first visit.
async function openPage(url = base, viewport = wide, keep = false) {
  const page = await context.newPage();
  await page.setViewportSize(viewport);
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  page.on('dialog', (dialog) => dialog.accept());
  if (!keep) {
    await page.goto(`${base}scenes/index.json`);
    await page.evaluate(() => localStorage.clear());
  }
  await page.goto(url);
  await page.waitForFunction(() => ['done', 'failed', 'idle', 'cancelled']
      .includes(document.getElementById('status').dataset.state));
  return page;
}

async function closePage(page) {
  assert.deepEqual(page.errors, [], 'no script errors on the page');
  await page.close();
}

const finishedCount = (page) => page.evaluate(() => Number(document.getElementById('status').dataset.finished ?? 0));

async function waitForEnd(page, before) {
  await page.waitForFunction((count) => Number(document.getElementById('status').dataset.finished ?? 0) > count,
                             before, { timeout: 60_000 });
  return page.evaluate(() => document.getElementById('status').dataset.state);
}

// Puts a scene and options in the page and renders them with the Render button.
async function renderInPage(page, scene, args = []) {
  await page.fill('#scene', scene);
  await page.fill('#args', args.join(' '));
  const before = await finishedCount(page);
  await page.click('#render');
  return waitForEnd(page, before);
}

async function downloaded(page, button) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
  return { name: download.suggestedFilename(), bytes: new Uint8Array(readFileSync(await download.path())) };
}

function sameBytes(actual, expected, what) {
  assert.equal(Buffer.compare(Buffer.from(actual), Buffer.from(expected)), 0,
               `${what}: ${actual.length} bytes against ${expected.length}`);
}

test('every bundled example renders from the menu', async () => {
  const page = await openPage();
  const examples = await page.$$eval('#examples option', (options) => options.map((o) => o.value).filter(Boolean));
  assert.ok(examples.length >= 3, `examples in the menu: ${examples.join(', ')}`);
  for (const file of examples) {
    const before = await finishedCount(page);
    await page.selectOption('#examples', file);
    assert.equal(await waitForEnd(page, before), 'done', `${file}: ${await page.textContent('#status')}`);
    const drawn = await page.evaluate(() => {
      const canvas = document.getElementById('picture');
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      const colours = new Set();
      for (let i = 0; i < data.length; i += 4 * 97) colours.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
      return { width: canvas.width, height: canvas.height, colours: colours.size };
    });
    const scene = await page.inputValue('#scene');
    const [, width, height] = /X_RES (\d+) Y_RES (\d+)/.exec(scene);
    assert.deepEqual([drawn.width, drawn.height], [Number(width), Number(height)], file);
    assert.ok(drawn.colours > 20, `${file}: a picture, not a flat canvas (${drawn.colours} colours)`);
  }
  await closePage(page);
});

describe('pictures are the native program\'s bytes', () => {
  test('through the playground: TGA and PNG downloads', async () => {
    const page = await openPage();
    for (const entry of fixtures.filter((f) => f.image.length || f.partial.length)) {
      const state = await renderInPage(page, new TextDecoder().decode(entry.sceneBytes), entry.args);
      assert.equal(state, entry.status === 0 ? 'done' : 'failed', entry.name);
      const expected = entry.image.length ? entry.image : entry.partial;
      const tga = await downloaded(page, '#download-tga');
      sameBytes(tga.bytes, expected, `${entry.name}: ${tga.name}`);
      const png = pngRows((await downloaded(page, '#download-png')).bytes);
      const { width, height, rows } = tgaRows(expected);
      assert.deepEqual([png.width, png.height], [width, height], `${entry.name}: PNG size`);
      rows.forEach((row, y) => sameBytes(png.rows[y], row, `${entry.name}: PNG row ${y}`));
      // What the canvas shows is the file, row for row.
      const canvasRows = await page.evaluate(() => {
        const canvas = document.getElementById('picture');
        const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
        return Array.from({ length: canvas.height }, (_, y) => Array.from({ length: canvas.width * 3 },
            (_, i) => data[(y * canvas.width + Math.floor(i / 3)) * 4 + (i % 3)]));
      });
      rows.forEach((row, y) => sameBytes(canvasRows[y], row, `${entry.name}: canvas row ${y}`));
    }
    await closePage(page);
  });

  test('through the module on the page\'s own thread, with the console text', async () => {
    const page = await openPage();
    const results = await page.evaluate(async (cases) => {
      const vantrel = await (await import('./vantrel.mjs')).default;
      const toBase64 = (bytes) => btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join(''));
      return cases.map(({ scene, args }) => {
        const bytes = Uint8Array.from(atob(scene), (c) => c.charCodeAt(0));
        const rows = [];
        const result = vantrel.render(bytes, args, (row, total) => rows.push([row, total]));
        return { status: result.status, console: result.console, rows,
                 image: toBase64(result.image), partial: toBase64(result.partial) };
      });
    }, fixtures.map((f) => ({ scene: Buffer.from(f.sceneBytes).toString('base64'), args: f.args })));
    results.forEach((result, index) => {
      const entry = fixtures[index];
      assert.equal(result.status, entry.status, entry.name);
      assert.equal(sameConsole(result.console), sameConsole(entry.console), entry.name);
      sameBytes(Buffer.from(result.image, 'base64'), entry.image, `${entry.name}: picture`);
      sameBytes(Buffer.from(result.partial, 'base64'), entry.partial, `${entry.name}: partial`);
      const file = entry.image.length ? entry.image : entry.partial;
      const height = file.length ? tgaRows(file).height : 0;
      assert.deepEqual(result.rows.map(([row]) => row), [...Array(height).keys()], `${entry.name}: rows`);
    });
    await closePage(page);
  });
});

test('an error marks its line with the message beside it', async () => {
  const page = await openPage();
  const entry = fixture('syntax-error');
  assert.equal(await renderInPage(page, new TextDecoder().decode(entry.sceneBytes)), 'failed');
  const marked = await page.$$eval('#gutter .error', (lines) => lines.map((line) => Number(line.textContent)));
  assert.deepEqual(marked, [entry.errorLine]);
  const message = page.locator('.mark-message.error');
  assert.match(await message.textContent(), /Error 207: syntax error/);
  assert.ok(await message.isVisible(), 'the message is in view');
  // Beside its line: at the height of the marked number in the gutter.
  const [line, box] = [await page.locator('#gutter .error').boundingBox(), await message.boundingBox()];
  assert.ok(Math.abs(line.y - box.y) < line.height, `message at ${box.y}, line at ${line.y}`);
  assert.match(await page.textContent('#status'), new RegExp(`syntax error.*line ${entry.errorLine}`));
  assert.match(await page.textContent('#console'), /Fatal error code 207: syntax error/);
  // Editing the scene takes the marks away.
  await page.locator('#scene').press('End');
  await page.keyboard.type(' ');
  assert.equal(await page.locator('#gutter .error').count(), 0);
  assert.equal(await page.locator('.mark-message').count(), 0);
  await closePage(page);
});

describe('Cancel stops a long render', () => {
  const long = fixture('showcase');
  for (const [how, stop] of [
    ['with the button', (page) => page.click('#cancel')],
    ['with Escape', (page) => page.keyboard.press('Escape')],
  ]) {
    test(how, async () => {
      const page = await openPage();
      await page.fill('#scene', new TextDecoder().decode(long.sceneBytes));
      await page.fill('#args', '-xres 3200 -yres 2400');
      const before = await finishedCount(page);
      const [worker] = page.workers();
      await page.click('#render');
      await page.waitForFunction(() => /Tracing scanline [1-9]/.test(document.getElementById('status').textContent));
      const closed = new Promise((done) => worker.once('close', done));
      await stop(page);
      assert.equal(await waitForEnd(page, before), 'cancelled');
      await closed;  // the worker that was rendering is gone
      const status = await page.textContent('#status');
      const [, rows] = /Cancelled after (\d+) of 2400 scanlines/.exec(status) ?? [status];
      assert.ok(Number(rows) > 0 && Number(rows) < 2400, status);
      assert.equal(await page.isEnabled('#render'), true);
      assert.equal(await page.isEnabled('#cancel'), false);
      // Nothing more arrives from the stopped render.
      await page.waitForTimeout(600);
      assert.equal(await page.textContent('#status'), status);
      // A fresh worker renders the next scene.
      const small = fixture('obsolete');
      assert.equal(await renderInPage(page, new TextDecoder().decode(small.sceneBytes), small.args), 'done');
      sameBytes((await downloaded(page, '#download-tga')).bytes, small.image, 'picture after Cancel');
      await closePage(page);
    });
  }
});

test('Ctrl+Enter renders', async () => {
  const page = await openPage();
  const entry = fixture('text');
  await page.fill('#scene', new TextDecoder().decode(entry.sceneBytes));
  await page.fill('#args', '');
  const before = await finishedCount(page);
  await page.locator('#scene').press('Control+Enter');
  assert.equal(await waitForEnd(page, before), 'done');
  sameBytes((await downloaded(page, '#download-tga')).bytes, entry.image, 'picture');
  await closePage(page);
});

test('the scene is kept across visits and shared by link', async () => {
  const scene = '{ Grüße, ünïcode }\nFILE_NAME kept.tga\nOBSERVER ( POS (0 0 -5) LOOKAT (0 0 0) )\n' +
                'SPHERE ( POS (0 0 0) RADIUS 1 DIFF (0.9 0.6 0.1) )\n';
  const page = await openPage();
  await renderInPage(page, scene, ['-xres', '32', '-yres', '24']);
  await page.waitForTimeout(400);  // the editor saves a moment after the last change
  await page.reload();
  await page.waitForFunction(() => document.getElementById('status').dataset.state === 'done');
  assert.equal(await page.inputValue('#scene'), scene);
  assert.equal(await page.inputValue('#args'), '-xres 32 -yres 24');

  await page.click('#share');
  await page.waitForFunction(() => location.hash.startsWith('#scene='));
  const link = page.url();
  // Another scene in storage: the link's scene wins.
  await page.fill('#scene', 'FILE_NAME other.tga');
  await page.waitForTimeout(400);
  await page.goto('about:blank');
  await closePage(page);
  const shared = await openPage(link, wide, true);
  assert.equal(await shared.inputValue('#scene'), scene);
  assert.equal(await shared.inputValue('#args'), '-xres 32 -yres 24');
  assert.equal(await shared.evaluate(() => document.getElementById('status').dataset.state), 'done');
  // Once edited, the page's own copy wins over the link it came from.
  const edited = `${scene}{ edited }\n`;
  await shared.fill('#scene', edited);
  await shared.waitForTimeout(400);
  await shared.reload();
  await shared.waitForFunction(() => document.getElementById('status').dataset.state === 'done');
  assert.equal(await shared.inputValue('#scene'), edited);
  await closePage(shared);
});

describe('the layout', () => {
  for (const [name, viewport, arrangement] of [
    ['playground', wide, 'side by side'],
    ['playground-narrow', phone, 'stacked'],
  ]) {
    test(`${viewport.width} × ${viewport.height}: panes ${arrangement}, nothing wider than the screen`, async () => {
      const page = await openPage(base, viewport);
      const entry = fixture('showcase');
      await renderInPage(page, new TextDecoder().decode(entry.sceneBytes), []);
      const editor = await page.locator('.editor-pane').boundingBox();
      const output = await page.locator('.output-pane').boundingBox();
      if (arrangement === 'side by side') {
        assert.ok(output.x >= editor.x + editor.width, 'the picture is right of the editor');
        assert.ok(Math.abs(output.y - editor.y) < 2, 'at the same height');
      } else {
        assert.ok(output.y >= editor.y + editor.height, 'the picture is below the editor');
      }
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
                'no sideways scrolling');
      await page.screenshot({ path: join(artifacts, `${name}.png`), fullPage: arrangement === 'stacked' });
      await closePage(page);
    });
  }
});
