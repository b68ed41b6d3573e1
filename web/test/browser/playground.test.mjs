// The playground in headless Chromium, served as static files: the examples render, pictures
// are the native program's bytes (through the page's worker and through the module on the
// page's own thread), Cancel stops a render, the scene is kept and shared, and a table of what
// the page once got wrong: download names, the result pane after Cancel and after a failure,
// marks at the word, huge pictures, links, a 2 MB scene, the phone layout, the keyboard and an
// accessibility scan. Screenshots go to test/artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { launchChromium } from '../chromium.mjs';
import { dist, fixture, fixtures, sameConsole, tgaRows } from '../fixtures.mjs';
import { pngRows } from '../png.mjs';
import { serve } from '../serve.mjs';

const artifacts = fileURLToPath(new URL('../artifacts/', import.meta.url));
const axeSource = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const wide = { width: 1280, height: 800 };
const phone = { width: 390, height: 844 };
const text = (entry) => new TextDecoder().decode(entry.sceneBytes);

let server;
let base;
let browser;
let context;

before(async () => {
  ({ server, url: base } = await serve(dist));
  mkdirSync(artifacts, { recursive: true });
  browser = await launchChromium({ viewport: wide, acceptDownloads: true });
  ({ context } = browser);
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: base });
});

after(async () => {
  await browser?.close();
  server?.close();
});

// A page of the playground with its first render over; its script errors are collected.
// Unless `keep` is set it starts without a stored scene, as on a first visit.
async function openPage(url = base, { viewport = wide, keep = false, colorScheme = 'dark' } = {}) {
  const page = await context.newPage();
  await page.setViewportSize(viewport);
  await page.emulateMedia({ colorScheme });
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

// The editor's text, and a new text for it (as one change, as a paste is).
const sceneText = (page) => page.evaluate(() => window.vantrelEditor.state.doc.toString());
const setScene = (page, scene) => page.evaluate((value) => {
  const view = window.vantrelEditor;
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: value } });
}, scene);

// Puts a scene and options in the page and renders them with the Render button.
async function renderInPage(page, scene, args = []) {
  await setScene(page, scene);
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

// The canvas's rows `from` to `to` (excluded) as RGB bytes.
const canvasRows = (page, from = 0, to = undefined) => page.evaluate(([first, last]) => {
  const canvas = document.getElementById('picture');
  const end = last ?? canvas.height;
  if (!canvas.width || end <= first) return [];
  const { data } = canvas.getContext('2d').getImageData(0, first, canvas.width, end - first);
  return Array.from({ length: end - first }, (_, y) => Array.from({ length: canvas.width * 3 },
      (_, i) => data[(y * canvas.width + Math.floor(i / 3)) * 4 + (i % 3)]));
}, [from, to]);

// The marks in the editor: severity, line and the text each covers.
const editorMarks = (page) => page.evaluate(() => {
  const view = window.vantrelEditor;
  const found = [];
  for (const element of document.querySelectorAll('.cm-lintRange')) {
    const from = view.posAtDOM(element, 0);
    found.push({ severity: element.classList.contains('cm-lintRange-error') ? 'error' : 'warning',
                 line: view.state.doc.lineAt(from).number, text: element.textContent });
  }
  return found;
});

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
    const [, width, height] = /X_RES (\d+) Y_RES (\d+)/.exec(await sceneText(page));
    assert.deepEqual([drawn.width, drawn.height], [Number(width), Number(height)], file);
    assert.ok(drawn.colours > 20, `${file}: a picture, not a flat canvas (${drawn.colours} colours)`);
  }
  await closePage(page);
});

describe('pictures are the native program\'s bytes', () => {
  test('through the playground: TGA and PNG downloads', async () => {
    const page = await openPage();
    for (const entry of fixtures.filter((f) => f.image.length || f.partial.length)) {
      const state = await renderInPage(page, text(entry), entry.args);
      assert.equal(state, entry.status === 0 ? 'done' : 'failed', entry.name);
      const expected = entry.image.length ? entry.image : entry.partial;
      const tga = await downloaded(page, '#download-tga');
      sameBytes(tga.bytes, expected, `${entry.name}: ${tga.name}`);
      const png = pngRows((await downloaded(page, '#download-png')).bytes);
      const { width, height, rows } = tgaRows(expected);
      assert.deepEqual([png.width, png.height], [width, height], `${entry.name}: PNG size`);
      rows.forEach((row, y) => sameBytes(png.rows[y], row, `${entry.name}: PNG row ${y}`));
      // What the canvas shows is the file, row for row.
      const shown = await canvasRows(page, 0, height);
      rows.forEach((row, y) => sameBytes(shown[y], row, `${entry.name}: canvas row ${y}`));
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

describe('Cancel stops a long render', () => {
  const long = fixture('showcase');
  for (const [how, stop] of [
    ['with the button', (page) => page.click('#cancel')],
    ['with Escape', (page) => page.keyboard.press('Escape')],
  ]) {
    test(how, async () => {
      const page = await openPage();
      await setScene(page, text(long));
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
      assert.equal(await renderInPage(page, text(small), small.args), 'done');
      sameBytes((await downloaded(page, '#download-tga')).bytes, small.image, 'picture after Cancel');
      await closePage(page);
    });
  }
});

test('Ctrl+Enter renders from the editor', async () => {
  const page = await openPage();
  const entry = fixture('text');
  await setScene(page, text(entry));
  await page.fill('#args', '');
  const before = await finishedCount(page);
  await page.click('.cm-content');
  await page.keyboard.press('Control+Enter');
  assert.equal(await waitForEnd(page, before), 'done');
  assert.equal(await sceneText(page), text(entry), 'no line added by the key');
  sameBytes((await downloaded(page, '#download-tga')).bytes, entry.image, 'picture');
  await closePage(page);
});

test('the state is kept across visits and shared by link', async () => {
  const scene = '{ Grüße, ünïcode }\nFILE_NAME kept.tga\nOBSERVER ( POS (0 0 -5) LOOKAT (0 0 0) )\n' +
                'SPHERE ( POS (0 0 0) RADIUS 1 DIFF (0.9 0.6 0.1) )\n';
  const page = await openPage();
  await renderInPage(page, scene, ['-xres', '32', '-yres', '24']);
  await page.selectOption('#antialias', '2');
  await page.waitForTimeout(400);  // the page saves a moment after the last change
  await page.reload();
  await page.waitForFunction(() => document.getElementById('status').dataset.state === 'done');
  assert.equal(await sceneText(page), scene);
  assert.equal(await page.inputValue('#args'), '-xres 32 -yres 24');
  assert.equal(await page.inputValue('#antialias'), '2');

  await page.click('#share');
  await page.waitForFunction(() => location.hash.startsWith('#z='));
  const link = page.url();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), link, 'the link is copied');
  // A change after Share wins over the link in the address on a reload.
  await page.fill('#args', '-xres 30 -yres 20');
  await page.waitForTimeout(400);
  await page.reload();
  await page.waitForFunction(() => document.getElementById('status').dataset.state === 'done');
  assert.equal(await page.inputValue('#args'), '-xres 30 -yres 20');
  // Another state in storage: the link's wins when it is opened.
  await setScene(page, 'FILE_NAME other.tga');
  await page.selectOption('#antialias', '4');
  await page.waitForTimeout(400);
  await page.goto('about:blank');
  await closePage(page);
  const shared = await openPage(link, { keep: true });
  assert.equal(await sceneText(shared), scene);
  assert.equal(await shared.inputValue('#args'), '-xres 32 -yres 24');
  assert.equal(await shared.inputValue('#antialias'), '2');
  assert.equal(await shared.evaluate(() => document.getElementById('status').dataset.state), 'done');
  // Once changed, the page's own state wins over the link it came from: the scene, the
  // options, the edges.
  const edited = `${scene}{ edited }\n`;
  await setScene(shared, edited);
  await shared.fill('#args', '-xres 16 -yres 12');
  await shared.selectOption('#antialias', '3');
  await shared.waitForTimeout(400);
  await shared.reload();
  await shared.waitForFunction(() => document.getElementById('status').dataset.state === 'done');
  assert.equal(await sceneText(shared), edited);
  assert.equal(await shared.inputValue('#args'), '-xres 16 -yres 12');
  assert.equal(await shared.inputValue('#antialias'), '3');
  await closePage(shared);
});

// What the page once got wrong, one case each.
const defects = [
  ['download names come from the file the run wrote, without control characters', async (page) => {
    for (const [entry, args, tga, png] of [
      [fixture('showcase'), fixture('showcase').args, 'SHOWCASE.TGA', 'SHOWCASE.png'],
      [fixture('showcase'), [...fixture('showcase').args, '--output', 'Mine.tga'], 'Mine.tga', 'Mine.png'],
      [fixture('trace-error'), [], 'HALFWAY-partial.tga', 'HALFWAY-partial.png'],
    ]) {
      await renderInPage(page, text(entry), args);
      assert.equal((await downloaded(page, '#download-tga')).name, tga);
      assert.equal((await downloaded(page, '#download-png')).name, png);
    }
  }],

  ['after Cancel the pane is the cancelled run\'s, its rows a partial picture', async (page) => {
    const small = fixture('obsolete');
    assert.equal(await renderInPage(page, text(small), small.args), 'done');
    await setScene(page, text(fixture('showcase')));
    await page.fill('#args', '-xres 1920 -yres 1440');
    const before = await finishedCount(page);
    await page.click('#render');
    await page.waitForFunction(() => /Tracing scanline ([3-9]|\d\d)/.test(document.getElementById('status').textContent));
    // While it runs: nothing of the previous run, its own console streaming.
    assert.doesNotMatch(await page.textContent('#console'), /WARNED/);
    assert.match(await page.textContent('#console'), /1920 wide by 1440 tall/);
    assert.equal(await page.isEnabled('#download-tga'), false);
    await page.click('#cancel');
    assert.equal(await waitForEnd(page, before), 'cancelled');
    const [, rows] = /Cancelled after (\d+) of 1440/.exec(await page.textContent('#status'));
    assert.match(await page.textContent('#size'), new RegExp(`^1920 × 1440, cancelled: ${rows} rows$`));
    assert.doesNotMatch(await page.textContent('#console'), /WARNED/);
    assert.equal(await page.textContent('#download-tga'), 'TGA (partial)');
    const partial = await downloaded(page, '#download-tga');
    assert.equal(partial.name, 'SHOWCASE-partial.tga');
    const file = tgaRows(partial.bytes);
    assert.deepEqual([file.width, file.height], [1920, Number(rows)]);
    const shown = await canvasRows(page, 0, Math.min(file.height, 4));
    shown.forEach((row, y) => sameBytes(row, file.rows[y], `partial row ${y} is the canvas's`));
    const png = await downloaded(page, '#download-png');
    assert.equal(png.name, 'SHOWCASE-partial.png');
    assert.equal(pngRows(png.bytes).height, Number(rows));
  }],

  ['after a failure the pane shows that run only', async (page) => {
    const good = fixture('showcase');
    assert.equal(await renderInPage(page, text(good), good.args), 'done');
    const bad = fixture('syntax-error');
    assert.equal(await renderInPage(page, text(bad), bad.args), 'failed');
    assert.equal(await page.evaluate(() => document.getElementById('picture').width), 0, 'no picture');
    assert.equal(await page.textContent('#placeholder'), 'No picture.');
    assert.equal(await page.isEnabled('#download-tga'), false);
    assert.equal(await page.isEnabled('#download-png'), false);
    assert.doesNotMatch(await page.textContent('#console'), /SHOWCASE/);
    assert.match(await page.textContent('#console'), /Fatal error code 207/);
    assert.match(await page.textContent('#status'), /Fatal error code 207: syntax error \(line 6\)/);
    assert.equal(await page.locator('#statistics').isVisible(), false, 'no statistics of the earlier run');
  }],

  ...[wide, phone].map((viewport) => [`an error is marked at the word after a comment, its message whole on hover (${viewport.width} px)`, async (page) => {
    const scene = 'FILE_NAME a.tga\nOBSERVER ( POS (0 0 -5) LOOKAT (0 0 0) )\n{ a comment }\n' +
                  'SPHRE ( POS (0 0 0) RADIUS 1 )\n';
    assert.equal(await renderInPage(page, scene), 'failed');
    assert.deepEqual(await editorMarks(page), [{ severity: 'error', line: 4, text: 'SPHRE' }]);
    assert.match(await page.textContent('#problems'), /Line 4: Fatal error code 207: syntax error/);
    await page.hover('.cm-lintRange-error');
    const tooltip = page.locator('.cm-tooltip-lint');
    await tooltip.waitFor();
    assert.match(await tooltip.textContent(), /Fatal error code 207: syntax error\s+the last word read was "SPHRE"/);
    const box = await tooltip.boundingBox();
    const viewport = page.viewportSize();
    assert.ok(box.x >= 0 && box.x + box.width <= viewport.width, `the message fits the width: ${JSON.stringify(box)}`);
    // Mended, the mark goes with the check on the next pause in typing.
    await page.click('.cm-content');
    await page.keyboard.press('Control+End');
    for (const key of ['ArrowUp', 'Home', 'ArrowRight', 'ArrowRight', 'ArrowRight']) await page.keyboard.press(key);
    await page.keyboard.type('E');
    await page.waitForFunction(() => !document.querySelector('.cm-lintRange'));
  }, viewport]),

  ['warnings are marked after a run that succeeds', async (page) => {
    const entry = fixture('obsolete');
    assert.equal(await renderInPage(page, text(entry), entry.args), 'done');
    assert.deepEqual(await editorMarks(page), [
      { severity: 'warning', line: 3, text: 'FIRST_SCAN' }, { severity: 'warning', line: 4, text: 'LAST_SCAN' }]);
    assert.match(await page.textContent('#problems'), /Line 3: Warning: obsolete option \(FIRST_SCAN\)/);
  }],

  ['a picture too large for a tab is refused at once', async (page) => {
    for (const [scene, args] of [
      [text(fixture('showcase')), ['-xres', '32767', '-yres', '32767']],
      ['FILE_NAME big.tga { huge: } DEFAULT ( X_RES 30000 Y_RES{ a comment }=20000 )\n' +
       'OBSERVER ( POS (0 0 -5) LOOKAT (0 0 0) ) SPHERE ( POS (0 0 0) RADIUS 1 )', []],
    ]) {
      const started = Date.now();
      assert.equal(await renderInPage(page, scene, args), 'failed');
      assert.ok(Date.now() - started < 5000, 'at once');
      assert.match(await page.textContent('#status'), /makes a file of [\d.]+ GB: more than/);
      assert.equal(await page.evaluate(() => document.getElementById('picture').width), 0);
      assert.equal(await page.textContent('#console'), '', 'nothing was run');
    }
  }],

  ['a tall picture is fitted to the pane, not to its width', async (page) => {
    const scene = 'FILE_NAME tall.tga OBSERVER ( POS (0 0 -5) LOOKAT (0 0 0) ) SPHERE ( POS (0 0 0) RADIUS 1 )';
    assert.equal(await renderInPage(page, scene, ['-xres', '100', '-yres', '1000']), 'done');
    const [stage, canvas] = [await page.locator('#stage').boundingBox(), await page.locator('#picture').boundingBox()];
    assert.ok(canvas.height <= stage.height && canvas.width <= stage.width, `${JSON.stringify(canvas)} in ${JSON.stringify(stage)}`);
    assert.ok(await page.evaluate(() => document.documentElement.scrollHeight) <= 2 * page.viewportSize().height);
  }, phone],

  ['the Edges setting travels in the link; a too-long link is refused', async (page) => {
    await setScene(page, text(fixture('text')));
    await page.selectOption('#antialias', '3');
    await page.click('#share');
    await page.waitForFunction(() => location.hash.startsWith('#z='));
    const opened = await context.newPage();
    await opened.goto(page.url());
    await opened.waitForFunction(() => document.getElementById('status').dataset.state === 'done');
    assert.equal(await opened.inputValue('#antialias'), '3');
    assert.equal(await sceneText(opened), text(fixture('text')));
    await opened.close();
    // Random words do not compress: no link, and a message says why.
    let scene = '';
    for (let i = 0; scene.length < 200_000; i++) scene += `{ ${Math.random().toString(36).slice(2)} }\n`;
    await setScene(page, scene);
    await page.click('#share');
    await page.waitForFunction(() => /No link made/.test(document.getElementById('status').textContent));
    assert.equal(await page.evaluate(() => location.hash), '');
    // A link longer than the page opens is refused with a message.
    const tooLong = await context.newPage();
    await tooLong.goto(`${base}#z=${'A'.repeat(70_000)}`);
    await tooLong.waitForFunction(() => /characters long/.test(document.getElementById('status').textContent));
    await tooLong.close();
    // A link made before keeps opening.
    const old = await context.newPage();
    await old.goto(`${base}#scene=${Buffer.from(text(fixture('text'))).toString('base64url')}&args=-xres+8+-yres+6`);
    await old.waitForFunction(() => document.getElementById('status').dataset.state === 'done');
    assert.equal(await sceneText(old), text(fixture('text')));
    assert.equal(await old.inputValue('#args'), '-xres 8 -yres 6');
    await old.close();
  }],

  ['a 2 MB scene is edited, and kept when the page goes at once', async (page) => {
    const line = 'SPHERE ( POS (1.5 -2.25 3) RADIUS 0.5 DIFF (0.2 0.4 0.6) REFLECT 0.3 ) { note }\n';
    const scene = `FILE_NAME big.tga\nOBSERVER ( POS (0 0 -5) LOOKAT (0 0 0) )\n${line.repeat(Math.ceil(2_000_000 / line.length))}`;
    await setScene(page, scene);
    await page.click('.cm-content');
    await page.keyboard.press('Control+End');
    await page.keyboard.type('{ typed }');
    assert.equal(await sceneText(page), `${scene}{ typed }`);
    // Within the moment before the save: the page being closed keeps the edit.
    await page.keyboard.type('!');
    await page.reload();
    await page.waitForFunction(() => document.getElementById('status').dataset.state !== undefined);
    assert.equal((await sceneText(page)).endsWith('{ typed }!'), true);
  }],

  ['Tab indents in the editor; Esc then Tab leaves it', async (page) => {
    await setScene(page, 'SPHERE');
    await page.click('.cm-content');
    await page.keyboard.press('Home');
    await page.keyboard.press('Tab');
    assert.equal(await sceneText(page), '  SPHERE');
    assert.ok(await page.evaluate(() => document.activeElement.classList.contains('cm-content')));
    await page.keyboard.press('Escape');
    await page.keyboard.press('Tab');
    assert.equal(await sceneText(page), '  SPHERE', 'no second indent');
    assert.ok(await page.evaluate(() => !document.activeElement.closest('.cm-editor')), 'focus left the editor');
  }],

  ['keywords are completed from the language table', async (page) => {
    await setScene(page, '');
    await page.click('.cm-content');
    await page.keyboard.type('SPH');
    await page.locator('.cm-tooltip-autocomplete').waitFor();
    await page.keyboard.press('Enter');
    assert.equal(await sceneText(page), 'SPHERE');
    // Not in a comment.
    await page.keyboard.type(' { sph');
    await page.waitForTimeout(500);
    assert.equal(await page.locator('.cm-tooltip-autocomplete').count(), 0);
    await page.keyboard.type(' } sph');
    await page.locator('.cm-tooltip-autocomplete').waitFor();
    await page.click('#reference-toggle');
    assert.match(await page.textContent('#reference'), /SPHERE keys[^]*RADIUS[^]*Error codes[^]*1502/);
  }],
];

describe('what the page once got wrong', () => {
  for (const [what, check, viewport = wide] of defects) {
    test(what, async () => {
      const page = await openPage(base, { viewport });
      await check(page);
      await closePage(page);
    });
  }
});

describe('the layout', () => {
  for (const [name, viewport, colorScheme] of [
    ['playground-dark', wide, 'dark'],
    ['playground-light', wide, 'light'],
    ['playground-phone', phone, 'dark'],
    ['playground-phone-light', phone, 'light'],
  ]) {
    test(`${name}: ${viewport.width} × ${viewport.height}, readable, named, no serious accessibility finding`, async () => {
      const page = await openPage(base, { viewport, colorScheme });
      const entry = fixture('showcase');
      await renderInPage(page, text(entry), []);
      const editor = await page.locator('.editor-pane').boundingBox();
      const output = await page.locator('.output-pane').boundingBox();
      if (viewport === wide) {
        assert.ok(output.x >= editor.x + editor.width, 'the picture is right of the editor');
        assert.ok(Math.abs(output.y - editor.y) < 2, 'at the same height');
      } else {
        assert.ok(output.y >= editor.y + editor.height, 'the picture is below the editor');
        // The Render button and the top of the picture in the first screen.
        const render = await page.locator('#render').boundingBox();
        const picture = await page.locator('#picture').boundingBox();
        assert.ok(render.y + render.height <= viewport.height, 'Render in view');
        assert.ok(picture.y + 40 <= viewport.height, `the picture's top in view (at ${picture.y})`);
      }
      // Every control is wide enough to read (menus show their choice) and to touch, and named.
      for (const [selector, least] of [['header select, header input', 120], ['header button', 60]]) {
        for (const control of await page.locator(selector).all()) {
          const box = await control.boundingBox();
          assert.ok(box.width >= least && box.height >= 28, `${await control.evaluate((e) => e.id)}: ${box.width} × ${box.height} px`);
        }
      }
      for (const [role, name] of [['combobox', 'Example'], ['combobox', 'Edges'], ['textbox', 'Options'],
                                  ['button', 'Render'], ['button', 'Share link'], ['combobox', 'Zoom']]) {
        assert.equal(await page.getByRole(role, { name, exact: false }).count() >= 1, true, `${role} ${name}`);
      }
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
                'no sideways scrolling');
      await page.addScriptTag({ path: axeSource });
      const scan = () => page.evaluate(async () => (await window.axe.run(document)).violations
        .filter((v) => ['serious', 'critical'].includes(v.impact))
        .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).slice(0, 5).join(', ')}`));
      assert.deepEqual(await scan(), []);
      await page.screenshot({ path: join(artifacts, `${name}.png`), fullPage: viewport === phone });
      // The reference and the statistics open, and a warning listed, pass the scan as well.
      await page.click('#reference-toggle');
      await page.click('#statistics summary');
      const warned = fixture('obsolete');
      assert.equal(await renderInPage(page, text(warned), warned.args), 'done');
      assert.deepEqual(await scan(), []);
      await closePage(page);
    });
  }
});

// The module's check() runs in a worker on a pause in typing: it marks the word (in bytes, after
// multi-byte text), and gives the picture's size before anything is traced.
test('with the module\'s check(): marks while typing, the size known before the run', async () => {
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  try {
    await page.goto(`${base}scenes/index.json`);
    await page.evaluate(() => localStorage.clear());
    await page.goto(base);
    await page.waitForFunction(() => document.getElementById('status').dataset.state === 'done');
    await setScene(page, 'FILE_NAME a.tga\nOBSERVER ( POS (0 0 -5) LOOKAT (0 0 0) )\n{ ü 😀 }\n');
    await page.click('.cm-content');
    await page.keyboard.press('Control+End');
    await page.keyboard.type('{ ü } SPHRE ( POS (0 0 0) RADIUS 1 )');
    await page.waitForFunction(() => document.querySelector('.cm-lintRange-error'));
    assert.deepEqual(await editorMarks(page), [{ severity: 'error', line: 4, text: 'SPHRE' }]);
    // Mended, the mark goes on the next pause.
    await page.keyboard.press('Control+End');
    for (const key of ['Home', 'ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowRight',
                       'ArrowRight', 'ArrowRight', 'ArrowRight']) await page.keyboard.press(key);
    await page.keyboard.type('E');
    await page.waitForFunction(() => !document.querySelector('.cm-lintRange'));
    // The size check() gives decides before anything is traced.
    await page.keyboard.type(' DEFAULT ( X_RES 30000 Y_RES 30000 )');
    await page.keyboard.press('Escape');
    const before = await finishedCount(page);
    await page.click('#render');
    assert.equal(await waitForEnd(page, before), 'failed');
    assert.match(await page.textContent('#status'), /^30000 × 30000 makes a file of 2\.5 GB/);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

test('looking at the picture: zoom, the camera\'s shape, the pixel under the pointer, statistics', async () => {
  const page = await openPage();
  const entry = fixture('showcase');
  assert.equal(await renderInPage(page, text(entry), entry.args), 'done');
  const size = async () => page.evaluate(() => {
    const canvas = document.getElementById('picture');
    return [parseFloat(canvas.style.width), parseFloat(canvas.style.height)];
  });
  const ratio = await page.evaluate(() => devicePixelRatio);
  await page.selectOption('#zoom', '1');
  assert.deepEqual(await size(), [64 / ratio, 48 / ratio]);
  await page.selectOption('#zoom', '2');
  assert.deepEqual(await size(), [128 / ratio, 96 / ratio]);
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('picture')).imageRendering), 'pixelated');
  // The camera's shape: width : height = 6 : 7 · ASPECT (0.75 here).
  await page.selectOption('#shape', 'view');
  const [width, height] = await size();
  assert.ok(Math.abs(width / height - 6 / (7 * 0.75)) < 0.02, `${width} × ${height}`);
  await page.selectOption('#shape', 'pixels');
  await page.selectOption('#zoom', 'fit');
  const box = await page.locator('#picture').boundingBox();
  const stage = await page.locator('#stage').boundingBox();
  assert.ok(Math.abs(box.width - (stage.width - 2)) < 2 || Math.abs(box.height - (stage.height - 2)) < 2, 'fits');
  // The pixel under the pointer is the file's.
  const { rows } = tgaRows(entry.image);
  await page.mouse.move(box.x + (10.5 / 64) * box.width, box.y + (20.5 / 48) * box.height);
  const [r, g, b] = rows[20].slice(30, 33);
  assert.equal(await page.textContent('#inspector'), `x 10, y 20: R ${r} G ${g} B ${b}`);
  await page.click('#statistics summary');
  const table = await page.textContent('#statistics');
  assert.match(table, /Objects\s*11/);
  assert.match(table, /X Resolution\s*64/);
  assert.match(table, /Bbox intersections\s*220/);
  await closePage(page);
});
