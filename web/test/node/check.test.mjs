// The module's check(): what `vantrel --check` finds, as data the editor marks at its word,
// with the console a render prints up to there, and no file made.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { Text } from '@codemirror/state';

import { toEditorDiagnostics } from '../../src/diagnostics.js';
import { fixture } from '../fixtures.mjs';
import { fileSystem, moduleWithCore } from '../module-inside.mjs';

const { vantrel, core } = await moduleWithCore();

const head = 'FILE_NAME a.tga\nOBSERVER ( POS (0 0 -5) LOOKAT (0 0 0) )\n';
const ball = 'SPHERE ( POS (0 0 0) RADIUS 1 )\n';
const noPlace = { line: 0, column: 0, length: 0 };

describe('check() finds what a run would, and where', () => {
  const cases = [
    { what: 'a misspelt keyword after a comment', scene: `${head}{ a comment }\nSPHRE ( POS (0 0 0) )\n`,
      status: 1,
      diagnostics: [{ severity: 'error', class: 5, code: 207, message: 'syntax error',
                      detail: 'the last word read was "SPHRE", on line 4', line: 4, column: 1, length: 5 }],
      marks: ['SPHRE'] },
    { what: 'columns counted in bytes', scene: `${head}{ café 😀 } SPHRE (\n`, status: 1,
      diagnostics: [{ severity: 'error', class: 5, code: 207, message: 'syntax error',
                      detail: 'the last word read was "SPHRE", on line 3', line: 3, column: 16, length: 5 }],
      marks: ['SPHRE'] },
    { what: 'a word split by a comment, from its first byte to its last',
      scene: `${head}${ball}RAD{ x }IUS 1\n`, status: 1,
      diagnostics: [{ severity: 'error', class: 5, code: 207, message: 'syntax error',
                      detail: 'the last word read was "RADIUS", on line 4', line: 4, column: 1, length: 11 }],
      marks: ['RAD{ x }IUS'], objects: 1 },
    { what: 'a warning, and the scene is fine', scene: `${head}FIRST_SCAN 2\n${ball}`, status: 0,
      diagnostics: [{ severity: 'warning', class: 1, code: null, message: 'obsolete option',
                      detail: 'FIRST_SCAN', line: 3, column: 1, length: 10 }],
      marks: ['FIRST_SCAN'], width: 640, height: 480, objects: 1 },
    { what: 'a valid scene\'s counts and size, with the options applied',
      scene: `${head}LAMP ( POS (1 2 3) RADIUS 1 DIST 5 )\nBEGIN_BBOX ${ball} BEGIN_BBOX ${ball} END_BBOX END_BBOX\n` +
             'TRIANGLE ( POS (0 0 0) V1 (1 0 0) V2 (0 1 0) )\n',
      args: ['-xres', '320'], status: 0, diagnostics: [], marks: [],
      width: 320, height: 480, objects: 3, lamps: 1, groups: 2 },
    { what: 'no FILE_NAME: 804, as a render reports it', scene: `OBSERVER ( POS (0 0 -5) LOOKAT (0 0 0) )\n${ball}`,
      status: 1,
      diagnostics: [{ severity: 'error', class: 7, code: 804, message: 'file error',
                      detail: 'the scene names no output file (FILE_NAME)', ...noPlace }],
      marks: [], width: 640, height: 480, objects: 1 },
    { what: 'a bad option: about no place in the scene', scene: `${head}${ball}`, args: ['-xres', '0'],
      status: 1,
      diagnostics: [{ severity: 'error', class: 15, code: 4, message: 'parameter should be >= 0',
                      detail: '-xres takes the leading integer of its value (1e3 is 1), from 1 to 32767, not "0"',
                      ...noPlace }],
      marks: [], objects: 1 },
    { what: 'a control byte in the word, escaped as the console shows it', scene: `${head}\x1b[2J\n`, status: 1,
      diagnostics: [{ severity: 'error', class: 5, code: 207, message: 'syntax error',
                      detail: 'the last word read was "\\x1b[2J", on line 3', line: 3, column: 1, length: 4 }],
      marks: ['\x1b[2J'] },
  ];
  for (const { what, scene, args = [], status, diagnostics, marks, width = 0, height = 0,
               objects = 0, lamps = 0, groups = 0 } of cases) {
    test(what, () => {
      const before = fileSystem(core.FS);
      const result = vantrel.check(scene, args);
      assert.deepEqual(fileSystem(core.FS), before, 'no file made, none removed');
      assert.equal(result.status, status);
      assert.deepEqual(result.diagnostics, diagnostics);
      assert.deepEqual({ width: result.width, height: result.height, objects: result.objects,
                         lamps: result.lamps, groups: result.groups },
                       { width, height, objects, lamps, groups });
      // The editor marks exactly the word concerned.
      const doc = Text.of(scene.split('\n'));
      assert.deepEqual(toEditorDiagnostics(doc, result).map(({ from, to }) => doc.sliceString(from, to)), marks);
      // The console is a render's, up to where the render opens its picture.
      const rendered = vantrel.render(scene, args);
      if (status === 0) {
        assert.equal(rendered.console.slice(0, result.console.length), result.console);
        assert.match(rendered.console.slice(result.console.length), /^Now beginning screen trace\./);
      } else {
        assert.equal(rendered.status, 1);
        assert.equal(result.console, rendered.console);
      }
    });
  }
});

describe('check() beside render()', () => {
  test('a fixture checks clean, then renders as before', () => {
    const entry = fixture('showcase');
    const before = fileSystem(core.FS);
    const checked = vantrel.check(entry.sceneBytes, entry.args);
    assert.equal(checked.status, 0);
    assert.deepEqual(checked.diagnostics, []);
    assert.ok(checked.objects > 0);
    assert.deepEqual(fileSystem(core.FS), before);
    assert.equal(vantrel.render(entry.sceneBytes, entry.args).status, 0);
  });

  test('an error found only while tracing is out of its reach', () => {
    const entry = fixture('trace-error');
    assert.equal(vantrel.check(entry.sceneBytes, entry.args).status, 0);
    assert.equal(vantrel.render(entry.sceneBytes, entry.args).status, 1);
  });

  test('args are checked as render() checks them', () => {
    assert.throws(() => vantrel.check(head, ['-xres', 5]), TypeError);
  });
});
