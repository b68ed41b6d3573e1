// The module with a window into it: a copy of dist/vantrel.mjs beside a stand-in for its core
// that loads the real one and hands it to the test as well. The code under test is the module
// that ships, and a test can list (or change) the in-memory file system the module writes to.
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { dist } from './fixtures.mjs';

export async function moduleWithCore() {
  const folder = mkdtempSync(join(tmpdir(), 'vantrel-module-'));
  try {
    copyFileSync(`${dist}vantrel.mjs`, join(folder, 'vantrel.mjs'));
    writeFileSync(join(folder, 'vantrel-core.mjs'), `
import createCore from ${JSON.stringify(pathToFileURL(`${dist}vantrel-core.mjs`).href)};
export let core = null;
export default async (options) => (core = await createCore(options));
`);
    const vantrel = await (await import(pathToFileURL(join(folder, 'vantrel.mjs')).href)).default;
    const { core } = await import(pathToFileURL(join(folder, 'vantrel-core.mjs')).href);
    return { vantrel, core };
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// Every name in the file system with what it is, sorted: "path mode node size" per name.
// Folders that cannot be listed (the open files under /proc/self/fd) are passed over.
export function fileSystem(FS) {
  const names = [];
  const walk = (folder) => {
    let entries;
    try {
      entries = FS.readdir(folder);
    } catch {
      return;
    }
    for (const name of entries) {
      if (name === '.' || name === '..') continue;
      const path = folder === '/' ? `/${name}` : `${folder}/${name}`;
      let stat;
      try {
        stat = FS.lstat(path);
      } catch {
        continue;
      }
      names.push(`${path} ${stat.mode.toString(8)} ${stat.ino} ${stat.size}`);
      if (FS.isDir(stat.mode)) walk(path);
    }
  };
  walk('/');
  return names.sort();
}
