#!/usr/bin/env bash
# How long a run takes to end after SIGINT, SIGTERM or SIGHUP, wherever it is: waiting for the
# scene, blocked opening a FIFO without a reader, writing to a console nobody reads, encoding a
# 3000 x 3000 PNG, deep inside a pixel of thousands of rays through 100,000 glass shells, and
# building the cast index of a million spheres. The cases are those of the test
# (tests/hostile/stop_signals.py), which holds them to a loose bound; here each latency is printed.
# Usage: bench/stop_latency.sh [path to vantrel]   (default: build/vantrel)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
vantrel=$(realpath "${1:-$root/build/vantrel}")
[ -x "$vantrel" ] || { echo "stop_latency: no program at $vantrel" >&2; exit 1; }
exec python3 "$root/tests/hostile/stop_signals.py" "$vantrel" --report
