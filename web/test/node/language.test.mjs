// The language table against the reader: every word the C++ reader compares a token with
// (the quoted upper-case strings of src/scene/, comments left out) is in the table, and the
// table holds no word the reader does not know. Completion offers exactly those words.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { completions, errors, keywords, statements } from '../../src/language.js';

const sceneFolder = fileURLToPath(new URL('../../../src/scene/', import.meta.url));

// The words of the reader's sources: string literals of upper-case letters, digits and '_',
// outside comments.
export function readerWords() {
  const words = new Set();
  for (const file of readdirSync(sceneFolder).filter((name) => /\.(cpp|h)$/.test(name))) {
    const code = readFileSync(`${sceneFolder}${file}`, 'utf8')
      .replace(/\/\*[\s\S]*?\*\//g, '')
      .replace(/\/\/[^\n]*/g, '');
    for (const [, word] of code.matchAll(/"([A-Z][A-Z0-9_]*)"/g)) words.add(word);
  }
  return words;
}

const sorted = (set) => [...set].sort();

test('the table holds the words the reader accepts, no more and no fewer', () => {
  const reader = readerWords();
  assert.ok(reader.size > 50, `the reader's words were found (${reader.size})`);
  const table = keywords();
  assert.deepEqual(sorted(table), sorted(reader),
                   `missing from the table: ${sorted(reader).filter((w) => !table.has(w)).join(' ') || 'none'}; ` +
                   `unknown to the reader: ${sorted(table).filter((w) => !reader.has(w)).join(' ') || 'none'}`);
});

test('completion offers each word of the table once, with its meaning', () => {
  const offered = completions();
  const labels = offered.map((entry) => entry.label);
  assert.deepEqual(sorted(new Set(labels)), sorted(keywords()));
  assert.equal(labels.length, new Set(labels).size, 'no word twice');
  for (const entry of offered) assert.ok(entry.info && entry.detail, `${entry.label} has a meaning and a place`);
  // Statements are offered as keywords, keys with the statements that take them.
  const byLabel = Object.fromEntries(offered.map((entry) => [entry.label, entry]));
  assert.equal(byLabel.SPHERE.type, 'keyword');
  assert.match(byLabel.RADIUS.detail, /LAMP/);
  assert.match(byLabel.RADIUS.detail, /SPHERE/);
  assert.equal(byLabel.X_RES.detail, 'DEFAULT');
});

test('the reference lists the error codes the language reference does', () => {
  const readme = readFileSync(fileURLToPath(new URL('../../../docs/LANGUAGE.md', import.meta.url)), 'utf8');
  const section = readme.slice(readme.indexOf('## Errors'), readme.indexOf('## Reliability'));
  const codes = (text) => new Set([...text.matchAll(/\b\d{1,4}\b/g)].map(([n]) => n));
  const readmeCodes = new Set();
  for (const [, cell] of section.matchAll(/^\| \d+ \| ([\d, ]+) \|/gm)) codes(cell).forEach((c) => readmeCodes.add(c));
  const tableCodes = new Set();
  for (const error of errors) codes(error.codes).forEach((c) => tableCodes.add(c));
  assert.deepEqual(sorted(tableCodes), sorted(readmeCodes));
  assert.ok(statements.length > 20);
});
