#!/usr/bin/env bash
# Whole-process benchmarks of Vantrel, every figure measured side by side in one run:
#
#   1. Each benchmark scene at 640 x 480 and 1920 x 1440: the median time on one core and on
#      every core, the speed-up, and the machine's ceiling: the throughput of one independent
#      one-core render per CPU, all at once (pictures per second, summed), and the all-core
#      render's share of it; the CPU time (user + system) of the all-core render over that of
#      the one-core render; and at 1920 x 1440 the all-core time with two CPUs kept busy by
#      other processes over the idle time.
#   2. Against POV-Ray 3.7 on the scenes written in both languages (bench/pov/): Vantrel's wall
#      time over POV-Ray's own parse + trace time (from its statistics) and over POV-Ray's wall
#      time, at 640 x 480 with both on one CPU and one thread, and at 1920 x 1440 with both on
#      every CPU (POV-Ray with one render thread per CPU).
#   3. Scale: 1,024 and 1,000,000 spheres in one flat list on a square grid over the same part
#      of the view: the phases (read, prepare, index, trace) as vantrel --timings reports them
#      (medians of at least 5 runs), the growth of the trace phase, and for the million the
#      whole time and peak memory against POV-Ray on the same scene.
#   4. Every ratio of the run again, in one list at the end.
#
# In table 1 the phases are measured from outside: fixed cost = the same scene rendered
# at -xres 1 -yres 1 (start, read, set up; a picture that small is traced without building the
# cast index); trace = the time at the full size minus that fixed cost (index included).
#
# Usage: bench/run.sh [path to vantrel]     (default: build/vantrel)
# Settings (environment):
#   RUNS    runs per measurement, the median is reported          (3; the scale phases
#           take at least 5)
#   CPU     the CPU of the one-core runs, Vantrel's and POV-Ray's  (2)
#   SCENES  the scenes of table 1                                  (the six listed below)
#   SCALE   0 leaves out the million-sphere runs                   (1)
#   POV     0 leaves out POV-Ray                                   (1)
# POV-Ray is installed with apt-get when missing (as root, or through sudo); without it the
# POV-Ray columns are left out. Needs taskset, /usr/bin/time (package time) and awk.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
vantrel=$(realpath "${1:-$root/build/vantrel}")
runs=${RUNS:-3}
one_cpu=${CPU:-2}
want_scale=${SCALE:-1}
want_pov=${POV:-1}
work=$(mktemp -d /tmp/vantrel-bench.XXXXXX)
trap 'jobs -p | xargs -r kill 2> /dev/null; rm -rf "$work"' EXIT
# The scenes in both languages are generated here, not kept in the repository.
pov_scenes=$work/pov
python3 "$root/bench/pov/generate.py" "$pov_scenes"
scenes=${SCENES:-"$root/examples/showcase.scn $root/bench/scenes/grove.scn \
$root/bench/scenes/hall.scn $pov_scenes/spheres.scn $pov_scenes/grouped.scn \
$pov_scenes/triangles.scn"}

die() { echo "bench: $*" >&2; exit 1; }
[ -x "$vantrel" ] || die "no program at $vantrel (build it, or give its path)"
command -v taskset > /dev/null || die "needs taskset (package util-linux)"
[ -x /usr/bin/time ] || die "needs /usr/bin/time (apt-get install -y time)"

# Every CPU this process may use, one per line; the all-core runs use exactly these.
all_cpus=$(taskset -pc $$ | sed 's/.*: //')
mapfile -t cpu_list < <(tr ',' '\n' <<< "$all_cpus" | awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }')
cores=${#cpu_list[@]}
printf '%s\n' "${cpu_list[@]}" | grep -qx "$one_cpu" || one_cpu=${cpu_list[0]}

povray_ok=0
if [ "$want_pov" = 1 ]; then
    if ! command -v povray > /dev/null; then
        echo "bench: installing povray with apt-get ..." >&2
        sudo=""
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq povray; } \
            > /dev/null 2>&1 || echo "bench: could not install povray; its columns are left out" >&2
    fi
    command -v povray > /dev/null && povray_ok=1
fi

# ---- timing ----

# wall IN LOG CMD...: runs CMD in the current directory with standard input from IN and its
# output in LOG; prints the wall seconds (the shell's own microsecond clock: no process stands
# between the measurement and the program). Call it in a subshell: a CMD that starts with
# "taskset -c CPUS" pins that subshell instead, so that taskset's own start (2 to 3 ms) is not
# counted as the program's. With cpu_out=FILE set, also appends the program's CPU seconds (user
# + system, all its threads) to FILE: the shell's own count of its finished children, read
# before and after it (times, a builtin: no process of its own).
wall() {
    local in=$1 log=$2 t0 t1
    shift 2
    if [ "$1" = taskset ] && [ "$2" = -c ]; then
        taskset -pc "$3" "$BASHPID" > /dev/null
        shift 3
    fi
    [ -z "${cpu_out:-}" ] || times > "$cpu_out.before"
    t0=$EPOCHREALTIME
    "$@" < "$in" > "$log" 2>&1 || { echo "bench: failed: $* < $in" >&2; tail -n 5 "$log" >&2; return 1; }
    t1=$EPOCHREALTIME
    if [ -n "${cpu_out:-}" ]; then
        times > "$cpu_out.after"
        children_cpu "$cpu_out.before" "$cpu_out.after" >> "$cpu_out"
    fi
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }'
}

# children_cpu BEFORE AFTER: the user + system seconds between two outputs of times (its second
# line: the finished children's "XmY.YYYs XmY.YYYs").
children_cpu() {
    awk 'FNR == 2 { s = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); s += p[1] * 60 + p[2] }
                    if (FILENAME == ARGV[1]) a = s; else b = s }
         END { printf "%.4f\n", b - a }' "$1" "$2"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# vantrel_median CPUS SCENE XRES YRES: the median wall seconds of RUNS renders (fresh folder).
vantrel_median() {
    local cpus=$1 scene=$2 x=$3 y=$4 dir i
    dir=$(mktemp -d "$work/run.XXXXXX")
    for ((i = 0; i < runs; i++)); do
        (cd "$dir" && wall "$scene" log taskset -c "$cpus" "$vantrel" -xres "$x" -yres "$y")
    done | median
    cp "$dir/log" "$work/last.log"
    rm -rf "$dir"
}

# ceiling_round SCENE XRES YRES: one render per CPU, each pinned to its CPU in its own folder,
# all at once; prints the pictures per second they make together (the sum of 1 / time).
ceiling_round() {
    local scene=$1 x=$2 y=$3 c pids=()
    rm -rf "$work/ceiling"
    for c in "${cpu_list[@]}"; do
        mkdir -p "$work/ceiling/$c"
        (cd "$work/ceiling/$c" && wall "$scene" log taskset -c "$c" "$vantrel" -xres "$x" -yres "$y" > seconds) &
        pids+=($!)
    done
    for c in "${pids[@]}"; do wait "$c" || die "a render of the ceiling run failed ($scene)"; done
    cat "$work"/ceiling/*/seconds | awk '{ s += 1 / $1 } END { printf "%.3f\n", s }'
}

# scene_rounds SCENE XRES YRES: RUNS rounds of a one-core render, an all-core render and a
# ceiling round, alternating so that all three meet the same load; prints their medians
# (seconds, seconds, pictures per second), the rays the picture takes and the medians of the
# CPU seconds of the one-core and the all-core renders.
scene_rounds() {
    local scene=$1 x=$2 y=$3 dir i
    dir=$(mktemp -d "$work/run.XXXXXX")
    : > "$dir/one" && : > "$dir/all" && : > "$dir/ceil" && : > "$dir/one.cpu" && : > "$dir/all.cpu"
    for ((i = 0; i < runs; i++)); do
        (cd "$dir" && cpu_out=$dir/one.cpu wall "$scene" log taskset -c "$one_cpu" "$vantrel" \
            -xres "$x" -yres "$y") >> "$dir/one"
        (cd "$dir" && cpu_out=$dir/all.cpu wall "$scene" all.log taskset -c "$all_cpus" "$vantrel" \
            -xres "$x" -yres "$y") >> "$dir/all"
        ceiling_round "$scene" "$x" "$y" >> "$dir/ceil"
    done
    echo "$(median < "$dir/one") $(median < "$dir/all") $(median < "$dir/ceil") $(rays_of "$dir/log")" \
        "$(median < "$dir/one.cpu") $(median < "$dir/all.cpu")"
    rm -rf "$dir"
}

# pov_args XRES YRES [THREADS]: POV-Ray's options: no display, TGA output, no anti-aliasing,
# linear output, THREADS render threads (1); pinned to the same CPUs as Vantrel.
pov_args() { echo "-D -V +FT -A +W$1 +H$2 File_Gamma=1.0 +WT${3:-1}"; }

# pov_seconds LOG WHAT: POV-Ray's own seconds from its statistics: "parse" (reading the
# scene) or "trace" (bounding, that is building its index, then photons, radiosity, trace).
pov_seconds() {
    awk -v what="$2" '/ Time: / && match($0, /\(([0-9.]+) seconds\)/) {
            s = substr($0, RSTART + 1, RLENGTH - 10) + 0
            if ((what == "parse") == ($1 == "Parse")) t += s }
        END { printf "%.3f\n", t }' "$1"
}

objects_of() { sed -n 's/^  Objects: *\([0-9]*\).*/\1/p' "$1"; }
rays_of() { sed -n 's/^  Rays traced *: *\([0-9]*\).*/\1/p' "$1"; }

# ---- header ----

load() { cut -d' ' -f1-3 /proc/loadavg; }
# Every ratio is also kept here, for the list at the end.
ratios=$work/ratios
: > "$ratios"
# ratio TITLE NAME VALUE: one ratio for that list (NAME, the scene, may be empty).
ratio() { echo "$1|$2|$3" >> "$ratios"; }
echo "# bench/run.sh, $(date -u '+%Y-%m-%d %H:%M UTC'); $cores CPUs ($all_cpus), $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)"
echo "# $("$vantrel" --version 2>&1 | head -n1); one-core runs on CPU $one_cpu; median of $runs runs"
[ "$povray_ok" = 1 ] && echo "# $(povray --version 2>&1 | sed -n 's/^\(POV-Ray [0-9][0-9.]*[0-9]\).*/\1/p' | head -n1), options: $(pov_args 640 480) (+WT$cores on all CPUs)"
echo "# load average at the start: $(load)"

# ---- 1 and 2: scenes, speed-up and ceiling ----

for res in 640x480 1920x1440; do
    x=${res%x*} y=${res#*x}
    echo
    echo "## $x x $y (seconds; fixed = the same scene at 1 x 1; trace = 1-core - fixed)"
    printf '%-10s %7s %7s %7s %8s %8s %7s %10s %6s %6s %6s %5s\n' scene 1-core fixed trace Mrays/s \
        all-core speedup ceil_pic/s ceil_x share cpu_x busy
    for scene in $scenes; do
        read -r one all ceil rays one_cpu_s all_cpu_s < <(scene_rounds "$scene" "$x" "$y")
        fixed=$(vantrel_median "$one_cpu" "$scene" 1 1)
        name=$(basename "$scene" .scn)
        awk -v n="$name" -v one="$one" -v fixed="$fixed" -v rays="$rays" -v all="$all" \
            -v ceil="$ceil" -v cores="$cores" -v c1="$one_cpu_s" -v ca="$all_cpu_s" 'BEGIN {
            trace = one - fixed
            odd = (ceil * one > cores || 1 / all > ceil) ? " !" : ""
            printf "%-10s %7.3f %7.3f %7.3f %8.2f %8.3f %6.1fx %10.2f %5.1fx %5.0f%% %5.2fx %5.1f%s\n",
                n, one, fixed, trace, (trace > 0 ? rays / trace / 1e6 : 0), all, one / all, ceil,
                ceil * one, 100 / all / ceil, (c1 > 0 ? ca / c1 : 0), ca / all, odd }'
        ratio "Share of the machine's ceiling, $x x $y" "$name" \
            "$(awk -v all="$all" -v ceil="$ceil" 'BEGIN { printf "%.0f%%", 100 / all / ceil }')"
        ratio "CPU time (user + system), all cores over one core, $x x $y" "$name" \
            "$(awk -v c1="$one_cpu_s" -v ca="$all_cpu_s" 'BEGIN { printf "%.2fx", (c1 > 0 ? ca / c1 : 0) }')"
    done
done
cat << 'EOF'
# Mrays/s: rays traced (primary, shadow, mirror and glass) per second of the one-core trace.
# ceil_pic/s: pictures per second of one independent one-core render per CPU, all at once;
# ceil_x: that over one one-core render alone (the most any parallel render can gain here);
# share: the all-core render's pictures per second over ceil_pic/s.
# cpu_x: the all-core render's CPU time (user + system, every thread) over the one-core
# render's, medians of the same runs (1.00x: the threads cost no CPU time of their own);
# busy: the CPUs the all-core render kept busy on average (its CPU time over its wall time).
# !: a ratio no quiet machine gives (ceil_x above the CPU count, share above 100 %): other
# work shared a CPU with that row's runs.
EOF

# ---- 2b: all cores on a loaded machine ----

# busy CPU: keeps that CPU busy until killed.
busy() { taskset -c "$1" sh -c 'while :; do :; done' & }

if [ "$cores" -ge 4 ]; then
    echo
    echo "## All cores, 1920 x 1440, idle and with two CPUs (${cpu_list[0]}, ${cpu_list[1]}) kept busy by other processes"
    printf '%-10s %8s %8s %7s\n' scene idle loaded ratio
    for scene in $scenes; do
        dir=$(mktemp -d "$work/load.XXXXXX")
        : > "$dir/idle" && : > "$dir/loaded"
        for ((i = 0; i < runs; i++)); do
            (cd "$dir" && wall "$scene" log taskset -c "$all_cpus" "$vantrel" -xres 1920 -yres 1440) >> "$dir/idle"
            busy "${cpu_list[0]}"
            b1=$!
            busy "${cpu_list[1]}"
            b2=$!
            sleep 0.05
            (cd "$dir" && wall "$scene" log taskset -c "$all_cpus" "$vantrel" -xres 1920 -yres 1440) >> "$dir/loaded"
            kill "$b1" "$b2"
            wait "$b1" "$b2" 2> /dev/null || true
        done
        awk -v n="$(basename "$scene" .scn)" -v a="$(median < "$dir/idle")" -v b="$(median < "$dir/loaded")" \
            'BEGIN { printf "%-10s %8.3f %8.3f %6.2fx\n", n, a, b, b / a }'
        rm -rf "$dir"
    done
    echo "# ratio: the all-core render's time with two CPUs busy over its time on the idle machine"
    echo "# (losing two of $cores CPUs outright would give $(awk -v c="$cores" 'BEGIN { printf "%.2f", c / (c - 2) }')x)."
fi

# ---- 3: POV-Ray ----

# pov_table XRES YRES CPUS THREADS: RUNS rounds of Vantrel and POV-Ray (THREADS render threads)
# alternating, both on CPUS, on the three scenes written in both languages; prints the table.
pov_table() {
    local x=$1 y=$2 cpus=$3 threads=$4 name scene dir i v pw pp pt own
    printf '%-10s %9s %9s %9s %9s %12s %12s\n' scene vantrel pov_wall pov_parse pov_trace \
        "x_pov_own" "x_pov_wall"
    for name in spheres grouped triangles; do
        scene=$pov_scenes/$name.scn
        dir=$(mktemp -d "$work/pov.XXXXXX")
        cp "$pov_scenes/$name.pov" "$dir/"
        : > "$dir/v" && : > "$dir/pw" && : > "$dir/pp" && : > "$dir/pt"
        for ((i = 0; i < runs; i++)); do
            (cd "$dir" && wall "$scene" v.log taskset -c "$cpus" "$vantrel" -xres "$x" -yres "$y") >> "$dir/v"
            # shellcheck disable=SC2046  # the options are words
            (cd "$dir" && wall /dev/null p.log taskset -c "$cpus" povray $(pov_args "$x" "$y" "$threads") \
                "+I$name.pov" "+O$name-pov.tga") >> "$dir/pw"
            pov_seconds "$dir/p.log" parse >> "$dir/pp"
            pov_seconds "$dir/p.log" trace >> "$dir/pt"
        done
        v=$(median < "$dir/v") pw=$(median < "$dir/pw") pp=$(median < "$dir/pp") pt=$(median < "$dir/pt")
        # POV-Ray's own time: the median of parse + trace of each run.
        own=$(paste "$dir/pp" "$dir/pt" | awk '{ print $1 + $2 }' | median)
        awk -v n="$name" -v v="$v" -v pw="$pw" -v pp="$pp" -v pt="$pt" -v own="$own" 'BEGIN {
            printf "%-10s %9.3f %9.3f %9.3f %9.3f %12.2f %12.2f\n", n, v, pw, pp, pt, v / own, v / pw }'
        ratio "Vantrel over POV-Ray's own parse + trace time, $x x $y, $threads thread(s)" "$name" \
            "$(awk -v v="$v" -v own="$own" 'BEGIN { printf "%.2f", v / own }')"
        rm -rf "$dir"
    done
}

if [ "$povray_ok" = 1 ]; then
    echo
    echo "## Against POV-Ray, 640 x 480, one thread, both on CPU $one_cpu (seconds; runs alternate)"
    pov_table 640 480 "$one_cpu" 1
    echo
    echo "## Against POV-Ray, 1920 x 1440, all cores: both on CPUs $all_cpus, POV-Ray with +WT$cores (seconds; runs alternate)"
    pov_table 1920 1440 "$all_cpus" "$cores"
    cat << 'EOF'
# x_pov_own: Vantrel's whole-process wall time over POV-Ray's own time from its statistics,
# pov_parse + pov_trace (pov_trace includes its bounding; with several threads it is the wall
# time of its trace, not their CPU time); x_pov_wall: over POV-Ray's wall time, which also holds
# its start-up and the idle time of its front end. Below 1: Vantrel is faster.
EOF
fi

# ---- 4: scale ----

# grid N: writes grid-N.scn and grid-N.pov in the work folder: N x N spheres in one flat list on
# a square of 10 x 10 units facing the observer (about 70 % of the picture's height), radius
# 0.35 of the spacing, one lamp, a plain sky.
grid() {
    awk -v n="$1" -v scn="$work/grid-$1.scn" -v pov="$work/grid-$1.pov" 'BEGIN {
        step = 10.0 / n; r = 0.35 * step
        print "FILE_NAME grid.tga" > scn
        print "DEFAULT ( DITHER 0 DIFF (0.9 0.6 0.3) )" > scn
        print "SKY ( ZENITH (0.2 0.3 0.6) HORIZON (0.2 0.3 0.6) )" > scn
        print "OBSERVER ( POS (0 0 -10) LOOKAT (0 0 0) UP (0 1 0) )" > scn
        print "LAMP ( POS (-6 8 -12) RADIUS 0.5 DIST 16 )" > scn
        print "#version 3.7;" > pov
        print "global_settings { assumed_gamma 1.0 ambient_light rgb 1 max_trace_level 16 adc_bailout 0.1 }" > pov
        print "background { rgb <0.2, 0.3, 0.6> }" > pov
        print "camera { perspective location <0, 0, -10> direction <0, 0, 1> right <-1.6, 0, 0> up <0, 1.4, 0> sky <0, 1, 0> look_at <0, 0, 0> }" > pov
        print "light_source { <-6, 8, -12> color rgb <8000, 8000, 8000> fade_distance 0.001 fade_power 1 }" > pov
        print "#default { texture { pigment { rgb <0.9, 0.6, 0.3> } finish { ambient 0.1 diffuse 1 } } }" > pov
        for (i = 0; i < n; i++) {
            x = -5 + (i + 0.5) * step
            for (j = 0; j < n; j++) {
                y = -5 + (j + 0.5) * step
                printf "SPHERE ( POS (%.5f %.5f 0) RADIUS %.6f )\n", x, y, r > scn
                printf "sphere { <%.5f, %.5f, 0>, %.6f }\n", x, y, r > pov
            }
        }
    }'
}

# peak_run SCENE ARGS...: one-core run of Vantrel under /usr/bin/time; prints "seconds KB".
peak_run() {
    local scene=$1
    shift
    (cd "$work" && /usr/bin/time -f '%e %M' -o peak.txt taskset -c "$one_cpu" "$vantrel" "$@" \
        < "$scene" > peak.log 2>&1) || die "failed: $vantrel $* < $scene"
    cat "$work/peak.txt"
}

# phase_rounds SCENE [CPUS]: scale_runs renders at 640 x 480 with --timings (on one core unless
# CPUS are given); prints the medians of the wall time and of the phases the program reports:
# read, prepare, index, trace.
phase_rounds() {
    local scene=$1 cpus=${2:-$one_cpu} dir i
    dir=$(mktemp -d "$work/phases.XXXXXX")
    for ((i = 0; i < scale_runs; i++)); do
        (cd "$dir" && wall "$scene" log taskset -c "$cpus" "$vantrel" --timings) >> "$dir/wall"
        sed -n 's/^Timings: read \([0-9.]*\) s, prepare \([0-9.]*\) s, index \([0-9.]*\) s, trace \([0-9.]*\) s.*/\1 \2 \3 \4/p' \
            "$dir/log" >> "$dir/phases"
        [ "$(wc -l < "$dir/phases")" -eq $((i + 1)) ] || die "no Timings line from $vantrel --timings"
    done
    cp "$dir/log" "$work/last.log"
    local column out
    out=$(median < "$dir/wall")
    for column in 1 2 3 4; do out+=" $(cut -d' ' -f"$column" "$dir/phases" | median)"; done
    echo "$out"
    rm -rf "$dir"
}

# The growth of the trace phase is a ratio of two short times: never fewer than 5 runs each.
scale_runs=$((runs > 5 ? runs : 5))

if [ "$want_scale" = 1 ]; then
    echo
    echo "## Scale: spheres in one flat list on a square grid, 640 x 480, one core (CPU $one_cpu; median of $scale_runs runs)"
    printf '%-10s %8s %8s %8s %8s %9s %9s %7s\n' spheres wall read prepare index trace peak_MB Mrays
    declare -A render_of read_of index_of trace_of kb_of
    for n in 32 1000; do
        grid "$n"
        read -r render_of[$n] read_of[$n] prepare index_of[$n] trace_of[$n] < <(phase_rounds "$work/grid-$n.scn")
        rays=$(rays_of "$work/last.log")
        read -r _ kb_of[$n] < <(peak_run "$work/grid-$n.scn" -xres 640 -yres 480)
        awk -v n="$((n * n))" -v w="${render_of[$n]}" -v r="${read_of[$n]}" -v p="$prepare" \
            -v i="${index_of[$n]}" -v t="${trace_of[$n]}" -v kb="${kb_of[$n]}" -v rays="$rays" 'BEGIN {
            printf "%-10d %8.3f %8.3f %8.3f %8.3f %9.3f %9.0f %7.2f\n", n, w, r, p, i, t, kb / 1024, rays / 1e6 }'
    done
    read -r w r p i t < <(phase_rounds "$work/grid-1000.scn" "$all_cpus")
    awk -v w="$w" -v r="$r" -v p="$p" -v i="$i" -v t="$t" 'BEGIN {
        printf "%-10s %8.3f %8.3f %8.3f %8.3f %9.3f\n", "1000000*", w, r, p, i, t }'
    awk -v a="${trace_of[32]}" -v b="${trace_of[1000]}" 'BEGIN {
        printf "# trace time of 1,000,000 spheres over that of 1,024: %.1fx (977 times the objects)\n", b / a }'
    ratio "Trace phase of 1,000,000 flat spheres over 1,024 (640 x 480, one core)" "" \
        "$(awk -v a="${trace_of[32]}" -v b="${trace_of[1000]}" 'BEGIN { printf "%.2fx", b / a }')"
    echo "# 1000000*: the same on all $cores CPUs (a long list's index is built on them too)"
    awk -v kb="${kb_of[1000]}" 'BEGIN {
        printf "# peak memory of the million spheres: %.0f bytes per object\n", kb * 1024 / 1e6 }'
    echo "# wall: the whole process; read, prepare, index (building the cast index), trace (the rays,"
    echo "# with the writing of the picture beside them): the phases vantrel --timings reports;"
    echo "# peak: /usr/bin/time %M; Mrays: millions of rays traced (primary and shadow rays)."
    if [ "$povray_ok" = 1 ]; then
        echo
        echo "## The million spheres against POV-Ray (the same scene in its language), one thread, CPU $one_cpu"
        printf '%-8s %8s %8s %8s %9s\n' program wall read trace peak_MB
        : > "$work/pw" && : > "$work/pp" && : > "$work/pt" && : > "$work/pk"
        for ((i = 0; i < runs; i++)); do
            # shellcheck disable=SC2046  # the options are words
            (cd "$work" && /usr/bin/time -f '%e %M' -o pov-peak.txt taskset -c "$one_cpu" povray \
                $(pov_args 640 480) "+Igrid-1000.pov" "+Ogrid-pov.tga" > grid-pov.log 2>&1) ||
                die "POV-Ray failed on the million spheres: $(tail -n 3 "$work/grid-pov.log")"
            read -r s kb < "$work/pov-peak.txt"
            echo "$s" >> "$work/pw" && echo "$kb" >> "$work/pk"
            pov_seconds "$work/grid-pov.log" parse >> "$work/pp"
            pov_seconds "$work/grid-pov.log" trace >> "$work/pt"
        done
        awk -v s="${render_of[1000]}" -v f="${read_of[1000]}" \
            -v t="$(awk -v i="${index_of[1000]}" -v t="${trace_of[1000]}" 'BEGIN { print i + t }')" \
            -v kb="${kb_of[1000]}" 'BEGIN {
            printf "%-8s %8.2f %8.2f %8.2f %9.0f\n", "vantrel", s, f, t, kb / 1024 }'
        awk -v s="$(median < "$work/pw")" -v p="$(median < "$work/pp")" -v t="$(median < "$work/pt")" \
            -v kb="$(sort -g "$work/pk" | tail -n 1)" 'BEGIN {
            printf "%-8s %8.2f %8.2f %8.2f %9.0f\n", "povray", s, p, t, kb / 1024 }'
        awk -v v="${render_of[1000]}" -v p="$(median < "$work/pw")" 'BEGIN {
            printf "# Vantrel wall time over POV-Ray wall time: %.2f\n", v / p }'
        echo "# Vantrel: the figures above; trace = index + trace phases. POV-Ray: wall (/usr/bin/time,"
        echo "# 10 ms steps), its own parse time as read, and its bounding (its index) + trace as trace."
    fi
fi

# ---- 5: every ratio ----

echo
echo "## Every ratio of this run (from the tables above)"
awk -F'|' '$1 != title { if (NR > 1) print line; title = $1; line = title ":" }
           { line = line ($2 == "" ? "" : " " $2) " " $3 }
           END { if (NR > 0) print line }' "$ratios"
echo
echo "# load average at the end: $(load)"
