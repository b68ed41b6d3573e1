#!/usr/bin/env python3
"""Hostile and broken inputs run against the built program.

Every case states its exact outcome: the exit status and the diagnostic that ends the output,
or a complete image of the expected size. Whatever the input, the program must either render or
stop with its own diagnostic and status 1: never a signal, a sanitizer report or a hang.

Usage: hostile_inputs.py <path to vantrel>
"""
import os
import re
import subprocess
import sys
import tempfile
import time

BINARY = os.path.abspath(sys.argv[1])
TIMEOUT = 300
ENV = dict(os.environ, ASAN_OPTIONS="exitcode=99:detect_leaks=1", UBSAN_OPTIONS="halt_on_error=1:exitcode=98")

failures = []

SMALL_SCENE = b"""FILE_NAME out.tga
DEFAULT ( X_RES 8 Y_RES 6 )
OBSERVER ( POS (0 0 -5) LOOKAT (0 0 0) )
LAMP ( POS (5 5 -5) RADIUS 1 DIST 10 )
SKY ( ZENITH (0 0 1) HORIZON (1 1 1) )
"""


def run(scene, args=(), cwd=None, prefix=(), stdin=None, timeout=TIMEOUT):
    """prefix: a command that starts the program (as its $0); stdin: a descriptor read instead of scene."""
    with tempfile.TemporaryDirectory() as tmp:
        workdir = cwd or tmp
        feed = {"input": scene} if stdin is None else {"stdin": stdin}
        proc = subprocess.run([*prefix, BINARY, *args], cwd=workdir, env=ENV,
                              capture_output=True, timeout=timeout, **feed)
        image = None
        path = os.path.join(workdir, "OUT.TGA")
        if os.path.isfile(path):
            with open(path, "rb") as f:
                image = f.read()
        return proc, image


def strip_added_lines(out):
    """The diagnostic without the lines added after it: a partial picture kept, a detail."""
    out = re.sub(r"(?<=\n)Partial picture: [^\n]*\n$", "", out)
    return re.sub(r"(?<=\n)  [^\n]*\n$", "", out)


def check(name, scene, args=(), code=None, error=None, size=None, cwd=None, prefix=(), stdin=None,
          picture=None, line=None):
    """code/error: expected fatal error code and message (one indented line may follow it);
    line: the input line it names; size: (width, height) of a complete image;
    picture: the exact bytes expected in the image."""
    try:
        proc, image = run(scene, args, cwd, prefix, stdin)
    except subprocess.TimeoutExpired:
        failures.append(f"{name}: no answer within {TIMEOUT} s")
        return
    out = proc.stdout.decode("latin-1")
    problems = []
    if proc.stderr:
        problems.append("stderr: " + proc.stderr.decode("latin-1")[:400])
    if code is not None:
        if proc.returncode != 1:
            problems.append(f"exit status {proc.returncode}, expected 1")
        expected = f"\nFatal error code {code}: {error}\n"
        if line is not None:
            expected = f"\nInput line number {line}\n" + expected
        if not strip_added_lines(out).endswith(expected):
            problems.append(f"output ends with {out[-120:]!r}, expected {expected!r}")
    if size is not None:
        if proc.returncode != 0:
            problems.append(f"exit status {proc.returncode}, expected 0; output ends {out[-200:]!r}")
        width, height = size
        if image is None or len(image) != 18 + 3 * width * height:
            problems.append(f"image of {None if image is None else len(image)} bytes, expected "
                            f"{18 + 3 * width * height}")
    if picture is not None and image != picture:
        problems.append("the image differs from that of a plain run")
    if problems:
        failures.append(f"{name}: " + "; ".join(problems))


def sphere_world(extra=b""):
    return SMALL_SCENE + extra + b"SPHERE ( POS (0 0 0) RADIUS 1 )\n"


# Binary garbage and empty input.
check("binary garbage", bytes(range(128, 256)) * 100, code=207, error="syntax error")
check("garbage with NUL bytes", b"\x00\x01\x02 \xff\xfe", code=207, error="syntax error")
check("empty input", b"", code=201, error="illegal object type")
check("only comments", b"{ nothing { nested } here", code=201, error="illegal object type")
check("Ctrl-Z ends the input", sphere_world() + b"\x1a GARBAGE", size=(8, 6))

# Standard descriptors closed or failing: the input reads as empty or fails with a diagnostic,
# and a console that cannot be written changes neither the picture nor the exit status.
folder = os.open("/", os.O_RDONLY)
check("a folder as standard input", sphere_world(), stdin=folder, code=806, error="file error")
os.close(folder)
check("standard input closed", sphere_world(), prefix=("sh", "-c", 'exec "$0" "$@" <&-'),
      code=201, error="illegal object type")
_, plain_picture = run(sphere_world())
check("standard output closed", sphere_world(), prefix=("sh", "-c", 'exec "$0" "$@" >&-'),
      size=(8, 6), picture=plain_picture)
check("standard output on a full device", sphere_world(),
      prefix=("sh", "-c", 'exec "$0" "$@" >/dev/full'), size=(8, 6), picture=plain_picture)


def check_console_closed_early(name, scene, size):
    """The reader of the console leaves after 100 bytes, long before the progress lines end."""
    _, plain = run(scene)
    with tempfile.TemporaryDirectory() as tmp, tempfile.TemporaryFile() as errors:
        with open(os.path.join(tmp, "scene"), "wb") as f:
            f.write(scene)
        with open(os.path.join(tmp, "scene"), "rb") as scene_file:
            proc = subprocess.Popen([BINARY], stdin=scene_file, stdout=subprocess.PIPE,
                                    stderr=errors, cwd=tmp, env=ENV)
        proc.stdout.read(100)
        proc.stdout.close()
        try:
            status = proc.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            failures.append(f"{name}: no answer within {TIMEOUT} s")
            return
        errors.seek(0)
        problems = []
        if errors.read():
            problems.append("output on stderr")
        if status != 0:
            problems.append(f"exit status {status}, expected 0")
        path = os.path.join(tmp, "OUT.TGA")
        image = None
        if os.path.isfile(path):
            with open(path, "rb") as f:
                image = f.read()
        width, height = size
        if plain is None or len(plain) != 18 + 3 * width * height:
            problems.append("the plain run made no complete image")
        elif image != plain:
            problems.append(f"image of {None if image is None else len(image)} bytes differs "
                            f"from that of a plain run")
        if problems:
            failures.append(f"{name}: " + "; ".join(problems))


# 6000 progress lines are about 170 KB, more than a pipe holds, so writes meet the closed pipe.
check_console_closed_early("standard output a pipe closed early",
                           sphere_world(b"DEFAULT ( Y_RES 6000 )\n"), (8, 6000))

# Extreme numbers.
check("radius 1e38", sphere_world(b"SPHERE ( POS (0 0 50) RADIUS 1e38 )\n"), size=(8, 6))
check("negative zero radius", sphere_world(b"SPHERE ( POS (0 0 0) RADIUS -0 )\n"), size=(8, 6))
check("denormal numbers", sphere_world(b"SPHERE ( POS (1e-45 1e-45 0) RADIUS 1e-45 )\n"),
      size=(8, 6))
check("40 digits", sphere_world(b"SPHERE ( POS (0 0 0) RADIUS " + b"9" * 40 + b" )\n"),
      code=1507, error="illegal parameter")
check("1e39", sphere_world(b"FOC_LENGTH 1e39\n"), code=1507, error="illegal parameter")
check("INF is not a number", sphere_world(b"FOC_LENGTH INF\n"), size=(8, 6))

# Resolutions from the scene and the command line.
check("X_RES above 16 bits", sphere_world(b"DEFAULT ( X_RES 70000 )\n"), code=244,
      error="illegal parameter")
check("Y_RES 0 writes the header only", sphere_world(b"DEFAULT ( Y_RES 0 )\n"), size=(8, 0))
check("X_RES 0 writes the header only", sphere_world(b"DEFAULT ( X_RES 0 )\n"), size=(0, 6))
check("Y_RES 0 as a PNG", sphere_world(b"DEFAULT ( Y_RES 0 )\n"), ["--output", "out.png"],
      code=807, error="file error")
check("-xres 0", sphere_world(), ["-xres", "0"], code=4, error="parameter should be >= 0")
check("-yres 100000", sphere_world(), ["-yres", "100000"], code=6,
      error="parameter should be >= 0")
check("-xres huge", sphere_world(), ["-xres", "9" * 50], code=4,
      error="parameter should be >= 0")
check("wide image", sphere_world(), ["-xres", "5000", "-yres", "2"], size=(5000, 2))
check("DITHER above 16 bits", sphere_world(b"DEFAULT ( DITHER 99999 )\n"), code=245,
      error="illegal parameter")

# Structure. The stack a run takes does not grow with the nesting: the deepest scenes render
# within a stack of 256 KiB, the main thread's and every worker's (their size follows
# `ulimit -s`), with the cast index (pictures of 256 pixels and more) and without it. The
# innermost list holds a sphere and, in front of it, a smaller one that shadows it, so that
# primary, shadow and blocked shadow rays walk every level.
SMALL_STACK = ("sh", "-c", 'ulimit -s 256 && exec "$0" "$@"')
CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fuzz", "corpus")
INNERMOST = b"SPHERE ( POS (0 0 0) RADIUS 1 )\nSPHERE ( POS (0.5 0.5 -1.5) RADIUS 0.3 )\n"


def nested(groups):
    return SMALL_SCENE + b"BEGIN_BBOX\n" * groups + INNERMOST + b"END_BBOX\n" * groups


def seed(name):
    """The seed, writing the picture check() reads."""
    with open(os.path.join(CORPUS, name), "rb") as f:
        text = f.read()
    assert text.startswith(b"FILE_NAME f.tga\n"), name
    return text.replace(b"FILE_NAME f.tga", b"FILE_NAME out.tga", 1)


DEEPEST_COPY = (SMALL_SCENE + b"BEGIN_INSTANCES NAME D " + b"BEGIN_BBOX " * 998 + INNERMOST +
                b"END_BBOX " * 998 + b"END_INSTANCES BEGIN_BBOX INSTANCE_OF ( NAME D POS (0 0 0) "
                b"SCALE (1 1 1) ) END_BBOX\n")
for name, scene, args, outcome in [
    ("100,000 nested groups", nested(100000), [], dict(code=247, error="illegal parameter")),
    ("999 nested groups", nested(999), [], dict(size=(8, 6))),
    ("999 nested groups, indexed", nested(999), ["-xres", "16", "-yres", "16"],
     dict(size=(16, 16))),
    ("998 nested groups, indexed", nested(998), ["-xres", "64", "-yres", "48"],
     dict(size=(64, 48))),
    ("a copy up to the limit", DEEPEST_COPY, [], dict(size=(8, 6))),
    ("a copy up to the limit, indexed", DEEPEST_COPY, ["-xres", "16", "-yres", "16"],
     dict(size=(16, 16))),
    ("deep-groups seed", seed("deep-groups.scn"), [], dict(size=(640, 480))),
    ("deep-groups seed, not indexed", seed("deep-groups.scn"), ["-xres", "15", "-yres", "17"],
     dict(size=(15, 17))),
    ("instance-chain seed", seed("instance-chain.scn"), [], dict(size=(640, 480))),
]:
    check(name + " in a small stack", scene, args, prefix=SMALL_STACK, **outcome)
check("10 MB token", b"A" * (10 * 1024 * 1024), code=207, error="syntax error")
check("10 MB comment", sphere_world(b"{" + b"x" * (10 * 1024 * 1024) + b"}\n"), size=(8, 6))

# Names are found in constant time: 100,000 definitions, then as many uses in the order
# defined (each asks for the one a list walk meets last), read in seconds, not minutes.
def check_within(name, scene, seconds, size):
    start = time.monotonic()
    try:
        proc, image = run(scene, timeout=seconds)
    except subprocess.TimeoutExpired:
        failures.append(f"{name}: not done within {seconds} s")
        return
    complete = image is not None and len(image) == 18 + 3 * size[0] * size[1]
    if proc.returncode != 0 or proc.stderr or not complete:
        failures.append(f"{name}: status {proc.returncode}, output ends {proc.stdout[-200:]!r}, "
                        f"stderr {proc.stderr[:200]!r}")
    print(f"{name}: {time.monotonic() - start:.1f} s")


check_within("100,000 patterns, each used once", SMALL_SCENE + b"".join(
    b"PATTERN ( NAME P%d X_SIZE 1 Y_SIZE 1 CIRCLE ( RADIUS 0.5 ) )\n" % i for i in range(100000)) +
    b"".join(b"SPHERE ( POS (%d 0 9) RADIUS 0.1 PATTERN P%d )\n" % (i % 9, i) for i in range(100000)),
    20, (8, 6))
check_within("100,000 instance definitions, each copied once", SMALL_SCENE + b"BEGIN_INSTANCES\n" +
    b"".join(b"SPHERE ( POS (0 0 9) RADIUS 0.1 NAME D%d )\n" % i for i in range(100000)) +
    b"END_INSTANCES\n" +
    b"".join(b"INSTANCE_OF ( NAME D%d POS (%d 0 0) )\n" % (i, i % 9) for i in range(100000)),
    20, (8, 6))

# Degenerate geometry renders (NaN stays inside the arithmetic).
check("pattern with zero tile size", SMALL_SCENE +
      b"PATTERN ( NAME P X_SIZE 0 Y_SIZE 0 CIRCLE ( RADIUS 1 DIFF (1 0 0) ) )\n"
      b"PARALLELOGRAM ( POS (-5 -5 1) V1 (10 0 0) V2 (0 10 0) PATTERN P )\n", size=(8, 6))
check("parallel edges", sphere_world(b"PARALLELOGRAM ( POS (0 0 0) V1 (1 0 0) V2 (2 0 0) )\n"
                                     b"TRIANGLE ( POS (0 0 0) V1 (0 0 0) V2 (0 1 0) )\n"),
      size=(8, 6))
check("zero axes", sphere_world(b"RING ( POS (0 0 0) V1 (0 0 0) V2 (0 0 0) RAD_1 0 RAD_2 1 )\n"
                                b"QUADRATIC ( POS (0 0 0) A 1 B 1 C 1 D 1 DIR (0 0 0) )\n"),
      size=(8, 6))
check("zero radii", sphere_world(b"SPHERE ( POS (0 0 -1) RADIUS 0 )\n"
                                 b"RING ( POS (0 0 0) V1 (1 0 0) V2 (0 1 0) RAD_1 0 RAD_2 0 )\n"),
      size=(8, 6))
check("huge colours from a lamp on a surface", SMALL_SCENE +
      b"LAMP ( POS (0 0 -1) RADIUS 1 DIST 1e30 )\nSPHERE ( POS (0 0 0) RADIUS 1 )\n", size=(8, 6))
check("facing full mirrors, THRESHOLD 0", SMALL_SCENE +
      b"DEFAULT ( THRESHOLD 0 )\n"
      b"PARALLELOGRAM ( POS (-50 -50 2) V1 (100 0 0) V2 (0 100 0) MIRROR (1 1 1) )\n"
      b"PARALLELOGRAM ( POS (-50 -50 -8) V1 (100 0 0) V2 (0 100 0) MIRROR (1 1 1) )\n",
      size=(8, 6))
check("glass cube of facing mirrors", SMALL_SCENE +
      b"DEFAULT ( THRESHOLD 0 )\n"
      b"SPHERE ( POS (0 0 0) RADIUS 2 TRANS (1 1 1) MIRROR (1 1 1) INDEX 1.5 )\n", size=(8, 6))
check("INDEX 0 on a traced transparent surface", sphere_world(
    b"SPHERE ( POS (0 0 0) RADIUS 1.5 TRANS (1 1 1) INDEX 0 )\n"),
    code=603, error="an index of refraction is 0")
check("XMULT 0 with a pattern", SMALL_SCENE +
      b"PATTERN ( NAME P X_SIZE 1 Y_SIZE 1 CIRCLE ( RADIUS 1 ) )\n"
      b"SPHERE ( POS (0 0 0) RADIUS 2 PATTERN P XMULT 0 )\n",
      code=1002, error="a pattern multiplier is 0")
check("observer looking at itself", b"FILE_NAME out.tga\nOBSERVER ( POS (1 1 1) LOOKAT (1 1 1) )\n"
      b"SPHERE ( POS (0 0 0) RADIUS 1 )\n", code=2, error="illegal parameter")
check("UP along the view", b"FILE_NAME out.tga\nOBSERVER ( POS (0 0 -5) LOOKAT (0 0 0) UP (0 0 1) )\n"
      b"SPHERE ( POS (0 0 0) RADIUS 1 )\n", code=2, error="illegal parameter")

# Copies count towards the limits of the tree. Each block wraps a copy of the one before in 990
# more groups, so the second copy would nest 1983 lists deep.
deep = b"BEGIN_INSTANCES NAME L0 BEGIN_BBOX SPHERE ( POS (0 0 0) RADIUS 1 ) END_BBOX END_INSTANCES\n"
for k in range(20):
    deep += (b"BEGIN_INSTANCES NAME L%d " % (k + 1) + b"BEGIN_BBOX " * 990 +
             b"\nINSTANCE_OF ( NAME L%d POS (0 0 0) )\n" % k + b"END_BBOX " * 990 + b"END_INSTANCES\n")
check("copies nested past the limit", SMALL_SCENE + deep + b"INSTANCE_OF ( NAME L20 POS (0 0 0) )\n",
      code=247, error="illegal parameter", line=11)

# An instance bomb: each block copies the one before twice, 2^34 spheres in the end. Within a
# 256 MiB address space the first copy that would pass it is refused, with its line and size.
bomb = b"BEGIN_INSTANCES SPHERE ( POS (0 0 0) RADIUS 1 NAME S0 ) END_INSTANCES\n" + b"".join(
    b"BEGIN_INSTANCES NAME S%d BEGIN_BBOX\nINSTANCE_OF ( NAME S%d POS (0 0 0) )\n"
    b"INSTANCE_OF ( NAME S%d POS (1 0 0) )\nEND_BBOX END_INSTANCES\n" % (k, k - 1, k - 1)
    for k in range(1, 35)) + b"INSTANCE_OF ( NAME S34 POS (0 0 0) )\n" + SMALL_SCENE


def bomb_refusal(allowed):
    """Line and size of the first copy of the bomb that takes it past `allowed` records."""
    records, size = 1, 1  # S0
    for k in range(1, 35):
        records += 1  # the group of block k
        for line in (4 * k - 1, 4 * k):
            if records + size > allowed:
                return line, size
            records += size
        size = 2 * size + 1
    return None


proc, _ = run(bomb, prefix=("sh", "-c", 'ulimit -v 262144 && exec "$0" "$@"'))
if b"ulimit -v" in proc.stderr:
    print("instance bomb left out: AddressSanitizer does not run under an address-space limit")
else:
    out = proc.stdout.decode("latin-1")
    found = re.search(r"\nInput line number (\d+)\n\nFatal error code 803: malloc failure\n  INSTANCE_OF "
                      r"asked for (\d+) objects; the memory limit allows about (\d+) in all\n$", out)
    if proc.returncode != 1 or proc.stderr or not found or (
            (int(found[1]), int(found[2])) != bomb_refusal(int(found[3]))):
        failures.append(f"instance bomb: status {proc.returncode}, output ends {out[-200:]!r}, "
                        f"stderr {proc.stderr[:200]!r}")

# The output file.
check("no FILE_NAME", b"OBSERVER ( POS (0 0 -5) LOOKAT (0 0 0) )\nSPHERE ( POS (0 0 0) RADIUS 1 )\n",
      code=804, error="file error")
check("folder that does not exist",
      sphere_world().replace(b"FILE_NAME out.tga", b"FILE_NAME no_such_folder/out.tga"),
      code=804, error="file error")
check("FILE_NAME that is a folder", sphere_world().replace(b"FILE_NAME out.tga", b"FILE_NAME ."),
      code=804, error="file error")
with tempfile.TemporaryDirectory() as tmp:
    os.symlink("/dev/full", os.path.join(tmp, "OUT.TGA"))
    check("output on a full device", sphere_world(), code=805, error="file error", cwd=tmp)

# A scene cut off at every token: each prefix renders or stops with a diagnostic of its own.
FULL = (SMALL_SCENE + b"""PATTERN ( NAME P X_SIZE 1 Y_SIZE 1 RECTANGLE ( START_X 0 START_Y 0 END_X 0.5 END_Y 0.5 )
  CIRCLE ( RADIUS 0.2 ) POLYGON ( POINT (0 0) POINT (1 0) POINT (0 1) ) )
BEGIN_INSTANCES NAME G BEGIN_BBOX SPHERE ( POS (0 0 0) RADIUS 1 NAME S ) END_BBOX END_INSTANCES
BEGIN_BBOX
SPHERE ( POS (0 0 0) RADIUS 1 PATTERN P XMULT 2 YMULT 2 )
PARALLELOGRAM ( POS (-1 -1 1) V1 (2 0 0) V2 (0 2 0) REMOVE P )
TRIANGLE ( POS (-1 -1 1) V1 (2 0 0) V2 (0 2 0) MIRROR (0.5 0.5 0.5) )
RING ( POS (0 0 1) V1 (1 0 0) V2 (0 1 0) RAD_1 0.5 RAD_2 1 TRANS (0.5 0.5 0.5) INDEX 1.2 )
QUADRATIC ( POS (0 0 0) A 1 B 0 C 1 D 1 YMIN -1 YMAX 1 DIR (1 1 0) )
END_BBOX
INSTANCE_OF ( NAME G POS (1 1 1) SCALE (2 2 2) )
""")
tokens = [m.end() for m in re.finditer(rb"[^\s()]+|[()]", FULL)]
for cut in tokens:
    proc, _ = run(FULL[:cut])
    out = proc.stdout.decode("latin-1")
    ok = not proc.stderr and (
        (proc.returncode == 0 and out.endswith("\a\a")) or
        (proc.returncode == 1 and re.search(r"\nFatal error code -?\d+: [^\n]+\n$",
                                            strip_added_lines(out))))
    if not ok:
        failures.append(f"cut after byte {cut}: status {proc.returncode}, output ends "
                        f"{out[-120:]!r}, stderr {proc.stderr[:200]!r}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("all hostile inputs handled")
