#!/usr/bin/env python3
"""cmake --install puts the program, its manual page and the example scenes where
GNUInstallDirs says; the manual page lists exactly the options --help lists, and man reads it.

Usage: install_test.py <cmake> <build folder>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

CMAKE, BUILD = sys.argv[1], sys.argv[2]
failures = []

with tempfile.TemporaryDirectory() as prefix:
    subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)
    program = os.path.join(prefix, "bin", "vantrel")
    manual = os.path.join(prefix, "share", "man", "man1", "vantrel.1")
    example = os.path.join(prefix, "share", "vantrel", "examples", "showcase.scn")
    for path in (program, manual, example):
        if not os.path.isfile(path):
            failures.append(f"not installed: {os.path.relpath(path, prefix)}")
    if not failures:
        help_text = subprocess.run([program, "--help"], capture_output=True, text=True).stdout
        in_help = sorted(set(re.findall(r"^  (-{1,2}[a-z]+)", help_text, re.M)))
        with open(manual) as f:
            page = f.read()
        # Each option is a tagged paragraph: ".TP" then ".B" or ".BI" and its name.
        in_manual = sorted(set(
            name.replace("\\-", "-")
            for name in re.findall(r"^\.TP\n\.BI? ((?:\\-)+[a-z]+)", page, re.M)))
        if in_help != in_manual:
            failures.append(f"--help lists {in_help}, the manual page {in_manual}")
        if shutil.which("man"):
            shown = subprocess.run(["man", "-l", manual], capture_output=True, text=True,
                                   env=dict(os.environ, MANWIDTH="80", MANPAGER="cat",
                                            PAGER="cat"))
            if shown.returncode != 0 or "NAME" not in shown.stdout or shown.stderr.strip():
                failures.append(f"man -l: status {shown.returncode}, {shown.stderr[:300]!r}")
            for option in in_help:
                if option not in shown.stdout.replace("\u2010", "-"):
                    failures.append(f"man -l does not show {option}")
        else:
            print("man is not installed: the page's rendering is not checked")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("installed: the program, its manual page and the examples")
