#!/usr/bin/env bash
# The browser build's speed against the native program's, on one core: builds what is missing
# (the native program in build-web-native/, web/dist/) and runs bench.mjs pinned to CPU 0, so the
# module in Node.js and in Chromium runs on one core as the native program does. Then the
# editor's keystroke latency on a 2 MB scene (bench-editor.mjs), on every core: a browser's
# input, layout and drawing run in several processes.
#   web/bench.sh [runs] [keystrokes per place]
set -euo pipefail
web=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$web")
if [ ! -x "$root/build-web-native/vantrel" ]; then
  cmake -S "$root" -B "$root/build-web-native" -DVANTREL_TESTS=OFF >/dev/null
  cmake --build "$root/build-web-native" -j "$(nproc)" >/dev/null
fi
[ -f "$web/dist/vantrel.mjs" ] || bash "$web/build.sh"
[ -d "$web/node_modules/playwright-core" ] || (cd "$web" && npm ci --no-audit --no-fund)
cd "$web"
taskset -c 0 node bench.mjs "$root/build-web-native/vantrel" "${1:-9}"
node bench-editor.mjs "${2:-40}"
