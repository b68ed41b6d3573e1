#!/usr/bin/env bash
# Renders every fixture of web/test/fixtures/manifest.json with the native program built from
# this tree and stores what it left: NAME.console.txt, NAME.tga (the picture, when there is
# one) and NAME.partial.tga (after a failed trace). The web tests expect exactly these bytes.
# Run it again whenever the core's output changes on purpose.
set -euo pipefail
web=$(cd "$(dirname "$0")/.." && pwd)
root=$(dirname "$web")
fixtures=$web/test/fixtures
build=$root/build-web-native

cmake -S "$root" -B "$build" -DVANTREL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
program=$build/vantrel

count=$(node -e 'console.log(require(process.argv[1]).length)' "$fixtures/manifest.json")
for ((i = 0; i < count; i++)); do
  name=$(node -e 'console.log(require(process.argv[1])[process.argv[2]].name)' "$fixtures/manifest.json" "$i")
  scene=$(node -e 'console.log(require(process.argv[1])[process.argv[2]].scene)' "$fixtures/manifest.json" "$i")
  expected=$(node -e 'console.log(require(process.argv[1])[process.argv[2]].status)' "$fixtures/manifest.json" "$i")
  mapfile -t args < <(node -e 'for (const a of require(process.argv[1])[process.argv[2]].args) console.log(a)' "$fixtures/manifest.json" "$i")

  # A fresh folder per run: whatever file appears there is the picture or the partial one.
  work=$(mktemp -d)
  status=0
  (cd "$work" && exec -a vantrel "$program" "${args[@]}" < "$fixtures/$scene" > console.txt) || status=$?
  if [ "$status" != "$expected" ]; then
    echo "$name: exit status $status, the manifest says $expected" >&2
    exit 1
  fi
  rm -f "$fixtures/$name.console.txt" "$fixtures/$name.tga" "$fixtures/$name.partial.tga"
  mv "$work/console.txt" "$fixtures/$name.console.txt"
  for file in "$work"/* "$work"/.[!.]*; do
    [ -e "$file" ] || continue
    case $file in
      *.partial) mv "$file" "$fixtures/$name.partial.tga" ;;
      *) mv "$file" "$fixtures/$name.tga" ;;
    esac
  done
  rmdir "$work"
  echo "$name: status $status"
done
