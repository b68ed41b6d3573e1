#!/usr/bin/env python3
"""Writes the benchmark scenes in both languages (spheres, grouped, triangles: .scn and .pov)
into a folder, by the generators beside this file; bench/run.sh runs it where it benchmarks.

Usage: generate.py <folder>
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_grouped  # noqa: E402
import gen_spheres  # noqa: E402
import gen_triangles  # noqa: E402

if __name__ == "__main__":
    # An option is never a folder: "--help" asks for this text.
    if len(sys.argv) != 2 or sys.argv[1].startswith("-"):
        sys.exit(__doc__)
    os.makedirs(sys.argv[1], exist_ok=True)
    for generator in (gen_spheres, gen_grouped, gen_triangles):
        generator.build().write(sys.argv[1])
