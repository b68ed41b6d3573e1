#!/usr/bin/env bash
# Reading scenes full of names: N pattern definitions and then N spheres, each using one of
# them; N instance definitions and then N INSTANCE_OF copies, one of each. The uses come in the
# order of the definitions, so the first one asks for the oldest: the last in its list. Prints the read phase as --timings reports it
# and the whole process, medians of RUNS runs, for each scene.
# Usage: bench/reading.sh [path to vantrel] [N]   (defaults: build/vantrel, 100000)
# Settings (environment): RUNS (3), CPU (the CPU to pin to; none by default).
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
vantrel=$(realpath "${1:-$root/build/vantrel}")
count=${2:-100000}
runs=${RUNS:-3}
pin=()
[ -n "${CPU:-}" ] && pin=(taskset -c "$CPU")
[ -x "$vantrel" ] || { echo "reading: no program at $vantrel" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$count" <<'EOF'
import sys
work, n = sys.argv[1], int(sys.argv[2])
head = ("FILE_NAME out.tga\nOBSERVER ( POS (0 0 -10) LOOKAT (0 0 0) )\n"
        "LAMP ( POS (10 10 -10) RADIUS 1 DIST 20 )\n")
with open(f"{work}/patterns.scn", "w") as f:
    f.write(head)
    for i in range(n):
        f.write(f"PATTERN ( NAME P{i} X_SIZE 1 Y_SIZE 1 CIRCLE ( RADIUS 0.25 DIFF (1 0 0) ) )\n")
    for i in range(n):
        f.write(f"SPHERE ( POS ({i % 100} {i // 100 % 100} 0) RADIUS 0.1 PATTERN P{i} )\n")
with open(f"{work}/instances.scn", "w") as f:
    f.write(head + "BEGIN_INSTANCES\n")
    for i in range(n):
        f.write(f"SPHERE ( POS (0 0 0) RADIUS 0.1 NAME D{i} )\n")
    f.write("END_INSTANCES\n")
    for i in range(n):
        f.write(f"INSTANCE_OF ( NAME D{i} POS ({i % 100} {i // 100 % 100} 0) )\n")
EOF

for scene in patterns instances; do
  size=$(stat -c %s "$work/$scene.scn")
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s.%N)
    report=$(cd "$work" && "${pin[@]}" "$vantrel" -xres 1 -yres 1 --timings < "$scene.scn")
    end=$(date +%s.%N)
    read_phase=$(sed -n 's/^Timings: read \([0-9.]*\) s.*/\1/p' <<< "$report")
    [ -n "$read_phase" ] || { echo "reading: $scene.scn did not render" >&2; exit 1; }
    echo "$scene $size $read_phase $(echo "$end - $start" | bc)"
  done
done | python3 -c '
import statistics, sys
rows = {}
for line in sys.stdin:
    scene, size, read, whole = line.split()
    rows.setdefault((scene, int(size)), []).append((float(read), float(whole)))
for (scene, size), times in rows.items():
    read = statistics.median(t[0] for t in times)
    whole = statistics.median(t[1] for t in times)
    print(f"{scene}.scn ({size / 1e6:.1f} MB): read {read:.3f} s, whole process {whole:.3f} s "
          f"(medians of {len(times)})")
'
