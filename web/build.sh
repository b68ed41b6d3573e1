#!/usr/bin/env bash
# Builds the renderer for the browser into web/dist/: the core's own sources compiled to
# WebAssembly with Emscripten, the module around them, the playground page (its script bundled
# with esbuild together with the editor, CodeMirror, from the npm packages pinned in
# package-lock.json) and the example scenes. The result is a static folder: serve it with any
# static file server.
set -euo pipefail
web=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$web")
dist=$web/dist
objects=$web/.build

if ! command -v em++ >/dev/null 2>&1; then
  echo "installing emscripten"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq emscripten
fi
# Debian's emscripten runs its JavaScript optimizer with the system's Node.js modules.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
# Its library cache is built on first use; a user who cannot write the system one gets their own.
if [ -z "${EM_CACHE:-}" ] && [ ! -w /usr/share/emscripten/cache ]; then
  export EM_CACHE=$web/.emcache
fi

# The same arithmetic as the native build: no fused multiply-add, no fast math. Exceptions are
# how the core reports every error. No libpng here: the page makes its PNGs with the canvas.
cxxflags=(-std=c++20 -O2 -ffp-contract=off -fexceptions -Wall -Wextra -DVANTREL_NO_PNG
          -I"$root/src" -include "$web/glue/float_from_chars.h")

# The page's packages, exactly as the lock file pins them (Node.js and npm from apt if missing).
if ! command -v npm >/dev/null 2>&1; then
  echo "installing nodejs and npm"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq nodejs npm
fi
if [ ! -f "$web/node_modules/.package-lock.json" ] ||
   ! cmp -s "$web/package-lock.json" "$web/node_modules/.lock-copy"; then
  (cd "$web" && npm ci --no-audit --no-fund && cp package-lock.json node_modules/.lock-copy)
fi

rm -rf "$objects"
mkdir -p "$objects"
# Every library source but the program's main, and the glue; one object each, in parallel.
{ find "$root/src" -name '*.cpp' ! -path "$root/src/driver/main.cpp"; ls "$web"/glue/*.cpp; } |
  sort | while IFS= read -r source; do
    printf '%s\0%s\0' "$objects/$(echo "${source#"$root"/}" | tr / _).o" "$source"
  done | xargs -0 -n 2 -P "$(nproc)" em++ "${cxxflags[@]}" -c -o

rm -rf "$dist"
mkdir -p "$dist/scenes"

# The core as an ES module factory with the WebAssembly inside (one file that loads the same
# way in a page, a worker and Node.js). No threads; memory grows as a scene needs it, and a
# failed allocation is the core's own error 803 instead of an abort.
em++ -O2 -fexceptions "$objects"/*.o -o "$dist/vantrel-core.mjs" \
  --pre-js "$web/glue/pre.js" \
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createVantrelCore -sSINGLE_FILE=1 \
  -sENVIRONMENT=web,worker,node -sNODEJS_CATCH_EXIT=0 -sNODEJS_CATCH_REJECTION=0 \
  -sALLOW_MEMORY_GROWTH=1 -sABORTING_MALLOC=0 -sTOTAL_STACK=8MB \
  -sEXPORTED_FUNCTIONS=_vantrel_web_render,_vantrel_web_console_data,_vantrel_web_console_size,_vantrel_web_check,_vantrel_web_check_data,_vantrel_web_check_size,_malloc,_free \
  -sEXPORTED_RUNTIME_METHODS=FS

# The page: app.js and what it imports (the editor, the language table) in one minified file;
# the worker and the module stay as they are, loaded by URL.
"$web/node_modules/.bin/esbuild" "$web/src/app.js" --bundle --format=esm --minify \
  --target=es2022 --legal-comments=linked --outfile="$dist/app.js" --log-level=warning
cp "$web"/src/{index.html,style.css,worker.js,vantrel.mjs} "$dist"/

# The bundled scenes and their list for the page's menu (name, file, first comment).
scenes=("$root"/examples/*.scn "$root"/bench/scenes/*.scn)
cp "${scenes[@]}" "$dist/scenes/"
node "$web/tools/scene-index.mjs" "${scenes[@]}" > "$dist/scenes/index.json"

echo "built $dist ($(du -sh "$dist" | cut -f1))"
