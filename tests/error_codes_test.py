#!/usr/bin/env python3
"""Error codes live in one header per layer (`<layer>/error_codes.h`), so that one code has one
name and one value.

Fails, naming the file and line, when a `constexpr int k...Code = N` is defined outside an
error_codes.h, when one name has two values anywhere in src/, and when a name is defined twice."""
import pathlib
import re
import sys
import tempfile

DEFINITION = re.compile(
    r"\bconstexpr\s+(?:int|int32_t|std::int32_t)\s+(k\w*Code)\s*(?:=\s*|\{\s*)(-?\d+)")


def definitions(src):
    """(name, value, file relative to src, line) for every code constant."""
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        text = path.read_text(encoding="utf-8")
        for match in DEFINITION.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            found.append((match.group(1), int(match.group(2)), path.relative_to(src).as_posix(),
                          line))
    return found


def problems(src):
    found = []
    places = {}
    for name, value, where, line in definitions(src):
        if pathlib.PurePosixPath(where).name != "error_codes.h":
            found.append(f"{where}:{line}: {name} is defined outside an error_codes.h")
        places.setdefault(name, []).append((value, where, line))
    for name, defined in sorted(places.items()):
        values = sorted({value for value, _, _ in defined})
        where = ", ".join(f"{w}:{l}" for _, w, l in defined)
        if len(values) > 1:
            found.append(f"{name} has the values {values} ({where})")
        elif len(defined) > 1:
            found.append(f"{name} is defined {len(defined)} times ({where})")
    return found


def self_test():
    """The checker must catch each fault on a tree made for it, and pass a clean one."""
    cases = {
        "outside": {"geometry/sphere.cpp": "constexpr int kXCode = 1;\n"},
        "two values": {"base/error_codes.h": "inline constexpr int kXCode = 1;\n",
                       "scene/error_codes.h": "inline constexpr int kXCode = 2;\n"},
        "twice": {"base/error_codes.h": "inline constexpr int kXCode = 1;\n",
                  "scene/error_codes.h": "inline constexpr int kXCode = 1;\n"},
        "render outside": {"render/shading.cpp": "constexpr int kXCode = 1;\n"},
        "clean": {"base/error_codes.h": "inline constexpr int kXCode = 1;\n",
                  "scene/error_codes.h": "inline constexpr int kYCode = 1;\n",
                  "render/error_codes.h": "inline constexpr int kZCode = 1;\n"},
    }
    expected = {"outside": "outside an error_codes.h", "two values": "has the values",
                "twice": "defined 2 times", "render outside": "outside an error_codes.h"}
    for case, files in cases.items():
        with tempfile.TemporaryDirectory() as tree:
            root = pathlib.Path(tree)
            for name, text in files.items():
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text(text)
            found = problems(root)
            if case == "clean":
                assert not found, found
            else:
                assert len(found) == 1 and expected[case] in found[0], (case, found)


def main():
    self_test()
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                       pathlib.Path(__file__).resolve().parent.parent / "src")
    found = problems(src)
    for line in found:
        print(line)
    if found:
        return 1
    count = len(definitions(src))
    if count < 50:
        print(f"only {count} code constants found in {src}: is that the source tree?")
        return 1
    print(f"error codes: {count} constants, each name with one value and defined once")
    return 0


if __name__ == "__main__":
    sys.exit(main())
