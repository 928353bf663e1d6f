#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs the short tour of the README through the programs.

    readme_tour.py --readme README.md --program PATH [--program PATH ...]

The tour's indented lines are statements, each with an optional comment after
a run of blanks. They run as one input in a fresh directory holding a small
data.csv. Every comment that says "prints X" (or "prints ... rows: X / Y")
must be met by the next output lines with those words, in the tour's order
("prints the unit matrix: 1 0 / 0 1" promises two lines);
nothing may be reported as an error, the files the tour writes must be there,
and every program must print the same.
"""

import os
import re
import subprocess
import sys
import tempfile

import program_checks

DATA = "1,2,3\n2,4,9\n3,6,27\n"
results = program_checks.results()
check = results.check


def tour_lines(readme):
    """The (statement, comment) pairs of the tour."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    start = text.index("## A short tour")
    end = text.index("\n## ", start + 1)
    pairs = []
    for line in text[start:end].splitlines():
        if not line.startswith("    "):
            continue
        parts = re.match(r"(.*?\S)(?: {2,}(.*))?$", line[4:])
        pairs.append((parts.group(1), parts.group(2) or ""))
    return pairs


def expected_lines(comment):
    """The output lines, as lists of words, that a "prints" comment promises."""
    found = re.search(r"\bprints (.*)$", comment)
    if not found:
        return []
    promised = found.group(1)
    promised = re.sub(r"^[^:]*: ", "", promised)  # "two rows: 2 4 6 / 8 10 12"
    return [part.split() for part in promised.split(" / ")]


def run_tour(program, pairs):
    with tempfile.TemporaryDirectory() as directory:
        with open(os.path.join(directory, "data.csv"), "w") as f:
            f.write(DATA)
        statements = "".join(statement + "\n" for statement, _ in pairs)
        run = subprocess.run([program, "-q"], input=statements.encode(), cwd=directory,
                             capture_output=True, env=program_checks.program_environment(), timeout=60)
        output = run.stdout.decode(errors="replace")
        check(run.returncode == 0, f"the tour ends with status 0 (got {run.returncode})")
        check("ERROR" not in output, "the tour reports no error")
        lines = [line.split() for line in output.splitlines()]
        at = 0
        for statement, comment in pairs:
            for words in expected_lines(comment):
                found = next((i for i in range(at, len(lines)) if lines[i] == words), None)
                check(found is not None, f"{statement!r} prints {' '.join(words)}")
                if found is not None:
                    at = found + 1
        with open(os.path.join(directory, "m.csv")) as f:
            check(f.read() == "1,2,3\n7,5,6\n", "write array: m to m.csv writes m a row a line")
        with open(os.path.join(directory, "d.svg")) as f:
            check("<svg" in f.read(), "plot file: d.svg draws the plot as a picture")
        return output


def main():
    options = program_checks.program_options(__doc__, "--readme")
    pairs = tour_lines(options.readme)
    check(sum(len(expected_lines(c)) for _, c in pairs) >= 8, "the tour promises what it prints")
    outputs = []
    for program in options.program:
        print(f"-- {program}")
        outputs.append(run_tour(program, pairs))
    check(all(o == outputs[0] for o in outputs), "every program prints the same")
    return results.summary()


if __name__ == "__main__":
    sys.exit(main())
