#!/usr/bin/env python3
"""The benchmark scenes in both languages are generated where the benchmark runs, not kept in
the repository: the generators must still write exactly the scenes the benchmark figures were
measured on. Regenerates them and compares each file with the hash recorded here.

Usage: pov_scenes_test.py <path to bench/pov/generate.py>
"""
import hashlib
import os
import subprocess
import sys
import tempfile

EXPECTED = {
    "grouped.pov": "532df8012a2ce24ee3068df2971660562d7e64da028935ec00124db5a820b7d3",
    "grouped.scn": "5fefb5a9067fdc20474bef1b1204b134f142cfcca9aab382c5e41f90f7109680",
    "spheres.pov": "e53b5116d7f82a47483a05d7c3bca4871b2ca818b44581796cc01600478b7a26",
    "spheres.scn": "a23121cb60e0a18d3df3bb0c4b19542d4a088c76ef08c074490177738c0b2616",
    "triangles.pov": "a88fab5fd9fce7b530c8fb3590ea5e98e1762eb6a58d509e1e9e2382992c736e",
    "triangles.scn": "b1fdd4ff36535d1a6a336eb7c075951d174d5752af918e055a9329bdb79d25b5",
}

with tempfile.TemporaryDirectory() as folder:
    subprocess.run([sys.executable, sys.argv[1], folder], check=True)
    found = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            found[name] = hashlib.sha256(f.read()).hexdigest()

wrong = [f"{name}: {found.get(name, 'missing')}" for name in EXPECTED
         if found.get(name) != EXPECTED[name]]
extra = sorted(set(found) - set(EXPECTED))
if wrong or extra:
    print("the generators no longer write the benchmark scenes:")
    print("\n".join(wrong + [f"{name}: not expected" for name in extra]))
    sys.exit(1)
print("the generators write the benchmark scenes byte for byte")
