#!/usr/bin/env python3
"""What a run leaves on disk, run against the built program.

A picture the user already has survives every failed run: trace errors, a write that fails,
and SIGINT, SIGTERM or SIGHUP in the middle of the trace. The finished scanlines are kept as
a valid shorter TGA beside the target, and no temporary file is left behind.

Usage: picture_safety.py <path to vantrel>
"""
import os
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

BINARY = os.path.abspath(sys.argv[1])
ENV = dict(os.environ, ASAN_OPTIONS="exitcode=99:detect_leaks=1",
           UBSAN_OPTIONS="halt_on_error=1:exitcode=98")
PREVIOUS = b"the picture the user already had"

failures = []

HEAD = b"""FILE_NAME out.tga
OBSERVER ( POS (0 0 -5) LOOKAT (0 0 0) )
LAMP ( POS (0 3 -3) RADIUS 1 DIST 10 )
"""
SPHERE = b"SPHERE ( POS (0 0 0) RADIUS 1 )\n"
# Mirrors and glass at a zero threshold: slow enough to be caught mid-trace.
SLOW = HEAD + b"""DEFAULT ( THRESHOLD 0 X_RES 40 Y_RES 4000 )
SPHERE ( POS (0 0 0) RADIUS 20 MIRROR (1 1 1) )
SPHERE ( POS (-1 0 0) RADIUS 1 MIRROR (0.9 0.9 0.9) TRANS (0.9 0.9 0.9) INDEX 1.5 )
"""


def tga_height(data):
    return struct.unpack("<H", data[14:16])[0]


def expect(name, condition, detail):
    if not condition:
        failures.append(f"{name}: {detail}")


def check_partial(name, folder, width, out, status, expected_status):
    """The target is untouched, the partial picture valid, nothing else left in the folder."""
    expect(name, status == expected_status, f"exit status {status}, expected {expected_status}")
    with open(os.path.join(folder, "OUT.TGA"), "rb") as f:
        expect(name, f.read() == PREVIOUS, "the previous picture was changed")
    partial_path = os.path.join(folder, "OUT.TGA.partial")
    if not os.path.isfile(partial_path):
        failures.append(f"{name}: no partial picture; output ends {out[-200:]!r}")
        return
    with open(partial_path, "rb") as f:
        partial = f.read()
    rows = tga_height(partial)
    expect(name, len(partial) == 18 + 3 * width * rows,
           f"partial picture of {len(partial)} bytes for {rows} rows")
    expect(name, f"Partial picture: {rows} of ".encode() in out and
           b"scanlines kept in OUT.TGA.partial\n" in out, f"output ends {out[-200:]!r}")
    left = sorted(os.listdir(folder))
    expect(name, left == ["OUT.TGA", "OUT.TGA.partial"], f"folder holds {left}")


def fresh_folder():
    folder = tempfile.mkdtemp()
    with open(os.path.join(folder, "OUT.TGA"), "wb") as f:
        f.write(PREVIOUS)
    return folder


def run(scene, folder, preexec=None, args=()):
    proc = subprocess.run([BINARY, *args], input=scene, cwd=folder, env=ENV, capture_output=True,
                          timeout=300, preexec_fn=preexec)
    if proc.stderr:
        failures.append(f"stderr: {proc.stderr[:300]!r}")
    return proc


# A complete run replaces the picture and leaves nothing else.
folder = fresh_folder()
proc = run(HEAD + b"DEFAULT ( X_RES 8 Y_RES 6 )\n" + SPHERE, folder)
with open(os.path.join(folder, "OUT.TGA"), "rb") as f:
    expect("complete run", len(f.read()) == 18 + 3 * 8 * 6, "picture not replaced")
expect("complete run", os.listdir(folder) == ["OUT.TGA"], f"folder holds {os.listdir(folder)}")

# A link to the picture stays a link; the file it points to is replaced.
os.rename(os.path.join(folder, "OUT.TGA"), os.path.join(folder, "real.tga"))
os.symlink("real.tga", os.path.join(folder, "OUT.TGA"))
proc = run(HEAD + b"DEFAULT ( X_RES 3 Y_RES 2 )\n" + SPHERE, folder)
expect("link", os.path.islink(os.path.join(folder, "OUT.TGA")), "the link was replaced")
expect("link", os.path.getsize(os.path.join(folder, "real.tga")) == 18 + 3 * 3 * 2,
       "the linked file was not replaced")

# Errors of the trace keep the finished rows.
for name, extra, code in [
    ("index 0", b"SPHERE ( POS (0 -0.5 0) RADIUS 1.5 TRANS (1 1 1) INDEX 0 )\n", 603),
    ("multiplier 0", b"PATTERN ( NAME P X_SIZE 1 Y_SIZE 1 CIRCLE ( RADIUS 1 ) )\n"
                     b"SPHERE ( POS (0 -0.5 0) RADIUS 1.5 PATTERN P XMULT 0 )\n", 1002),
]:
    folder = fresh_folder()
    proc = run(HEAD + b"DEFAULT ( X_RES 8 Y_RES 6 )\n" + extra, folder)
    expect(name, f"\nFatal error code {code}: ".encode() in proc.stdout, "no diagnostic")
    check_partial(name, folder, 8, proc.stdout, proc.returncode, 1)

# A PNG is made only from a complete picture; a failed one keeps its rows as a TGA.
folder = fresh_folder()
os.rename(os.path.join(folder, "OUT.TGA"), os.path.join(folder, "shot.png"))
proc = run(HEAD + b"DEFAULT ( X_RES 8 Y_RES 6 )\n"
           b"SPHERE ( POS (0 -0.5 0) RADIUS 1.5 TRANS (1 1 1) INDEX 0 )\n", folder,
           args=("--output", "shot.png"))
with open(os.path.join(folder, "shot.png"), "rb") as f:
    expect("PNG after a failure", f.read() == PREVIOUS, "the previous picture was changed")
partial = os.path.join(folder, "shot.png.partial")
expect("PNG after a failure", os.path.isfile(partial) and
       os.path.getsize(partial) == 18 + 3 * 8 * tga_height(open(partial, "rb").read()),
       f"no TGA partial picture; folder holds {sorted(os.listdir(folder))}")
proc = run(HEAD + b"DEFAULT ( X_RES 8 Y_RES 6 )\n" + SPHERE, folder, args=("--output", "shot.png"))
with open(os.path.join(folder, "shot.png"), "rb") as f:
    expect("PNG", f.read(8) == b"\x89PNG\r\n\x1a\n", "no PNG written")

# A write that fails (here at the file size limit) stops the run at once with 805.
folder = fresh_folder()
limit = 18 + 3 * 100 * 10 + 50  # ten rows and a bit


def small_files():
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))


start = time.monotonic()
proc = run(HEAD + b"DEFAULT ( X_RES 100 Y_RES 2000 )\n" + SPHERE, folder, small_files)
expect("file size limit", b"\nFatal error code 805: file error\n" in proc.stdout,
       f"output ends {proc.stdout[-200:]!r}")
expect("file size limit", proc.stdout.count(b"Now Tracing Scanline") < 100,
       "the trace went on after the failed write")
check_partial("file size limit", folder, 100, proc.stdout, proc.returncode, 1)
# Rows are written a few at a time: the partial picture still holds every row the file took
# whole before the write failed.
expect("file size limit", b"Partial picture: 10 of 2000 scanlines" in proc.stdout,
       f"output ends {proc.stdout[-200:]!r}")

# Signals stop the trace at the next scanline and keep what is finished.
for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    name = signal.Signals(sig).name
    folder = fresh_folder()
    child = subprocess.Popen([BINARY], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, cwd=folder, env=ENV)
    child.stdin.write(SLOW)
    child.stdin.close()
    child.stdin = None
    # The trace has begun once the picture's temporary file exists (the handlers come first).
    deadline = time.monotonic() + 120
    while (time.monotonic() < deadline and child.poll() is None and
           not any(name.startswith(".OUT.TGA.tmp") for name in os.listdir(folder))):
        time.sleep(0.01)
    time.sleep(0.2)
    child.send_signal(sig)
    try:
        out, err = child.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        child.kill()
        failures.append(f"{name}: the run did not stop")
        continue
    expect(name, not err, f"stderr {err[:300]!r}")
    expect(name, f"\nInterrupted by {name}.\n".encode() in out, f"output ends {out[-200:]!r}")
    check_partial(name, folder, 40, out, child.returncode, 128 + sig)


# ---- Folders that refuse what a rename needs ----
# Root ignores folder permissions and the sticky bit, so those cases run as an unprivileged
# user: the binary is copied where that user may run it.
PRIVILEGED = os.geteuid() == 0
NOBODY = 65534
if PRIVILEGED:
    binary_folder = tempfile.mkdtemp()
    os.chmod(binary_folder, 0o755)
    UNPRIVILEGED_BINARY = os.path.join(binary_folder, "vantrel")
    shutil.copy(BINARY, UNPRIVILEGED_BINARY)
    AS_USER = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
else:
    UNPRIVILEGED_BINARY, AS_USER = BINARY, []


def user_folder(mode):
    """A folder of the user the cases run as, with the picture they already had."""
    folder = tempfile.mkdtemp()
    target = os.path.join(folder, "OUT.TGA")
    with open(target, "wb") as f:
        f.write(PREVIOUS)
    os.chmod(target, 0o666)
    if PRIVILEGED:
        os.chown(folder, NOBODY, NOBODY)
        os.chown(target, NOBODY, NOBODY)
    os.chmod(folder, mode)
    return folder


def run_as_user(scene, folder, temporary, args=()):
    env = dict(ENV, TMPDIR=temporary)
    return subprocess.Popen([*AS_USER, UNPRIVILEGED_BINARY, *args], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=folder, env=env)


def temporary_folder():
    folder = tempfile.mkdtemp()
    os.chmod(folder, 0o777)
    return folder


def picture_of(path):
    with open(path, "rb") as f:
        return f.read()


SMALL = HEAD + b"DEFAULT ( X_RES 8 Y_RES 6 )\n" + SPHERE
SMALL_SIZE = 18 + 3 * 8 * 6


def unprivileged_runs():
    """Whether the user the cases run as can reach a folder of the temporary folder by its path
    (a root folder of mode 0700, as in some build chroots, leaves them nothing to test)."""
    folder = temporary_folder()
    probe = os.path.join(folder, "probe.tga")
    child = run_as_user(SMALL, folder, folder, args=("--output", probe))
    child.communicate(SMALL, timeout=300)
    return child.returncode == 0 and os.path.isfile(probe)


if not unprivileged_runs():
    print("an unprivileged user cannot reach the temporary folder here: the cases of folder "
          "permissions are left out")
else:
    # A folder the user cannot write, a target they can: the picture is made in the temporary
    # folder and copied in once complete; a stop before that leaves the target as it was and keeps
    # the rows in the temporary folder.
    folder, temporary = user_folder(0o555), temporary_folder()
    child = run_as_user(SMALL, folder, temporary)
    out, err = child.communicate(SMALL, timeout=300)
    expect("folder not writable", child.returncode == 0 and not err,
           f"status {child.returncode}, output ends {out[-200:]!r} {err[:200]!r}")
    expect("folder not writable", len(picture_of(os.path.join(folder, "OUT.TGA"))) == SMALL_SIZE,
           "the picture was not put in place")
    expect("folder not writable", os.listdir(temporary) == [], f"left {os.listdir(temporary)}")

    folder, temporary = user_folder(0o555), temporary_folder()
    child = run_as_user(SLOW, folder, temporary)
    child.stdin.write(SLOW)
    child.stdin.close()
    child.stdin = None
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and child.poll() is None and not os.listdir(temporary):
        time.sleep(0.01)
    time.sleep(0.2)
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=60)
    partial = os.path.join(temporary, "OUT.TGA.partial")
    expect("folder not writable, SIGINT", child.returncode == 130, f"status {child.returncode}")
    expect("folder not writable, SIGINT", picture_of(os.path.join(folder, "OUT.TGA")) == PREVIOUS,
           "the previous picture was changed")
    expect("folder not writable, SIGINT", os.listdir(temporary) == ["OUT.TGA.partial"] and
           f"scanlines kept in {partial}\n".encode() in out,
           f"temporary folder holds {os.listdir(temporary)}; output ends {out[-200:]!r}")
    if os.path.isfile(partial):
        rows = tga_height(picture_of(partial))
        expect("folder not writable, SIGINT", len(picture_of(partial)) == 18 + 3 * 40 * rows,
               "the partial picture is not a whole TGA")

    # A sticky folder (like /tmp) refuses to rename over another user's file, even one the user
    # may write: the complete picture is copied into it, and is never called partial.
    if PRIVILEGED:
        folder, temporary = user_folder(0o1777), temporary_folder()
        os.chown(folder, 0, 0)
        os.chown(os.path.join(folder, "OUT.TGA"), NOBODY - 1, NOBODY - 1)
        child = run_as_user(SMALL, folder, temporary)
        out, err = child.communicate(SMALL, timeout=300)
        expect("sticky folder", child.returncode == 0 and b"Partial picture" not in out,
               f"status {child.returncode}, output ends {out[-200:]!r}")
        expect("sticky folder", len(picture_of(os.path.join(folder, "OUT.TGA"))) == SMALL_SIZE,
               "the picture was not put in place")
        expect("sticky folder", sorted(os.listdir(folder)) == ["OUT.TGA"] and
               os.listdir(temporary) == [], f"left {os.listdir(folder)} {os.listdir(temporary)}")

        # ... and when the target cannot be written either by the time the picture is complete,
        # the complete picture is kept under another name, and the console says where.
        folder, temporary = user_folder(0o1777), temporary_folder()
        os.chown(folder, 0, 0)
        os.chown(os.path.join(folder, "OUT.TGA"), NOBODY - 1, NOBODY - 1)
        medium = SLOW.replace(b"Y_RES 4000", b"Y_RES 1000")
        child = run_as_user(medium, folder, temporary)
        child.stdin.write(medium)
        child.stdin.close()
        child.stdin = None
        deadline = time.monotonic() + 120
        while (time.monotonic() < deadline and child.poll() is None and
               not any(".tmp-" in name for name in os.listdir(folder))):
            time.sleep(0.01)
        os.chmod(os.path.join(folder, "OUT.TGA"), 0o444)
        out, err = child.communicate(timeout=300)
        kept = os.path.join(folder, "OUT.TGA.complete")
        expect("sticky folder, target read-only", child.returncode == 1 and
               b"\nFatal error code 805: file error\n" in out and
               b"\nThe whole picture is kept in OUT.TGA.complete\n" in out and
               b"Partial picture" not in out, f"status {child.returncode}, output ends {out[-300:]!r}")
        expect("sticky folder, target read-only",
               picture_of(os.path.join(folder, "OUT.TGA")) == PREVIOUS and os.path.isfile(kept) and
               len(picture_of(kept)) == 18 + 3 * 40 * 1000, f"folder holds {sorted(os.listdir(folder))}")

# ---- Names ----
# A target name at the system's limit: its temporary file's and its partial picture's names
# are shortened, keeping what ends them, so the picture is still staged and its rows kept.
folder = tempfile.mkdtemp()
long_name = "a" * 251 + ".tga"
with open(os.path.join(folder, long_name), "wb") as f:
    f.write(PREVIOUS)
proc = run(HEAD + b"DEFAULT ( X_RES 8 Y_RES 6 )\n"
           b"SPHERE ( POS (0 -0.5 0) RADIUS 1.5 TRANS (1 1 1) INDEX 0 )\n", folder,
           args=("--output", long_name))
kept = [name for name in os.listdir(folder) if name != long_name]
expect("long name", picture_of(os.path.join(folder, long_name)) == PREVIOUS,
       "the previous picture was changed")
expect("long name", len(kept) == 1 and kept[0].endswith(".tga.partial") and len(kept[0]) == 255
       and f"scanlines kept in {kept[0]}\n".encode() in proc.stdout,
       f"folder holds {kept}; output ends {proc.stdout[-120:]!r}")

# Temporary files of runs that died (SIGKILL) are removed by the next run for the same target:
# only this host's, and only when their process is gone.
host = "".join(c if c.isalnum() or c in ".-" else "_" for c in socket.gethostname()[:64])
gone = subprocess.Popen(["true"])
gone.wait()
folder = fresh_folder()
stale = f".OUT.TGA.tmp-{host}-{gone.pid}-0"
living = f".OUT.TGA.tmp-{host}-{os.getpid()}-0"
foreign = f".OUT.TGA.tmp-elsewhere.example-{gone.pid}-0"
unrelated = f".OTHER.TGA.tmp-{host}-{gone.pid}-0"
for name in (stale, living, foreign, unrelated):
    open(os.path.join(folder, name), "wb").close()
run(SMALL, folder)
expect("stale temporary files", sorted(os.listdir(folder)) ==
       sorted(["OUT.TGA", living, foreign, unrelated]), f"folder holds {os.listdir(folder)}")

# ... as a run really killed leaves them.
folder = fresh_folder()
child = subprocess.Popen([BINARY], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, cwd=folder, env=ENV)
child.stdin.write(SLOW)
child.stdin.close()
deadline = time.monotonic() + 120
while time.monotonic() < deadline and child.poll() is None and len(os.listdir(folder)) < 2:
    time.sleep(0.01)
child.kill()
child.wait()
left = sorted(os.listdir(folder))
run(SMALL, folder)
expect("after SIGKILL", len(left) == 2 and sorted(os.listdir(folder)) == ["OUT.TGA"],
       f"the killed run left {left}; after the next run the folder holds {os.listdir(folder)}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("every failed run kept the previous picture and its finished rows")
