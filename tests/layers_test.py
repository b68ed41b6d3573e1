#!/usr/bin/env python3
"""The folders of src/ form layers: a file includes from its own folder or a lower one.

Fails, naming the include, when a folder includes a higher layer or a folder missing from the
list, and when the include graph between folders has a cycle (which the order alone implies,
but a cycle is the fault worth naming)."""
import pathlib
import re
import sys
import tempfile

# Lowest first. output/ needs only base/; render/ writes through it.
LAYERS = ["base", "geometry", "scene", "output", "render", "driver"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.MULTILINE)


def folder_graph(src):
    edges = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        folder = path.relative_to(src).parts[0]
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if target != folder:
                edges.setdefault(folder, {}).setdefault(target, path.relative_to(src))
    return edges


def find_cycle(edges):
    """A list of folders that lead back to the first, or None."""
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for nxt in sorted(edges.get(node, {})):
            if state.get(nxt) == "open":
                return trail[trail.index(nxt):] + [nxt] if nxt in trail else [node, nxt]
            if nxt not in state:
                found = visit(nxt, trail + [nxt])
                if found:
                    return found
        state[node] = "done"
        return None

    for start in sorted(edges):
        if start not in state:
            found = visit(start, [start])
            if found:
                return found
    return None


def problems(src):
    edges = folder_graph(src)
    found = []
    folders = {p.name for p in src.iterdir() if p.is_dir()}
    for folder in sorted(folders - set(LAYERS)):
        found.append(f"{folder}/ is in no layer; add it to LAYERS")
    for folder, targets in sorted(edges.items()):
        for target, where in sorted(targets.items()):
            if folder not in LAYERS or target not in LAYERS:
                continue
            if LAYERS.index(target) > LAYERS.index(folder):
                found.append(f"{where} includes {target}/, a higher layer than {folder}/")
    cycle = find_cycle(edges)
    if cycle:
        found.append("include cycle: " + " -> ".join(cycle))
    return found


def self_test():
    """The checker itself must catch a cycle and an upward include."""
    assert find_cycle({"a": {"b": "x"}, "b": {"a": "y"}}) is not None
    assert find_cycle({"a": {"b": "x"}, "b": {"c": "y"}}) is None
    with tempfile.TemporaryDirectory() as tree:
        root = pathlib.Path(tree)
        for folder, text in (("base", '#include "render/r.h"\n'), ("render", "")):
            (root / folder).mkdir()
            (root / folder / "x.h").write_text(text)
        assert any("higher layer" in line for line in problems(root))


def main():
    self_test()
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                       pathlib.Path(__file__).resolve().parent.parent / "src")
    found = problems(src)
    for line in found:
        print(line)
    if found:
        return 1
    print(f"layers: {' < '.join(LAYERS)}; no folder includes a higher one")
    return 0


if __name__ == "__main__":
    sys.exit(main())
