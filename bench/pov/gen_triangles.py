#!/usr/bin/env python3
"""Writes triangles.scn and triangles.pov: a hilly height field of 32 x 32
cells, two triangles per cell (2,048 triangles), lit by one low lamp so
that the hills shadow each other.

The field is cut into 8 x 8 tiles of 4 x 4 cells, one BEGIN_BBOX group
per tile and one enclosing group per row of tiles, the way a scene author
would write it; POV-Ray gets the same nesting as unions of plain
triangles.

  gen_triangles.py          writes triangles.scn / triangles.pov
  gen_triangles.py --flat   writes triangles-flat.scn / triangles-flat.pov,
                            the same triangles as one flat list (no groups)
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenelib import Scene, Surface  # noqa: E402

CELLS = 32
TILE = 4
HALF = 8.0  # the field spans -HALF..HALF in x and z

# colour bands by mean height of a triangle: (upper limit, colour)
BANDS = [
    (0.9, (0.22, 0.42, 0.18)),
    (1.6, (0.40, 0.55, 0.22)),
    (2.3, (0.55, 0.45, 0.30)),
    (2.9, (0.60, 0.58, 0.55)),
    (99.0, (0.92, 0.92, 0.95)),
]


def height(x, z):
    return (1.7
            + 1.2 * math.sin(0.55 * x + 0.3) * math.cos(0.45 * z)
            + 0.45 * math.sin(1.1 * x - 0.8 * z)
            + 0.25 * math.cos(0.9 * z + 0.4 * x))


def band(h):
    for i, (limit, _colour) in enumerate(BANDS):
        if h < limit:
            return i
    return len(BANDS) - 1


def cell_triangles(i, j):
    step = 2 * HALF / CELLS
    x0, z0 = -HALF + i * step, -HALF + j * step
    x1, z1 = x0 + step, z0 + step
    p00 = (x0, height(x0, z0), z0)
    p10 = (x1, height(x1, z0), z0)
    p01 = (x0, height(x0, z1), z1)
    p11 = (x1, height(x1, z1), z1)
    for a, b, c in ((p00, p10, p11), (p00, p11, p01)):
        v1 = tuple(q - p for p, q in zip(a, b))
        v2 = tuple(q - p for p, q in zip(a, c))
        yield a, v1, v2, band((a[1] + b[1] + c[1]) / 3.0)


def build(flat=False):
    name = "triangles-flat" if flat else "triangles"
    s = Scene(name, "Triangles: a height field of %d triangles%s."
              % (2 * CELLS * CELLS, ", one flat list" if flat else ", grouped in tiles"))
    s.sky(zenith=(0.15, 0.30, 0.70), horizon=(0.85, 0.85, 0.90))
    s.observer(eye=(0, 8, -13), lookat=(0, 1.0, 0.5))
    s.comment("Lamp low on the -x side, so that the hills cast long shadows.")
    s.lamp(pos=(-14, 13, -7), colour=(1.0, 0.95, 0.85), dist=22)
    s.comment("Water: one parallelogram through the valleys.")
    s.parallelogram(pos=(-30, 0.7, -20), v1=(60, 0, 0), v2=(0, 0, 50),
                    surface=Surface(diff=(0.20, 0.35, 0.55)))
    surfaces = [Surface(diff=colour) for _limit, colour in BANDS]
    idents = ["Band%d" % k for k in range(len(BANDS))]
    for ident, surf in zip(idents, surfaces):
        s.declare(ident, surf)
    tiles = CELLS // TILE
    for tj in range(tiles):
        if not flat:
            s.begin_group("row of tiles %d" % (tj + 1))
        for ti in range(tiles):
            if not flat:
                s.begin_group("tile %d,%d" % (tj + 1, ti + 1), indent="  ")
            for j in range(tj * TILE, (tj + 1) * TILE):
                for i in range(ti * TILE, (ti + 1) * TILE):
                    for pos, v1, v2, k in cell_triangles(i, j):
                        s.triangle(pos, v1, v2, surfaces[k], ident=idents[k],
                                   indent="" if flat else "    ")
            if not flat:
                s.end_group(indent="  ")
        if not flat:
            s.end_group()
    return s


if __name__ == "__main__":
    build(flat="--flat" in sys.argv[1:]).write(os.path.dirname(os.path.abspath(__file__)))
