#!/usr/bin/env python3
"""Finds include cycles among the tool's own sources and exits 1 naming each one.

A file's header and its source are one unit (src/pkg/factory.h and src/pkg/factory.cc are
src/pkg/factory), so that two units whose sources include each other's headers count as a cycle
even where no header includes itself. Only quoted includes that name a file under the root count:
library and generated headers cannot close a cycle among our files.

Usage: scripts/include-cycles.py [ROOT]   (ROOT: the source folder, by default the repository's src)
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SUFFIXES = (".h", ".cc")


def unit_of(path, root):
    return path.relative_to(root).with_suffix("").as_posix()


def resolve(name, including, root):
    """The file under `root` that `#include "name"` in `including` reads, or None."""
    for base in (root, including.parent):
        candidate = (base / name).resolve()
        if candidate.is_file() and candidate.is_relative_to(root):
            return candidate
    return None


def include_graph(root):
    """Edges between units, each with the file and line of one include that makes it."""
    edges = {}
    for path in sorted(p for p in root.rglob("*") if p.suffix in SUFFIXES and p.is_file()):
        unit = unit_of(path, root)
        edges.setdefault(unit, {})
        lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
        for number, line in enumerate(lines, start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = resolve(match.group(1), path, root)
            if target is None:
                continue
            other = unit_of(target, root)
            if other != unit:
                where = f"{path.relative_to(root.parent).as_posix()}:{number}"
                edges[unit].setdefault(other, where)
    return edges


def strongly_connected(edges):
    """Tarjan's components with more than one unit, each sorted, in a stable order."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(start):
        work = [(start, iter(sorted(edges.get(start, {}))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            unit, successors = work[-1]
            advanced = False
            for other in successors:
                if other not in index:
                    index[other] = low[other] = counter[0]
                    counter[0] += 1
                    stack.append(other)
                    on_stack.add(other)
                    work.append((other, iter(sorted(edges.get(other, {})))))
                    advanced = True
                    break
                if other in on_stack:
                    low[unit] = min(low[unit], index[other])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[unit])
            if low[unit] == index[unit]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == unit:
                        break
                if len(component) > 1:
                    found.append(sorted(component))

    for unit in sorted(edges):
        if unit not in index:
            visit(unit)
    return sorted(found)


def one_cycle(component, edges):
    """A shortest cycle through the component's first unit, as a list of units."""
    members = set(component)
    start = component[0]
    paths = {start: [start]}
    queue = [start]
    while queue:
        unit = queue.pop(0)
        for other in sorted(edges.get(unit, {})):
            if other not in members:
                continue
            if other == start:
                return paths[unit] + [start]
            if other not in paths:
                paths[other] = paths[unit] + [other]
                queue.append(other)
    return [start]


def main(argv):
    if len(argv) > 2 or (len(argv) == 2 and argv[1].startswith("-")):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    repo = pathlib.Path(__file__).resolve().parent.parent
    root = pathlib.Path(argv[1]).resolve() if len(argv) == 2 else repo / "src"
    if not root.is_dir():
        print(f"include-cycles: {root} is not a folder", file=sys.stderr)
        return 2
    edges = include_graph(root)
    components = strongly_connected(edges)
    for component in components:
        cycle = one_cycle(component, edges)
        print(f"include cycle: {' -> '.join(cycle)}")
        for unit, other in zip(cycle, cycle[1:]):
            print(f"  {edges[unit][other]} includes {other}")
        if len(component) > len(cycle) - 1:
            print(f"  (the cycle is part of a knot of {len(component)}: {', '.join(component)})")
    if components:
        return 1
    print(f"no include cycle among {len(edges)} units under {root.name}/")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
