#!/usr/bin/env bash
# Whole-render benchmark: time per render, rays per second, and the speed-up of every core over
# one core, measured side by side in one run. Also the scale figures: reading a million
# spheres, and the peak memory of a 4000 x 3000 render.
#
# Usage: bench/run.sh [path to vantrel]      (from the project root; default build/vantrel)
# Settings: RUNS (median of, default 3), SCENES (default: the showcase, bench/scenes/*.scn and
# the side-by-side scenes of ../shared/bench when present).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
vantrel=$(realpath "${1:-$root/build/vantrel}")
runs=${RUNS:-3}
cores=$(nproc)
[ -x /usr/bin/time ] || { echo "bench: needs /usr/bin/time (apt-get install -y time)" >&2; exit 1; }

scenes=${SCENES:-"$root/examples/showcase.scn $(ls "$root"/bench/scenes/*.scn) \
$(ls "$root"/../shared/bench/{spheres,grouped,triangles}.scn 2>/dev/null || true)"}

# median_run CPUS SCENE -> "seconds rays"
median_run() {
    local cpus=$1 scene=$2 work times=() rays=0
    work=$(mktemp -d)
    cd "$work"
    for _ in $(seq "$runs"); do
        # The shell's own clock: no extra process between the measurement and the render.
        local TIMEFORMAT=%3R
        times+=("$({ time taskset -c "$cpus" "$vantrel" < "$scene" > out.log; } 2>&1)")
        rays=$(sed -n 's/^  Rays traced *: *\([0-9]*\).*/\1/p' out.log)
    done
    cd - > /dev/null
    rm -rf "$work"
    printf '%s\n' "${times[@]}" | sort -g | awk -v r="$rays" '{a[NR]=$1} END {print a[int((NR+1)/2)], r}'
}

printf '# %s, %d cores, median of %d runs\n' "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)" "$cores" "$runs"
printf '%-12s %10s %10s %9s %12s %14s\n' scene one_core_s all_cores_s speedup per_core "rays/s(1 core)"
for scene in $scenes; do
    read -r one rays < <(median_run 0 "$scene")
    read -r all _ < <(median_run "0-$((cores - 1))" "$scene")
    awk -v n="$(basename "$scene" .scn)" -v one="$one" -v all="$all" -v rays="$rays" -v c="$cores" 'BEGIN {
        printf "%-12s %10.3f %10.3f %8.2fx %11.2fx %14.0f\n", n, one, all, one / all, one / all / c, rays / one }'
done

echo
echo "# scale"
work=$(mktemp -d)
awk 'BEGIN {
    print "FILE_NAME big.tga"
    print "OBSERVER ( POS (0 0 -10) LOOKAT (0 0 0) )"
    for (i = 0; i < 1000000; i++)
        printf "SPHERE ( POS (%d %d %d) RADIUS 0.4 )\n", i % 100, int(i / 100) % 100, int(i / 10000)
}' > "$work/million.scn"
(cd "$work" && /usr/bin/time -f '%e %M' -o time.txt "$vantrel" -xres 1 -yres 1 < million.scn > /dev/null)
read -r secs kb < "$work/time.txt"
echo "read and render 1,000,000 spheres at 1x1: ${secs} s, peak ${kb} KB"
(cd "$work" && /usr/bin/time -f '%e %M' -o time.txt "$vantrel" -xres 4000 -yres 3000 \
    < "$root/examples/showcase.scn" > /dev/null)
read -r secs kb < "$work/time.txt"
echo "showcase at 4000x3000: ${secs} s, peak ${kb} KB"
rm -rf "$work"
