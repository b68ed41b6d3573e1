#!/usr/bin/env bash
# Builds the program for x86-64 and, with Debian's cross compiler, for aarch64; renders the same
# scenes with both (aarch64 under qemu-user) and compares the pictures byte for byte and the
# console text but for the trace time; then checks on each machine that the cast index's
# four-lane box test gives the answers of its plain form. Exits 0 when everything is identical, 1 on any
# difference, 2 when a tool is missing or a build fails.
# Needs, besides the usual build tools, the Debian packages g++-aarch64-linux-gnu, qemu-user and
# the arm64 build of each library the program links (dpkg --add-architecture arm64, then
# apt-get install libpng-dev:arm64).
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 2
root=$(pwd)

native_dir=$root/build-cross-x86_64
arm_dir=$root/build-cross-aarch64
sysroot=/usr/aarch64-linux-gnu

qemu=$(command -v qemu-aarch64 || command -v qemu-aarch64-static || true)
if ! command -v aarch64-linux-gnu-g++ >/dev/null || [ -z "$qemu" ]; then
  echo "compare_aarch64: needs aarch64-linux-gnu-g++ and qemu-aarch64" \
       "(apt-get install g++-aarch64-linux-gnu qemu-user)"
  exit 2
fi

jobs=$(nproc)
build() {  # build dir, extra cmake arguments...
  local dir=$1; shift
  mkdir -p "$dir"
  if ! { cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF "$@" &&
         cmake --build "$dir" -j "$jobs" --target vantrel; } >"$dir/build.log" 2>&1; then
    echo "compare_aarch64: build failed, see $dir/build.log"
    tail -20 "$dir/build.log"
    exit 2
  fi
}
echo "== building for x86-64 ($native_dir) and aarch64 ($arm_dir)"
build "$native_dir"
build "$arm_dir" -DCMAKE_TOOLCHAIN_FILE="$root/tests/cross/aarch64-linux-gnu.cmake"

# name | scene | command-line options. The bundled scenes together cover every primitive,
# pattern shapes, REMOVE, glass, mirrors, dither, instances and groups; the two scenes here add
# patterns and holes on every primitive, more quadric kinds, non-uniform instance scaling,
# NO_SHADOW, a low threshold with facing mirrors, and bytes above 127 in the scene text. The PNG
# case covers the libpng and zlib linked for each machine.
cases=(
  "showcase|examples/showcase.scn|-xres 320 -yres 240"
  "showcase-options|examples/showcase.scn|-xres 211 -yres 157 -aspect 1.3 -foclen 35"
  "showcase-png|examples/showcase.scn|-xres 160 -yres 120 --output showcase.png"
  "showcase-antialias|examples/showcase.scn|-xres 120 -yres 90 --antialias 3"
  "grove|bench/scenes/grove.scn|-xres 320 -yres 240"
  "hall|bench/scenes/hall.scn|-xres 320 -yres 240"
  "surfaces|tests/cross/surfaces.scn|"
  "mirrors|tests/cross/mirrors.scn|"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs one case for one build in a folder of its own: console text to out.txt, status to rc.
render() {  # folder, scene, options, program and its launcher...
  local dir=$1 scene=$2 opts=$3; shift 3
  mkdir -p "$dir/files"
  # shellcheck disable=SC2086
  (cd "$dir/files" && "$@" $opts <"$root/$scene" >"$dir/out.txt" 2>&1; echo $? >"$dir/rc")
  # The trace time is the one line allowed to differ.
  grep -v '^Time for Trace' "$dir/out.txt" >"$dir/text.txt"
}

failures=0
echo "== rendering and comparing"
for entry in "${cases[@]}"; do
  IFS='|' read -r name scene opts <<<"$entry"
  x=$work/$name/x86_64
  a=$work/$name/aarch64
  render "$x" "$scene" "$opts" "$native_dir/vantrel"
  render "$a" "$scene" "$opts" "$qemu" -L "$sysroot" "$arm_dir/vantrel"

  problems=()
  [ "$(cat "$x/rc")" = "$(cat "$a/rc")" ] ||
    problems+=("exit status $(cat "$x/rc") vs $(cat "$a/rc")")
  [ "$(cat "$x/rc")" = 0 ] || problems+=("the x86-64 run failed (exit $(cat "$x/rc"))")
  files_x=$(cd "$x/files" && ls)
  files_a=$(cd "$a/files" && ls)
  if [ "$files_x" != "$files_a" ]; then
    problems+=("files written: [${files_x//$'\n'/ }] vs [${files_a//$'\n'/ }]")
  elif [ -z "$files_x" ]; then
    problems+=("no picture written")
  else
    for f in $files_x; do
      if ! cmp -s "$x/files/$f" "$a/files/$f"; then
        problems+=("$f: $(cmp -l "$x/files/$f" "$a/files/$f" 2>/dev/null | wc -l) bytes differ" \
                   "($(cmp "$x/files/$f" "$a/files/$f" 2>&1 | head -1))")
      fi
    done
  fi
  cmp -s "$x/text.txt" "$a/text.txt" || problems+=("console text differs")

  if [ ${#problems[@]} -eq 0 ]; then
    echo "same       $name ($scene $opts -> ${files_x//$'\n'/ })"
  else
    failures=$((failures + 1))
    echo "DIFFERENT  $name ($scene $opts)"
    for p in "${problems[@]}"; do echo "           $p"; done
    if ! cmp -s "$x/text.txt" "$a/text.txt"; then
      diff <(tr '\r' '\n' <"$x/text.txt") <(tr '\r' '\n' <"$a/text.txt") | head -20 | sed 's/^/           /'
    fi
  fi
done

# The four-lane box test of the cast index: each machine's vector unit against the plain lanes.
echo "== the cast index's lanes on each machine"
lanes_check() {  # compiler, build dir, launcher...
  local cxx=$1 dir=$2; shift 2
  "$cxx" -std=c++20 -O2 -ffp-contract=off -I"$root/src" "$root/tests/cross/lanes_agree.cpp" \
    "$dir/libvantrel_core.a" -o "$dir/lanes_agree" >"$dir/lanes.log" 2>&1 ||
    { echo "compare_aarch64: lanes_agree did not build, see $dir/lanes.log"; exit 2; }
  "$@" "$dir/lanes_agree" || failures=$((failures + 1))
}
lanes_check "${CXX:-c++}" "$native_dir"
lanes_check aarch64-linux-gnu-g++ "$arm_dir" "$qemu" -L "$sysroot"

if [ "$failures" -eq 0 ]; then
  echo "compare_aarch64: all ${#cases[@]} renders identical on x86-64 and aarch64; lanes agree"
  exit 0
fi
echo "compare_aarch64: $failures checks failed (renders that differ between x86-64 and aarch64, or lanes)"
exit 1
