#!/usr/bin/env python3
"""Stop signals against the built program, wherever it is when they come.

Each case starts a run, waits until it is in the state the case is about (blocked opening a
FIFO, writing to a console nobody reads, writing a PNG, deep inside one pixel's rays, building
the cast index, waiting for the scene), sends SIGINT, SIGTERM or SIGHUP, and measures how long the process takes to end.
The test asserts a loose bound that holds under the sanitizers too; with --report it prints
each latency instead, which is how the figures of docs/RELIABILITY.md are measured.

Usage: stop_signals.py <path to vantrel> [--report]
"""
import os
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

BINARY = os.path.abspath(sys.argv[1])
REPORT = "--report" in sys.argv[2:]
ENV = dict(os.environ, ASAN_OPTIONS="exitcode=99:detect_leaks=1",
           UBSAN_OPTIONS="halt_on_error=1:exitcode=98")
# The loose bound the tests hold every stop to; the goal is 100 ms.
BOUND = 5.0
PREVIOUS = b"the picture the user already had"

HEAD = b"""FILE_NAME out.tga
OBSERVER ( POS (0 0 -5) LOOKAT (0 0 0) )
LAMP ( POS (0 3 -3) RADIUS 1 DIST 10 )
"""
SKY = b"SKY ( ZENITH (0 0 1) HORIZON (1 1 1) )\n"
BALL = b"SPHERE ( POS (0 0 0) RADIUS 1 )\n"


def concentric_spheres(count):
    """Glass and mirror shells at a zero threshold: one pixel takes thousands of rays, each
    through every shell."""
    shells = b"".join(b"SPHERE ( POS (0 0 0) RADIUS %.3f MIRROR (0.9 0.9 0.9) "
                      b"TRANS (0.9 0.9 0.9) INDEX 1.1 )\n" % (1 + k * 0.001)
                      for k in range(count))
    return HEAD + b"DEFAULT ( THRESHOLD 0 X_RES 1 Y_RES 1 )\n" + shells


def scattered_spheres(count):
    """Small spheres spread through a cube: the cast index of a million takes about a second."""
    state = 12345
    spheres = []
    for _ in range(count):
        coordinates = []
        for _ in range(3):
            state = (state * 1103515245 + 12345) % 2**31
            coordinates.append(state / 2**31 * 200 - 100)
        spheres.append(b"SPHERE ( POS (%.2f %.2f %.2f) RADIUS 0.05 )\n" % tuple(coordinates))
    return (b"FILE_NAME out.tga\nDEFAULT ( X_RES 64 Y_RES 48 )\n"
            b"OBSERVER ( POS (0 0 -200) LOOKAT (0 0 0) )\n"
            b"LAMP ( POS (0 300 -300) RADIUS 1 DIST 400 )\n" + b"".join(spheres))


def banner_printed(folder, output):
    """The handlers are in place before the banner is printed; a run blocked in a read or an
    open shows nothing more of where it is."""
    return b"Color space resolution is 16 Million colors." in output


def temporaries(folder):
    return [name for name in os.listdir(folder) if ".tmp-" in name]


def wait_until(condition, proc, limit=120.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline and proc.poll() is None and not condition():
        time.sleep(0.005)


class Case:
    """One run to stop. `ready` tells, from its folder and its console so far, when it is where
    the case is about; `check` looks at what it left (returns a list of problems)."""

    def __init__(self, name, scene, args=(), ready=None, check=None, console="read",
                 keep_input_open=False, prepare=None, delay=0.3):
        self.name, self.scene, self.args = name, scene, args
        self.ready, self.check, self.console = ready, check, console
        self.keep_input_open, self.prepare, self.delay = keep_input_open, prepare, delay


def rows_written(width, rows):
    """A picture's rows are being written: its rows file holds at least `rows` of them."""
    size = 18 + 3 * width * rows

    def ready(folder, output):
        sizes = []
        for name in temporaries(folder):
            try:
                sizes.append(os.path.getsize(os.path.join(folder, name)))
            except FileNotFoundError:
                pass
        return any(found >= size for found in sizes)
    return ready


def check_png_partial(width, height):
    """The previous picture is untouched; the rows written are kept as a TGA."""
    def check(folder, out):
        problems = []
        with open(os.path.join(folder, "shot.png"), "rb") as f:
            if f.read() != PREVIOUS:
                problems.append("the previous picture was changed")
        partial = os.path.join(folder, "shot.png.partial")
        if not os.path.isfile(partial):
            return problems + [f"no partial picture; folder holds {sorted(os.listdir(folder))}"]
        with open(partial, "rb") as f:
            header = f.read(18)
        rows = struct.unpack("<H", header[14:16])[0]
        if not 0 < rows < height or os.path.getsize(partial) != 18 + 3 * width * rows:
            problems.append(f"partial picture of {rows} rows")
        if f"Partial picture: {rows} of {height} scanlines kept in shot.png.partial".encode() \
                not in out:
            problems.append(f"output ends {out[-200:]!r}")
        if temporaries(folder):
            problems.append(f"temporary files left: {sorted(os.listdir(folder))}")
        return problems
    return check


def check_untouched(folder, out):
    left = sorted(os.listdir(folder))
    return [] if not temporaries(folder) else [f"temporary files left: {left}"]


PNG_SIZE = (200, 4000)
# A mirror sphere around a glass one, at a zero threshold: rows slow enough to be caught.
MIRRORS = HEAD + b"""SPHERE ( POS (0 0 0) RADIUS 20 MIRROR (1 1 1) )
SPHERE ( POS (-1 0 0) RADIUS 1 MIRROR (0.9 0.9 0.9) TRANS (0.9 0.9 0.9) INDEX 1.5 )
"""
CASES = [
    Case("waiting for the scene", HEAD, keep_input_open=True,
         ready=banner_printed, check=check_untouched),
    Case("a FIFO without a reader", HEAD + SKY + b"DEFAULT ( X_RES 8 Y_RES 6 )\n" + BALL,
         args=("--output", "fifo.tga"), prepare=lambda folder: os.mkfifo(
             os.path.join(folder, "fifo.tga")),
         ready=banner_printed, check=check_untouched),
    Case("a console nobody reads", HEAD + SKY + b"DEFAULT ( X_RES 1 Y_RES 30000 )\n" + BALL,
         console="stalled", ready=lambda folder, output: bool(temporaries(folder))),
    # Its rows are encoded as they come, and kept as a TGA for the partial picture.
    Case("writing a PNG", MIRRORS + b"DEFAULT ( THRESHOLD 0 X_RES %d Y_RES %d )\n" % PNG_SIZE,
         args=("--output", "shot.png"),
         prepare=lambda folder: open(os.path.join(folder, "shot.png"), "wb").write(PREVIOUS),
         ready=rows_written(PNG_SIZE[0], 20), check=check_png_partial(*PNG_SIZE), delay=0.05),
    Case("deep inside one pixel", concentric_spheres(100000),
         ready=lambda folder, output: bool(temporaries(folder))),
    # The picture's file is opened just before the index is built.
    Case("building the cast index", scattered_spheres(1000000),
         ready=lambda folder, output: bool(temporaries(folder)), delay=0.1),
]


def stop(case, sig):
    """Runs the case, stops it with `sig`; returns (seconds to exit, status, output, folder)."""
    folder = tempfile.mkdtemp()
    if case.prepare:
        case.prepare(folder)
    stdout = subprocess.PIPE if case.console == "read" else None
    if case.console == "stalled":
        read_end, stdout = os.pipe()
    proc = subprocess.Popen([BINARY, *case.args], stdin=subprocess.PIPE, stdout=stdout,
                            stderr=subprocess.DEVNULL, cwd=folder, env=ENV, bufsize=0)
    if case.console == "stalled":
        os.close(stdout)
    proc.stdin.write(case.scene)
    if not case.keep_input_open:
        proc.stdin.close()
    output = bytearray()

    def read_console():
        while chunk := os.read(proc.stdout.fileno(), 65536):
            output.extend(chunk)
    if case.console == "read":
        reader = threading.Thread(target=read_console)
        reader.start()
    wait_until(lambda: case.ready(folder, output), proc)
    # Long enough to be blocked in the call the case is about.
    time.sleep(case.delay)
    # A blocking wait, timed where it returns: a wait with a timeout polls, in steps of up to
    # 50 ms, which would be measured too.
    ended = []
    waiter = threading.Thread(target=lambda: ended.append((proc.wait(), time.monotonic())))
    sent = time.monotonic()
    proc.send_signal(sig)
    waiter.start()
    waiter.join(60)
    if ended:
        status, latency = ended[0][0], ended[0][1] - sent
    else:
        proc.kill()
        waiter.join()
        status, latency = ended[0][0], float("inf")
    if case.console == "read":
        reader.join()
    else:
        os.close(read_end)
    if case.keep_input_open:
        try:
            proc.stdin.close()
        except BrokenPipeError:
            pass
    return latency, status, bytes(output), folder


failures = []
worst = 0.0
for case in CASES:
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        name = f"{case.name}, {signal.Signals(sig).name}"
        latency, status, out, folder = stop(case, sig)
        worst = max(worst, latency)
        if REPORT:
            print(f"{name}: {latency * 1000:.0f} ms")
        if latency > BOUND:
            failures.append(f"{name}: the process ended {latency:.1f} s after the signal")
        if status != 128 + sig:
            failures.append(f"{name}: exit status {status}, expected {128 + sig}")
        if case.console == "read" and \
                f"\nInterrupted by {signal.Signals(sig).name}.\n".encode() not in out:
            failures.append(f"{name}: output ends {out[-200:]!r}")
        if case.check:
            failures += [f"{name}: {problem}" for problem in case.check(folder, out)]

if REPORT:
    print(f"worst: {worst * 1000:.0f} ms")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("every stop signal ended the run in time")
