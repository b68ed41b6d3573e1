// The scene reader parses numbers with std::from_chars; the WebAssembly build gets that function
// from web/glue/float_from_chars.cpp. Built both ways, the same probe must print the same
// results for every text, to the last bit.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);
const web = fileURLToPath(new URL('../../', import.meta.url));
const probe = `${web}test/number_parse.cpp`;
// Outside web/, whose package.json would make Node read the Emscripten output as an ES module.
const work = mkdtempSync(join(tmpdir(), 'vantrel-number-parse-'));
after(() => rmSync(work, { recursive: true, force: true }));
const big = { maxBuffer: 256 * 1024 * 1024 };

test('from_chars in WebAssembly parses as the native C++ library does', async () => {
  const env = { ...process.env, NODE_PATH: process.env.NODE_PATH ?? '/usr/share/nodejs' };
  await Promise.all([
    run('g++', ['-std=c++20', '-O2', '-ffp-contract=off', probe, '-o', `${work}/native`]),
    run('em++', ['-std=c++20', '-O2', '-ffp-contract=off', '-include',
                 `${web}glue/float_from_chars.h`, probe, `${web}glue/float_from_chars.cpp`,
                 '-sENVIRONMENT=node', '-sSINGLE_FILE=1', '-o', `${work}/wasm.js`], { env }),
  ]);
  const [native, wasm] = await Promise.all([
    run(`${work}/native`, [], big),
    run(process.execPath, [`${work}/wasm.js`], big),
  ]);
  const nativeLines = native.stdout.split('\n');
  const wasmLines = wasm.stdout.split('\n');
  assert.ok(nativeLines.length > 200000, `${nativeLines.length} results`);
  const differ = nativeLines.findIndex((line, index) => line !== wasmLines[index]);
  assert.equal(differ, -1, `native "${nativeLines[differ]}" against WebAssembly "${wasmLines[differ]}"`);
  assert.equal(wasmLines.length, nativeLines.length);
});
