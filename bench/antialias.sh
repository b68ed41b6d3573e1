#!/usr/bin/env bash
# The cost of --antialias: the showcase on one core, plain and with 2 x 2 and 3 x 3 samples per
# pixel, runs interleaved so that all three meet the same load; prints medians and ratios.
# Usage: bench/antialias.sh [runs] (from the project root, after building build/vantrel)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
cpu=${CPU:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ((i = 0; i < runs; i++)); do
  for n in 1 2 3; do
    start=$(date +%s.%N)
    taskset -c "$cpu" "$root/build/vantrel" --antialias "$n" --output "$work/x.tga" \
      < "$root/examples/showcase.scn" > /dev/null
    end=$(date +%s.%N)
    echo "$n $(echo "$end - $start" | bc)"
  done
done | python3 -c '
import statistics, sys
times = {}
for line in sys.stdin:
    n, t = line.split()
    times.setdefault(int(n), []).append(float(t))
plain = statistics.median(times[1])
for n in sorted(times):
    m = statistics.median(times[n])
    print(f"--antialias {n}: {m:.3f} s (median of {len(times[n])}), {m / plain:.2f} x the plain render")
'
