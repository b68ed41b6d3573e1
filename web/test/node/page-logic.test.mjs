// The page's own logic in Node.js: diagnostics read from the console and placed at their word,
// byte columns turned into the editor's offsets, the picture's size known before a run, and
// links that hold the state.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { Text } from '@codemirror/state';

import { readConsole, toEditorDiagnostics } from '../../src/diagnostics.js';
import { pictureFacts, sceneWords } from '../../src/scene-facts.js';
import { decodeState, encodeState } from '../../src/share.js';
import { dist, fixture } from '../fixtures.mjs';

const vantrel = await (await import(pathToFileURL(`${dist}vantrel.mjs`).href)).default;
const head = 'OBSERVER ( POS (0 0 -5) LOOKAT (0 0 0) )\n';

// The marks of a scene rendered by the module: each diagnostic's severity, line and the text
// it covers in the editor.
function marks(scene, args = ['-xres', '8', '-yres', '6']) {
  const { status, console: consoleText } = vantrel.render(scene, args);
  const result = readConsole(consoleText, scene, status);
  const doc = Text.of(scene.split('\n'));
  return toEditorDiagnostics(doc, result).map(({ from, to, severity }) => ({
    severity, line: doc.lineAt(from).number, text: doc.sliceString(from, to),
  }));
}

describe('errors and warnings are marked at their word', () => {
  const cases = [
    { what: 'a misspelt statement', scene: fixture('syntax-error').sceneBytes,
      marks: [{ severity: 'error', line: 6, text: 'SPHEER' }] },
    { what: 'the word after a comment on the line before', scene:
        `FILE_NAME a.tga\n${head}{ a comment }\nSPHRE ( POS (0 0 0) RADIUS 1 )\n`,
      marks: [{ severity: 'error', line: 4, text: 'SPHRE' }] },
    { what: 'the word after a comment on its own line', scene:
        `FILE_NAME a.tga\n${head}SPHERE ( POS (0 0 0) RADIUS 1 )\n{ one\n  two }\nsphre ( POS (0 0 0) RADIUS 1 )\n`,
      marks: [{ severity: 'error', line: 6, text: 'sphre' }] },
    { what: 'the same word earlier on its line, and in a comment', scene:
        `FILE_NAME a.tga\n${head}{ BOX } SPHERE ( POS (0 0 0) RADIUS 1 ) BOX\n`,
      marks: [{ severity: 'error', line: 3, text: 'BOX' }] },
    { what: 'a word after text in other scripts (bytes against characters)', scene:
        `FILE_NAME a.tga\n${head}{ Grüße 😀 } SPHERE ( POS (0 0 0) RADIUS 1 ) { ü } WÜRFEL\n`,
      marks: [{ severity: 'error', line: 3, text: 'WÜRFEL' }] },
    { what: 'an unknown key', scene: `FILE_NAME a.tga\n${head}SPHERE ( POS (0 0 0) RADIUS 1\n  COLOUR (1 0 0) )\n`,
      marks: [{ severity: 'error', line: 4, text: 'COLOUR' }] },
    { what: 'obsolete statements, in a run that succeeds', scene: fixture('obsolete').sceneBytes,
      marks: [{ severity: 'warning', line: 3, text: 'FIRST_SCAN' }, { severity: 'warning', line: 4, text: 'LAST_SCAN' }] },
    { what: 'a warning and then an error', scene: `FILE_NAME a.tga\nfirst_scan 3\n${head}SPHERE ( POS (0 0 0) RADIUS -1 )\n`,
      marks: [{ severity: 'warning', line: 2, text: 'first_scan' }, { severity: 'error', line: 4, text: '-1' }] },
    { what: 'a command-line error: nothing in the scene', scene: fixture('showcase').sceneBytes,
      args: ['-xres', '0'], marks: [] },
    { what: 'an error only tracing finds: nothing in the scene', scene: fixture('trace-error').sceneBytes,
      args: [], marks: [] },
  ];
  for (const { what, scene, args, marks: expected } of cases) {
    test(what, () => {
      const text = typeof scene === 'string' ? scene : new TextDecoder().decode(scene);
      assert.deepEqual(marks(text, args), expected);
    });
  }

  test('a command-line error is reported without a place', () => {
    const entry = fixture('bad-option');
    const { status, console: consoleText } = vantrel.render(entry.sceneBytes, entry.args);
    const { diagnostics } = readConsole(consoleText, new TextDecoder().decode(entry.sceneBytes), status);
    assert.deepEqual(diagnostics.map(({ severity, code, line }) => ({ severity, code, line })),
                     [{ severity: 'error', code: 4, line: 0 }]);
  });
});

describe('check() results in the editor: bytes to characters', () => {
  const text = 'ab\n{ ü 😀 } SPHRE x\nlast';
  const doc = Text.of(text.split('\n'));
  const at = (line, column, length) => {
    const [mark] = toEditorDiagnostics(doc, { diagnostics: [{ severity: 'error', code: 207, message: 'syntax error',
                                                               detail: '', line, column, length }] });
    return doc.sliceString(mark.from, mark.to);
  };
  const cases = [
    ['an ASCII word at the start', 1, 1, 2, 'ab'],
    ['a word after two- and four-byte characters', 2, 13, 5, 'SPHRE'],
    ['from a comment\'s first byte to a word\'s last', 2, 1, 17, '{ ü 😀 } SPHRE'],
    ['a four-byte character itself', 2, 6, 4, '😀'],
    ['no column: the whole line', 3, 0, 0, 'last'],
    ['one past the last line: the end', 4, 1, 1, ''],
    ['a length past the end stops there', 3, 3, 99, 'st'],
  ];
  for (const [what, line, column, length, expected] of cases) {
    test(what, () => assert.equal(at(line, column, length), expected));
  }
  test('warnings stay warnings; a place-less diagnostic is left out', () => {
    const marks = toEditorDiagnostics(doc, { diagnostics: [
      { severity: 'warning', message: 'obsolete option', detail: 'FIRST_SCAN', line: 1, column: 1, length: 1 },
      { severity: 'error', code: 9, message: 'illegal command line option', detail: '', line: 0 }] });
    assert.deepEqual(marks.map((m) => [m.severity, m.message]), [['warning', 'Warning: obsolete option (FIRST_SCAN)']]);
  });
});

describe('the picture\'s size before the run', () => {
  const cases = [
    ['the defaults', 'FILE_NAME a.tga', [], [640, 480, 'A.TGA']],
    ['the scene\'s DEFAULT', 'DEFAULT ( X_RES 100 Y_RES = 1000 )', [], [100, 1000, '']],
    ['the last value wins', 'DEFAULT ( X_RES 100 ) DEFAULT ( x_res 200 )', [], [200, 480, '']],
    ['a comment inside a word does not split it', 'DEFAULT ( X_{c}RES 300 Y_RES{ 5 }7 )', [], [300, 480, '']],
    ['words in comments do not count', '{ DEFAULT ( X_RES 9 { Y_RES 9 } ) } FILE_NAME b', [], [640, 480, 'B']],
    ['options override the scene', 'DEFAULT ( X_RES 100 )', ['-xres', '32767', '-yres', '32767'], [32767, 32767, '']],
    ['--output names the file as given', 'FILE_NAME a.tga', ['--output', 'dir/Out.tga'], [640, 480, 'dir/Out.tga']],
    ['control characters are no part of a name', 'FILE_NAME a\x07.tga', [], [640, 480, 'A.TGA']],
  ];
  for (const [what, scene, args, [width, height, name]] of cases) {
    test(what, () => {
      const facts = pictureFacts(scene, args);
      assert.deepEqual([facts.width, facts.height, facts.name], [width, height, name]);
      assert.equal(facts.fileBytes, 18 + 3 * width * height);
    });
  }
  test('words as the reader splits them', () => {
    assert.deepEqual(sceneWords('a=b,c;d(e)f{x}g\th\n'), ['A', 'B', 'C', 'D', '(', 'E', ')', 'FG', 'H']);
  });
});

describe('links hold the state', () => {
  const state = { scene: '{ Grüße }\nFILE_NAME kept.tga\n'.repeat(50), args: '-xres 32 -yres 24', edges: '3' };
  test('compressed, and read back whole', async () => {
    const fragment = await encodeState(state);
    assert.match(fragment, /^z=[A-Za-z0-9_-]+$/);
    assert.ok(fragment.length < state.scene.length / 4, `compressed: ${fragment.length} characters`);
    assert.deepEqual(await decodeState(`#${fragment}`), state);
  });
  test('links made before keep opening', async () => {
    const scene = Buffer.from('FILE_NAME ü.tga\n').toString('base64url');
    assert.deepEqual(await decodeState(`#scene=${scene}&args=-xres+8`),
                     { scene: 'FILE_NAME ü.tga\n', args: '-xres 8', edges: '1' });
  });
  const broken = [['no state at all', '#other=1', null]];
  for (const [what, fragment, expected] of broken) {
    test(what, async () => assert.equal(await decodeState(fragment), expected));
  }
  for (const [what, fragment] of [['damaged data', '#z=AAAA'], ['not UTF-8', `#scene=${Buffer.from([0xff, 0xfe]).toString('base64url')}`]]) {
    test(`${what} is an error`, async () => assert.rejects(decodeState(fragment)));
  }
});
