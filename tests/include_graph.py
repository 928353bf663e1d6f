#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The calculator's include graph, folded to modules, and its cycles.

A module is a header and its source file taken as one (driver/input.h and
driver/input.cpp are the module driver/input). Every `#include "..."` of the
seven source folders is an edge from the including module to the included one;
includes of system headers are not followed. The script prints the strongly
connected groups of more than one module (the cycles), and the modules that
stand in none.

With --check FILE it compares the groups with the ones FILE names under its
heading "Cycles the design needs" (bullets of the form
"- `a/b` ↔ `c/d` ↔ ...: why") and with the layers FILE's table under the
heading "Layers" puts every module in ("| n name | `a/b`, `c/d` ... |"):
it fails when a cycle is missing from the list or listed but gone, when a module
is in no layer, and when a module includes one of a higher layer. A new
accidental cycle, or a module placed where its includes do not fit, then fails
the tests.

    python3 tests/include_graph.py
    python3 tests/include_graph.py --check doc/ARCHITECTURE.md
"""

import argparse
import os
import re
import sys

FOLDERS = ["driver", "compiler", "eval", "store", "commands", "arith", "numeric"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_ENDINGS = (".h", ".cpp", ".h.in")


def module_of(path):
    for ending in SOURCE_ENDINGS:
        if path.endswith(ending):
            return path[: -len(ending)]
    return None


def source_files(root):
    for folder in FOLDERS:
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if module_of(name):
                yield folder + "/" + name


def include_edges(root):
    """Module -> set of modules it includes (itself left out)."""
    edges = {}
    for path in source_files(root):
        module = module_of(path)
        edges.setdefault(module, set())
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = f.read()
        for included in INCLUDE.findall(text):
            target = module_of(included)
            if target is None:
                sys.exit(f"{path}: includes {included}, which is no header of a module")
            # Headers the configuration writes (commands/version.h) come from a .h.in.
            if not any(os.path.exists(os.path.join(root, target + e)) for e in SOURCE_ENDINGS):
                sys.exit(f"{path}: includes {included}, which is in no source folder")
            if target != module:
                edges[module].add(target)
                edges.setdefault(target, set())
    return edges


def strongly_connected(edges):
    """Tarjan's algorithm, without recursion; the groups with their members sorted."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = 0
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for successor in successors:
                if successor not in index:
                    index[successor] = low[successor] = counter
                    counter += 1
                    stack.append(successor)
                    on_stack.add(successor)
                    work.append((successor, iter(sorted(edges[successor]))))
                    advanced = True
                    break
                if successor in on_stack:
                    low[node] = min(low[node], index[successor])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                groups.append(sorted(group))
    return groups


def section(text, heading):
    """The lines under a '## heading' up to the next heading of that level or above."""
    lines, inside = [], False
    for line in text.splitlines():
        if re.match(r"^#{1,2} ", line):
            inside = line.lstrip("#").strip() == heading
            continue
        if inside:
            lines.append(line)
    if not lines:
        sys.exit(f"no section '{heading}' found")
    return lines


MODULE_NAME = re.compile(r"`([a-z]+/[a-z_0-9]+)`")


def listed_cycles(text):
    cycles = []
    for line in section(text, "Cycles the design needs"):
        m = re.match(r"^- ((?:`[a-z]+/[a-z_0-9]+`[\s,↔]*)+):", line)
        if m:
            cycles.append(sorted(MODULE_NAME.findall(m.group(1))))
    return cycles


def listed_layers(text):
    """Module -> layer number, from the rows '| n name | `a/b`, ... |'."""
    layers = {}
    for line in section(text, "Layers"):
        m = re.match(r"^\|\s*(\d+)\b[^|]*\|([^|]*)\|", line)
        if not m:
            continue
        for module in MODULE_NAME.findall(m.group(2)):
            layers[module] = int(m.group(1))
    return layers


def show_groups(groups):
    for group in groups:
        print(f"cycle of {len(group)}: " + " ".join(group))


def check(edges, groups, document):
    with open(document, encoding="utf-8") as f:
        text = f.read()
    faults = []
    found = {tuple(g) for g in groups}
    listed = {tuple(c) for c in listed_cycles(text)}
    for group in sorted(found - listed):
        faults.append("a cycle not in the list: " + " ".join(group))
    for group in sorted(listed - found):
        faults.append("a listed cycle the code does not have: " + " ".join(group))
    layers = listed_layers(text)
    for module in sorted(edges):
        if module not in layers:
            faults.append(f"{module} is in no layer")
    for module in sorted(layers):
        if module not in edges:
            faults.append(f"the layer table names {module}, which is no module")
    for module in sorted(edges):
        for target in sorted(edges[module]):
            if module in layers and target in layers and layers[target] > layers[module]:
                faults.append(
                    f"{module} (layer {layers[module]}) includes {target} (layer {layers[target]})")
    for fault in faults:
        print(f"{document}: {fault}")
    return not faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")))
    parser.add_argument("--check", metavar="FILE", help="compare with the cycles and layers FILE lists")
    options = parser.parse_args()
    edges = include_edges(options.root)
    groups = [g for g in strongly_connected(edges) if len(g) > 1]
    groups.sort(key=lambda g: (-len(g), g))
    show_groups(groups)
    alone = sorted(m for m in edges if not any(m in g for g in groups))
    print(f"in no cycle ({len(alone)} of {len(edges)}): " + " ".join(alone))
    if options.check:
        document = options.check
        if not os.path.isabs(document):
            document = os.path.normpath(os.path.join(options.root, document))
        if not check(edges, groups, document):
            sys.exit(1)


if __name__ == "__main__":
    main()
