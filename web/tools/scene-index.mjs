// Prints the playground's scene menu as JSON: for each scene file given, its file name and the
// first sentence of its opening comment.
import { readFileSync } from 'node:fs';
import { basename } from 'node:path';

const scenes = process.argv.slice(2).map((path) => {
  const text = readFileSync(path, 'utf8');
  const comment = /^\s*\{([^}]*)\}/.exec(text);
  const summary = comment ? comment[1].replace(/\s+/g, ' ').trim().split(/\.(\s|$)/)[0] : '';
  return { file: basename(path), title: basename(path, '.scn'), summary };
});
process.stdout.write(JSON.stringify(scenes, null, 2) + '\n');
