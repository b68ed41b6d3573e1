// Times the example scenes three ways, at the scenes' own sizes: the native program on one core
// (taskset -c 0, the whole process), the WebAssembly module in Node.js and in a Chromium page
// (the render() call). Prints the medians and the ratios to native; run by bench.sh.
//   node bench.mjs NATIVE_PROGRAM [runs]
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { chromium } from 'playwright-core';

import { serve } from './test/serve.mjs';

const web = fileURLToPath(new URL('./', import.meta.url));
const root = join(web, '..');
const [programArgument, runsText = '9'] = process.argv.slice(2);
const program = resolve(programArgument);
const runs = Number(runsText);
const scenes = ['examples/showcase.scn', 'bench/scenes/grove.scn', 'bench/scenes/hall.scn']
  .map((path) => ({ name: basename(path, '.scn'), text: readFileSync(join(root, path)) }));

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function native(scene) {
  const work = mkdtempSync(join(tmpdir(), 'vantrel-bench-'));
  try {
    const times = [];
    for (let i = 0; i < runs; i++) {
      const start = process.hrtime.bigint();
      const run = spawnSync('taskset', ['-c', '0', program], { input: scene.text, cwd: work });
      times.push(Number(process.hrtime.bigint() - start) / 1e9);
      if (run.status !== 0) throw new Error(`${scene.name}: native exit status ${run.status}`);
    }
    return median(times);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

// The first render of a fresh module also compiles the hot code; it is reported on its own.
async function inNode() {
  const vantrel = await (await import(pathToFileURL(join(web, 'dist/vantrel.mjs')).href)).default;
  return scenes.map((scene) => {
    const times = [];
    for (let i = 0; i <= runs; i++) {
      const start = performance.now();
      const result = vantrel.render(scene.text);
      times.push((performance.now() - start) / 1000);
      if (result.status !== 0) throw new Error(`${scene.name}: status ${result.status}`);
    }
    return { first: times[0], median: median(times.slice(1)) };
  });
}

async function inPage() {
  const { server, url } = await serve(join(web, 'dist'));
  const profile = mkdtempSync(join(tmpdir(), 'vantrel-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = await context.newPage();
    await page.goto(`${url}scenes/index.json`);  // the origin, without the playground's own render
    return await page.evaluate(async ({ scenes, runs }) => {
      const vantrel = await (await import('/vantrel.mjs')).default;
      const middle = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
      return scenes.map((base64) => {
        const text = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const times = [];
        for (let i = 0; i <= runs; i++) {
          const start = performance.now();
          vantrel.render(text);
          times.push((performance.now() - start) / 1000);
        }
        return { first: times[0], median: middle(times.slice(1)) };
      });
    }, { scenes: scenes.map((scene) => scene.text.toString('base64')), runs });
  } finally {
    await context.close();
    server.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

const nativeTimes = scenes.map(native);
const nodeTimes = await inNode();
const pageTimes = await inPage();

const s = (seconds) => `${seconds.toFixed(3)} s`;
console.log(`Medians of ${runs} runs, each scene at its own size (640 × 480), one core.`);
console.log('| Scene | Native | Node.js (first run) | Node / native | Chromium page (first run) | Page / native |');
console.log('|---|---|---|---|---|---|');
scenes.forEach((scene, i) => {
  const [n, node, page] = [nativeTimes[i], nodeTimes[i], pageTimes[i]];
  console.log(`| ${scene.name} | ${s(n)} | ${s(node.median)} (${s(node.first)}) | ${(node.median / n).toFixed(2)} ` +
              `| ${s(page.median)} (${s(page.first)}) | ${(page.median / n).toFixed(2)} |`);
});
