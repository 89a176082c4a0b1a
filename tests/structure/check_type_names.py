#!/usr/bin/python3
"""Fails when two classes, structs or enums of one name are defined in one namespace.

usage: check_type_names.py <src dir>

Two such definitions in different files break the one-definition rule: once
the subsystems are shared libraries, the dynamic linker binds every user of
the name to whichever constructor, vtable or type information it meets first,
and a caller of the other layout writes past its object. Types inside an
anonymous namespace, and types nested in another, are private and not looked at.
"""
import pathlib
import re
import sys

kDefinition = re.compile(r"^(?:struct|class|enum class|enum struct|enum)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)\b(?!::)(?!.*;\s*$)")
kNamespaceOpen = re.compile(r"^(?:inline\s+)?namespace\s*([A-Za-z_][\w:]*)?\s*\{")
kNamespaceClose = re.compile(r"^\}\s*//\s*namespace")


def Definitions(path):
    """Yields (namespace, type name, line number) of the file's namespace-level types."""
    stack = []
    for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        opened = kNamespaceOpen.match(line)
        if opened:
            stack.extend((opened.group(1) or "<anonymous>").split("::"))
            continue
        if kNamespaceClose.match(line):
            if stack:
                stack.pop()
            continue
        defined = kDefinition.match(line)
        if defined and "<anonymous>" not in stack:
            yield "::".join(stack), defined.group(1), number


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    src_dir = pathlib.Path(argv[1])
    places = {}
    for path in sorted(src_dir.rglob("*")):
        if path.suffix in (".cpp", ".h") and path.is_file():
            for namespace, name, number in Definitions(path):
                places.setdefault((namespace, name), []).append(f"{path.relative_to(src_dir)}:{number}")
    problems = [f"{namespace or '<global>'}::{name} is defined more than once: {', '.join(where)}"
                for (namespace, name), where in sorted(places.items()) if len(where) > 1]
    for problem in problems:
        print(problem)
    print(f"type names: {len(places)} namespace-level types, {len(problems)} defined twice")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
