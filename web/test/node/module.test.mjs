// The module in Node.js: for every fixture, the same status, console text, picture bytes and
// partial picture as the native program, scanlines reported in order as the file holds them;
// and the module's own contract (inputs, repeated runs, files left behind, callbacks).
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';

import { dist, fixture, fixtures, sameConsole, tgaRows } from '../fixtures.mjs';
import { fileSystem, moduleWithCore } from '../module-inside.mjs';

const moduleUrl = pathToFileURL(`${dist}vantrel.mjs`).href;
const vantrel = await (await import(moduleUrl)).default;
// The same module, with its in-memory file system in view.
const inside = await moduleWithCore();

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

test('the console streams while the run goes on, and ends as the whole console', () => {
  const entry = fixture('grove');
  const seen = [];
  const rowsAt = [];
  let rows = 0;
  const result = vantrel.render(entry.sceneBytes, entry.args, () => { rows++; }, (text) => {
    seen.push(text);
    rowsAt.push(rows);
  });
  assert.ok(seen.length >= 1, 'at least once, with the first scanline');
  assert.equal(rowsAt[0], 0, 'before the first scanline is handed over');
  assert.match(seen[0], /Resolution defined for this run is: 64 wide by 48 tall/);
  assert.doesNotMatch(seen[0], /World Statistics/);
  for (const text of seen) assert.ok(result.console.startsWith(text), 'each a beginning of the whole');
  // Without a scanline function the console still streams.
  const alone = [];
  assert.equal(vantrel.render(entry.sceneBytes, entry.args, null, (text) => alone.push(text)).status, 0);
  assert.ok(alone.length >= 1);
});

describe('nothing a render writes stays in the module', () => {
  const showcase = fixture('showcase');
  const traceError = fixture('trace-error');
  const showcaseText = new TextDecoder().decode(showcase.sceneBytes);
  const none = new Uint8Array(0);
  const output = (path) => [...showcase.args, '--output', path];

  // Where the picture goes, and what the render gives: the native program's bytes of the
  // picture (the same whatever the name) or of the partial picture.
  const cases = [
    { what: 'a plain name', args: output('plain.tga'), status: 0, image: showcase.image,
      name: 'plain.tga', console: /Data sent to: plain\.tga\x07\x07$/ },
    { what: 'a subfolder', args: output('/home/web_user/sub.tga'), status: 0,
      image: showcase.image, name: '/home/web_user/sub.tga' },
    { what: 'a subfolder of the folder above', args: output('../tmp/sub.tga'), status: 0,
      image: showcase.image },
    { what: '../up.tga', args: output('../up.tga'), status: 0, image: showcase.image,
      name: '/up.tga', console: /Data sent to: \.\.\/up\.tga\x07\x07$/ },
    { what: '/dev/p0.tga', args: output('/dev/p0.tga'), status: 0, image: showcase.image },
    { what: '/proc/x.tga', args: output('/proc/x.tga'), status: 0, image: showcase.image },
    { what: 'a folder deep in /dev', args: output('/dev/shm/tmp/deep.tga'), status: 0,
      image: showcase.image },
    { what: 'a complete picture whose name ends in .partial',
      scene: showcaseText.replace('FILE_NAME showcase.tga', 'FILE_NAME done.partial'),
      args: showcase.args, status: 0, image: showcase.image, name: 'DONE.PARTIAL',
      console: /Data sent to: DONE\.PARTIAL\x07\x07$/ },
    // This build has no PNG encoder: the run fails at the close with every row kept.
    { what: 'a .png target', args: output('/proc/p.png'), status: 1, partial: showcase.image,
      partialName: '/proc/p.png.partial',
      console: /no PNG support\nPartial picture: 48 of 48 scanlines kept in \/proc\/p\.png\.partial\n$/
    },
    { what: 'a failing trace leaving a .partial in /dev', scene: traceError.sceneBytes,
      args: ['--output', '/dev/t.tga'], status: 1, partial: traceError.partial,
      console: /Fatal error code 603[^]*kept in \/dev\/t\.tga\.partial\n$/ },
    { what: 'a failing trace leaving a .partial in the working folder',
      scene: traceError.sceneBytes, args: [], status: 1, partial: traceError.partial,
      partialName: 'HALFWAY.TGA.partial', console: /kept in HALFWAY\.TGA\.partial\n$/ },
    { what: 'a folder that does not exist', args: output('missing/x.tga'), status: 1,
      console: /Fatal error code 804[^]*cannot create missing\/x\.tga/ },
    { what: '--version, which writes no picture', args: ['--version'], status: 0,
      console: /^Vantrel [\d.]+\n$/ },
  ];
  for (const { what, scene = showcase.sceneBytes, args, status, image = none, partial = none,
               name, partialName, console: consoleText = /./ } of cases) {
    test(what, () => {
      // Twice: a second render to the same place finds it as the first did.
      for (const round of ['first', 'second']) {
        const before = fileSystem(inside.core.FS);
        const result = inside.vantrel.render(scene, args);
        assert.equal(result.status, status, `${round} render's status`);
        assert.match(result.console, consoleText);
        assert.doesNotMatch(result.console, /cannot be read back/);
        assertSameBytes(result.image, image, `${round} render's picture`);
        assertSameBytes(result.partial, partial, `${round} render's partial picture`);
        // The names of the files read back: the path the run made them at, nothing more.
        if (name !== undefined) assert.equal(result.imageName, name);
        if (partialName !== undefined) assert.equal(result.partialName, partialName);
        assert.equal(result.imageName === '', image.length === 0, 'a name exactly when a picture');
        assert.equal(result.partialName === '', partial.length === 0, 'a name exactly when a partial picture');
        assert.doesNotMatch(result.imageName + result.partialName, /[\x00-\x1f]/);
        assert.deepEqual(fileSystem(inside.core.FS), before,
                         `the file system after the ${round} render`);
      }
    });
  }

  // The file the run wrote is made unreadable before the module reads it back.
  const unreadable = [
    { what: 'a complete picture', scene: showcase.sceneBytes, args: output('/dev/p0.tga'),
      file: '/dev/p0.tga',
      line: '\x07\x07\nThe picture written to /dev/p0.tga cannot be read back.\n' },
    { what: 'a partial picture', scene: traceError.sceneBytes, args: ['--output', '/proc/t.tga'],
      file: '/proc/t.tga.partial',
      line: 'kept in /proc/t.tga.partial\n' +
            'The partial picture written to /proc/t.tga.partial cannot be read back.\n' },
  ];
  for (const { what, scene, args, file, line } of unreadable) {
    test(`${what} that cannot be read back: status 1 and a line that says so`, () => {
      const { core } = inside;
      const run = core._vantrel_web_render;
      const before = fileSystem(core.FS);
      let result;
      core._vantrel_web_render = (...parameters) => {
        const status = run(...parameters);
        core.FS.chmod(file, 0o200);
        return status;
      };
      try {
        result = inside.vantrel.render(scene, args);
      } finally {
        core._vantrel_web_render = run;
      }
      assert.equal(result.status, 1);
      assert.ok(result.console.endsWith(line), `the console ends with ${JSON.stringify(line)}`);
      assert.equal(result.image.length, 0);
      assert.equal(result.partial.length, 0);
      assert.deepEqual(fileSystem(core.FS), before, 'the file system after the render');
    });
  }

  test('memory after 100 renders stays within a few MB of after the first', async (t) => {
    // A process of its own, whose garbage can be collected before each measure: its RSS, the
    // JavaScript buffers (the file system's files among them) and the WebAssembly memory.
    const helper = new URL('../module-inside.mjs', import.meta.url).href;
    const script = `
      const { moduleWithCore } = await import(${JSON.stringify(helper)});
      const { readFileSync } = await import('node:fs');
      const { vantrel, core } = await moduleWithCore();
      const scene = readFileSync(${JSON.stringify(`${showcase.scene}`)});
      const args = ['-xres', '300', '-yres', '300', '--output', '/dev/p0.tga'];
      // Collected twice, with a pause for the buffers' memory to be given back in between.
      const measure = async () => {
        gc();
        await new Promise((resolve) => setTimeout(resolve, 20));
        gc();
        const { rss, arrayBuffers } = process.memoryUsage();
        return { rss, arrayBuffers, wasm: core.HEAPU8.length };
      };
      let first;
      for (let i = 1; i <= 100; i++) {
        const { status, image } = vantrel.render(scene, args);
        if (status !== 0 || image.length !== 18 + 300 * 300 * 3) {
          throw new Error('render ' + i + ' failed');
        }
        if (i === 1) first = await measure();
      }
      console.log(JSON.stringify({ first, last: await measure() }));`;
    // glibc's malloc keeps freed blocks of the size it last gave back in its own heap once one
    // has gone; with a fixed threshold they go back to the system, and the RSS shows what lives.
    const { stdout } = await promisify(execFile)(
        process.execPath, ['--expose-gc', '--input-type=module', '-e', script],
        { cwd: new URL('../fixtures/', import.meta.url),
          env: { ...process.env, MALLOC_MMAP_THRESHOLD_: '131072' } });
    const { first, last } = JSON.parse(stdout);
    const megabytes = (bytes) => (bytes / 2 ** 20).toFixed(1);
    for (const key of ['rss', 'arrayBuffers', 'wasm']) {
      t.diagnostic(`${key}: ${megabytes(first[key])} MB after the first render, ` +
                   `${megabytes(last[key])} MB after the 100th`);
      assert.ok(last[key] - first[key] < 16 * 2 ** 20,
                `${key} grew from ${megabytes(first[key])} MB to ${megabytes(last[key])} MB`);
    }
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
