#!/usr/bin/env bash
# Peak memory and time of the mirror trap (thousands of rays per pixel) on one core and on all,
# and whether both pictures are the same. Usage: bench/memory.sh (after building build/vantrel)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for mode in one all; do
  prefix=()
  [ "$mode" = one ] && prefix=(taskset -c 0)
  /usr/bin/time -f "$mode core(s): %e s, peak %M KB" "${prefix[@]}" "$root/build/vantrel" \
    < "$root/bench/memory/mirror-trap.scn" > /dev/null
  mv TRAP.TGA "$mode.tga"
done
cmp -s one.tga all.tga && echo "same picture on one core and on all"
