#!/usr/bin/python3
"""Fails when a source file includes a header of a subsystem above its own.

usage: check_layering.py <src dir>

The layer order is the build order VANTOREL_SUBSYSTEMS in <src dir>/CMakeLists.txt:
a subsystem may include its own headers and those of the subsystems listed
before it. The program (main) and the composition root (server) may include
every subsystem. Two subsystems that include each other fail as well.
"""
import pathlib
import re
import sys

kMayIncludeAll = {"main", "server"}
kSubsystemList = re.compile(r"set\(\s*VANTOREL_SUBSYSTEMS\s+([^)]*)\)")
kInclude = re.compile(r'^\s*#\s*include\s*["<]([A-Za-z0-9_]+)/[^">]*[">]')


def ReadLayerOrder(src_dir):
    text = (src_dir / "CMakeLists.txt").read_text()
    text = re.sub(r"#.*", "", text)
    match = kSubsystemList.search(text)
    if not match:
        sys.exit(f"{src_dir / 'CMakeLists.txt'}: no set(VANTOREL_SUBSYSTEMS ...)")
    return match.group(1).split()


def SubsystemIncludes(src_dir, layers):
    """Yields (file, line number, include text, including subsystem, included subsystem)."""
    for path in sorted(src_dir.rglob("*")):
        if path.suffix not in (".cpp", ".h") or not path.is_file():
            continue
        owner = path.relative_to(src_dir).parts[0]
        if owner not in layers:
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = kInclude.match(line)
            if match and match.group(1) in layers and match.group(1) != owner:
                yield path, number, line.strip(), owner, match.group(1)


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    src_dir = pathlib.Path(argv[1])
    order = ReadLayerOrder(src_dir)
    rank = {subsystem: index for index, subsystem in enumerate(order)}
    problems = []
    edges = {}
    for path, number, include, owner, target in SubsystemIncludes(src_dir, rank):
        edges.setdefault((owner, target), (path, number, include))
        if owner not in kMayIncludeAll and rank[target] > rank[owner]:
            problems.append(f"{path}:{number}: {include}: {owner} may not include {target}, "
                            f"which comes after it in the layer order")
    for (owner, target), (path, number, include) in sorted(edges.items()):
        if owner < target and (target, owner) in edges:
            back_path, back_number, back_include = edges[(target, owner)]
            problems.append(f"{path}:{number}: {include} and {back_path}:{back_number}: {back_include}: "
                            f"{owner} and {target} include each other")
    for problem in problems:
        print(problem)
    if problems:
        print(f"layer order: {' '.join(order)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
