#!/usr/bin/env python3
"""The object statements the reader knows (`kPrimitiveStatements` in
src/scene/primitive_reader.h) are the ones the language reference (docs/LANGUAGE.md: the
statement list and the objects table), the page's language table (web/src/language.js, kind
'object') and the fuzzer's dictionary (fuzz/scene.dict) name, so that a new kind cannot be
left out of one of them.

Fails naming the statement and the place that lacks it, or names one the reader does not know.
That each statement's kind has its row in the kind table is checked by the C++ tests."""
import pathlib
import re
import sys
import tempfile

# Object statements that are not a kind of their own.
NOT_A_KIND = {"INSTANCE_OF"}


def reader_statements(root):
    text = (root / "src/scene/primitive_reader.h").read_text(encoding="utf-8")
    table = re.search(r"kPrimitiveStatements\[\]\s*=\s*\{(.*?)\};", text, re.S)
    if table is None:
        return None
    return set(re.findall(r'\{\s*"([A-Z_0-9]+)"\s*,', table.group(1)))


def reference_statements(root):
    """The statement list's objects row and the objects table of docs/LANGUAGE.md."""
    text = (root / "docs/LANGUAGE.md").read_text(encoding="utf-8")
    row = re.search(r"^\| ((?:`[A-Z_0-9]+`, )*`[A-Z_0-9]+`) \| objects \(below\) \|$", text, re.M)
    listed = set(re.findall(r"`([A-Z_0-9]+)`", row.group(1))) if row else set()
    section = text[text.find("## Objects"):]
    section = section[:section.find("\n## ", 1)]
    table = set(re.findall(r"^\| `([A-Z_0-9]+)` \|", section, re.M))
    return listed - NOT_A_KIND, table - NOT_A_KIND


def page_statements(root):
    text = (root / "web/src/language.js").read_text(encoding="utf-8")
    return set(re.findall(r"name: '([A-Z_0-9]+)', kind: 'object'", text)) - NOT_A_KIND


def dictionary_words(root):
    text = (root / "fuzz/scene.dict").read_text(encoding="utf-8")
    return set(re.findall(r'^"([A-Z_0-9]+)"$', text, re.M))


def problems(root):
    reader = reader_statements(root)
    if not reader:
        return ["no kPrimitiveStatements table found in src/scene/primitive_reader.h"]
    listed, table = reference_statements(root)
    places = {
        "docs/LANGUAGE.md (statement list)": listed,
        "docs/LANGUAGE.md (objects table)": table,
        "web/src/language.js": page_statements(root),
    }
    found = []
    for place, names in places.items():
        for name in sorted(reader - names):
            found.append(f"{name} is missing from {place}")
        for name in sorted(names - reader):
            found.append(f"{name} is in {place} but the reader has no such statement")
    for name in sorted(reader - dictionary_words(root)):
        found.append(f"{name} is missing from fuzz/scene.dict")
    return found


def write_tree(root, statements, reference, page, dictionary):
    files = {
        "src/scene/primitive_reader.h": "inline constexpr PrimitiveStatement kPrimitiveStatements[] = {\n"
        + "".join(f'    {{"{s}", read_{s.lower()}}},\n' for s in statements) + "};\n",
        "docs/LANGUAGE.md": "| " + ", ".join(f"`{s}`" for s in reference + ["INSTANCE_OF"])
        + " | objects (below) |\n\n## Objects\n\n| Statement | Keys | Shape |\n|---|---|---|\n"
        + "".join(f"| `{s}` | keys | shape |\n" for s in reference) + "\n## Next\n",
        "web/src/language.js": "".join(f"  {{ name: '{s}', kind: 'object', surface: true }},\n"
                                       for s in page + ["INSTANCE_OF"]),
        "fuzz/scene.dict": "".join(f'"{s}"\n' for s in dictionary),
    }
    for name, text in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text, encoding="utf-8")


def self_test():
    """The checker must catch each drift on a tree made for it, and pass a clean one."""
    both = ["SPHERE", "CONE"]
    cases = {
        "clean": (both, both, both, both, []),
        "reference lacks": (both, ["SPHERE"], both, both,
                            ["CONE is missing from docs/LANGUAGE.md (statement list)",
                             "CONE is missing from docs/LANGUAGE.md (objects table)"]),
        "page lacks": (both, both, ["SPHERE"], both, ["CONE is missing from web/src/language.js"]),
        "page extra": (["SPHERE"], ["SPHERE"], both, both,
                       ["CONE is in web/src/language.js but the reader has no such statement"]),
        "dictionary lacks": (both, both, both, ["SPHERE"], ["CONE is missing from fuzz/scene.dict"]),
    }
    for case, (statements, reference, page, dictionary, expected) in cases.items():
        with tempfile.TemporaryDirectory() as tree:
            root = pathlib.Path(tree)
            write_tree(root, statements, reference, page, dictionary)
            found = problems(root)
            assert found == expected, (case, found)


def main():
    self_test()
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                        pathlib.Path(__file__).resolve().parent.parent)
    found = problems(root)
    for line in found:
        print(line)
    if found:
        return 1
    print(f"kinds: {len(reader_statements(root))} object statements, in the reference, the page's"
          " table and the fuzzer's dictionary")
    return 0


if __name__ == "__main__":
    sys.exit(main())
