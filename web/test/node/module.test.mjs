// The module in Node.js: for every fixture, the same status, console text, picture bytes and
// partial picture as the native program, scanlines reported in order as the file holds them;
// and the module's own contract (inputs, repeated runs, files left behind, callbacks).
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';

import { dist, fixture, fixtures, sameConsole, tgaRows } from '../fixtures.mjs';

const moduleUrl = pathToFileURL(`${dist}vantrel.mjs`).href;
const vantrel = await (await import(moduleUrl)).default;

function assertSameBytes(actual, expected, what) {
  assert.ok(actual instanceof Uint8Array, `${what} is a Uint8Array`);
  const length = Math.min(actual.length, expected.length);
  let first = 0;
  while (first < length && actual[first] === expected[first]) first++;
  assert.ok(first === length && actual.length === expected.length,
            `${what}: ${actual.length} bytes against ${expected.length}, first difference at ${first}`);
}

function announcedHeight(consoleText) {
  const match = /Resolution defined for this run is: \d+ wide by (\d+) tall/.exec(consoleText);
  return match ? Number(match[1]) : null;
}

describe('every fixture as the native program renders it', () => {
  for (const entry of fixtures) {
    test(entry.name, () => {
      const reported = [];
      const result = vantrel.render(entry.sceneBytes, entry.args, (row, rows, rgb) => {
        reported.push({ row, rows, rgb });
      });
      assert.equal(result.status, entry.status);
      assert.equal(sameConsole(result.console), sameConsole(entry.console));
      assertSameBytes(result.image, entry.image, 'picture');
      assertSameBytes(result.partial, entry.partial, 'partial picture');

      // The rows come in order, with the height the run announced, as the file stores them.
      const file = entry.image.length ? entry.image : entry.partial;
      const expectedRows = file.length ? tgaRows(file).rows : [];
      assert.equal(reported.length, expectedRows.length, 'scanlines reported');
      reported.forEach(({ row, rows, rgb }, index) => {
        assert.equal(row, index);
        assert.equal(rows, announcedHeight(entry.console));
        assertSameBytes(rgb, expectedRows[index], `scanline ${index}`);
      });
    });
  }
});

describe('the scene text', () => {
  for (const name of ['showcase', 'text']) {
    test(`${name}: as a string, as bytes and as an ArrayBuffer alike`, () => {
      const entry = fixture(name);
      const text = new TextDecoder().decode(entry.sceneBytes);
      assertSameBytes(new TextEncoder().encode(text), entry.sceneBytes, 'UTF-8 round trip');
      const buffer = entry.sceneBytes.slice().buffer;
      for (const scene of [text, buffer]) {
        const result = vantrel.render(scene, entry.args);
        assert.equal(result.status, entry.status);
        assertSameBytes(result.image, entry.image, 'picture');
      }
    });
  }
});

describe('one module, many runs', () => {
  test('a failed run leaves nothing that a later run would report', () => {
    const good = fixture('showcase');
    const first = vantrel.render(good.sceneBytes, good.args);
    for (const name of ['trace-error', 'syntax-error', 'bad-option']) {
      const failed = fixture(name);
      assert.equal(vantrel.render(failed.sceneBytes, failed.args).status, 1);
      const again = vantrel.render(good.sceneBytes, good.args);
      assert.equal(again.status, 0);
      assertSameBytes(again.image, first.image, `picture after ${name}`);
      assert.equal(again.partial.length, 0, `no partial picture after ${name}`);
    }
  });

  test('a picture written outside the working folder is found, and then gone', () => {
    const scene = 'FILE_NAME ../up.tga OBSERVER ( POS (0 0 -5) LOOKAT (0 0 0) ) ' +
                  'SPHERE ( POS (0 0 0) RADIUS 1 )';
    const written = vantrel.render(scene, ['-xres', '4', '-yres', '3']);
    assert.equal(written.status, 0);
    assert.equal(written.image.length, 18 + 4 * 3 * 3);
    assert.match(written.console, /Data sent to: \.\.\/UP\.TGA/);
    // No FILE_NAME: the run fails before writing, and no earlier file is taken for its picture.
    const unnamed = vantrel.render('OBSERVER ( POS (0 0 -5) LOOKAT (0 0 0) ) SPHERE ( POS (0 0 0) RADIUS 1 )');
    assert.equal(unnamed.status, 1);
    assert.match(unnamed.console, /Fatal error code 804/);
    assert.equal(unnamed.image.length, 0);
    assert.equal(unnamed.partial.length, 0);
  });

  test('an error thrown by onScanline reaches the caller, and the module goes on', () => {
    const entry = fixture('showcase');
    let calls = 0;
    assert.throws(() => vantrel.render(entry.sceneBytes, entry.args, () => {
      calls++;
      throw new Error('stop here');
    }), /stop here/);
    assert.equal(calls, 1, 'no more calls after the error');
    assertSameBytes(vantrel.render(entry.sceneBytes, entry.args).image, entry.image, 'picture');
  });

  test('render() from inside onScanline is refused', () => {
    const entry = fixture('showcase');
    assert.throws(() => vantrel.render(entry.sceneBytes, entry.args, () => {
      vantrel.render(entry.sceneBytes, entry.args);
    }), /already running/);
    assert.equal(vantrel.render(entry.sceneBytes, entry.args).status, 0);
  });
});

describe('wrong arguments', () => {
  const cases = [
    ['a scene that is a number', [42]],
    ['args that are not an array', ['FILE_NAME x.tga', '-xres 4']],
    ['args with a number', ['FILE_NAME x.tga', ['-xres', 4]]],
    ['onScanline that is not a function', ['FILE_NAME x.tga', [], 'rows']],
  ];
  for (const [what, args] of cases) {
    test(what, () => {
      assert.throws(() => vantrel.render(...args), TypeError);
    });
  }
});

test('node -e imports the module and renders', async () => {
  const entry = fixture('showcase');
  const script = `
    const vantrel = await (await import(${JSON.stringify(moduleUrl)})).default;
    const { readFileSync } = await import('node:fs');
    const result = vantrel.render(readFileSync(${JSON.stringify(`${entry.scene}`)}), ${JSON.stringify(entry.args)});
    console.log(result.status, result.image.length);`;
  const { stdout } = await promisify(execFile)(
      process.execPath, ['--input-type=module', '-e', script],
      { cwd: new URL('../fixtures/', import.meta.url) });
  assert.equal(stdout.trim(), `0 ${entry.image.length}`);
});
