#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks that every source file of the project starts with its licence line.

    licence_lines.py [--add] [ROOT]

The line is `SPDX-License-Identifier: GPL-3.0-or-later` in the file's own
comment syntax: the first line, or the second after a `#!` line. Source files
are the tracked (or, outside a git checkout, present) files with one of the
suffixes or names below; data such as the fuzzer's corpus, the licence text and
the Debian control files are not sources. With --add, files without the line
get it; otherwise each one missing is named and the status is 1.
"""

import os
import subprocess
import sys

TAG = "SPDX-License-Identifier: GPL-3.0-or-later"
COMMENT = {".cpp": "// ", ".h": "// ", ".in": "// ", ".py": "# ", ".sh": "# ", ".cmake": "# ",
           ".case": "# ", ".1": '.\\" '}
NAMED = {"CMakeLists.txt": "# ", "run": "# "}
SKIPPED_DIRECTORIES = ("tests/fuzz/corpus/",)


def comment_of(path):
    base = os.path.basename(path)
    if base in NAMED:
        return NAMED[base]
    return COMMENT.get(os.path.splitext(base)[1])


def source_files(root):
    try:
        listed = subprocess.run(["git", "-C", root, "ls-files"], check=True, capture_output=True,
                                text=True).stdout.split("\n")
    except (OSError, subprocess.CalledProcessError):
        listed = [os.path.relpath(os.path.join(d, f), root) for d, _, files in os.walk(root)
                  if not os.path.relpath(d, root).startswith(("build", ".git")) for f in files]
    for path in sorted(p for p in listed if p):
        if path.startswith(SKIPPED_DIRECTORIES) or comment_of(path) is None:
            continue
        if path.endswith(".in") and not path.endswith(".h.in"):
            continue
        yield path


def licence_line_at(lines):
    return 1 if lines and lines[0].startswith("#!") else 0


def main():
    args = sys.argv[1:]
    add = "--add" in args
    args = [a for a in args if a != "--add"]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    missing = []
    for path in source_files(root):
        full = os.path.join(root, path)
        with open(full, encoding="utf-8") as f:
            lines = f.read().split("\n")
        at = licence_line_at(lines)
        wanted = comment_of(path) + TAG
        if len(lines) > at and lines[at] == wanted:
            continue
        if add:
            lines.insert(at, wanted)
            with open(full, "w", encoding="utf-8") as f:
                f.write("\n".join(lines))
        else:
            missing.append(path)
    for path in missing:
        print(f"{path}: no licence line ({TAG})")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
