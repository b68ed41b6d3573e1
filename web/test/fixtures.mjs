// The fixtures: scenes with the bytes and console text the native program produced for them
// (made by make-fixtures.sh), shared by the Node and the browser tests.
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const folder = fileURLToPath(new URL('./fixtures/', import.meta.url));
export const dist = fileURLToPath(new URL('../dist/', import.meta.url));

function bytes(path) {
  return existsSync(path) ? new Uint8Array(readFileSync(path)) : new Uint8Array(0);
}

export const fixtures = JSON.parse(readFileSync(`${folder}manifest.json`, 'utf8')).map((entry) => ({
  ...entry,
  sceneBytes: new Uint8Array(readFileSync(`${folder}${entry.scene}`)),
  console: readFileSync(`${folder}${entry.name}.console.txt`, 'utf8'),
  image: bytes(`${folder}${entry.name}.tga`),
  partial: bytes(`${folder}${entry.name}.partial.tga`),
}));

export function fixture(name) {
  const found = fixtures.find((entry) => entry.name === name);
  if (!found) throw new Error(`no fixture ${name}`);
  return found;
}

// The trace time is the one part of the console that differs from run to run.
export function sameConsole(text) {
  return text.replace(/Time for Trace = [^\n]* seconds\./, 'Time for Trace = X seconds.');
}

// Width, height and the RGB rows of a TGA as the program writes it (24 bits, top row first).
export function tgaRows(tga) {
  const width = tga[12] | (tga[13] << 8);
  const height = tga[14] | (tga[15] << 8);
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = new Uint8Array(width * 3);
    for (let x = 0; x < width; x++) {
      const at = 18 + (y * width + x) * 3;
      row[x * 3] = tga[at + 2];
      row[x * 3 + 1] = tga[at + 1];
      row[x * 3 + 2] = tga[at];
    }
    rows.push(row);
  }
  return { width, height, rows };
}
