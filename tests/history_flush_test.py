#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end test that the history file is up to date while the program waits.

    history_flush_test.py --program PATH [--program PATH ...]

The program runs with its standard input kept open, so that it waits for the
next console line after each one it is given. After every step (a statement,
a statement over two lines, commands, an error, a column add) another process,
this test, reads the history file and must find in it exactly what the program
read and showed so far: the program hands its transcript to the file after
every statement and command, not only when the file is closed.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

WAIT_SECONDS = 10   # for the file to show a step

# Each step: the console lines sent, and what they add to the history file.
STEPS = [
    (b"open history file: h.log\n", b""),
    (b"x = 4;\n", b"x = 4;\n"),
    (b"x * 2;\n", b"x * 2;\n 8             \n"),
    (b"y = x\n+ 1;\n", b"y = x\n+ 1;\n"),
    (b"show variable list.\n", b"show variable list.\n[x]\n[y]\n"),
    (b"1 +;\n", b"1 +;\nERROR ON LINE 7:\nLast active character in line is invalid: [+].\n"),
    (b"show variable structure: nosuch\n",
     b"show variable structure: nosuch\nVariable [nosuch] not found.\n"),
    (b"add:\n3\ny\nendadd\n", b"add:\n3\ny\nendadd\n 8             \n"),
]


def history(top):
    try:
        with open(os.path.join(top, "h.log"), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def shows(top, wanted):
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        if history(top) == wanted:
            return True
        time.sleep(0.01)
    return history(top) == wanted


def run(program):
    """Returns a list of problems, empty when the run behaved."""
    problems = []
    top = tempfile.mkdtemp(prefix="quentaro-history-")
    env = {k: v for k, v in os.environ.items() if k not in ("QUENTARO", "COMSPEC")}
    proc = subprocess.Popen([program], cwd=top, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wanted = b""
        for sent, added in STEPS:
            proc.stdin.write(sent)
            proc.stdin.flush()
            wanted += added
            if not shows(top, wanted):
                problems.append(f"after {sent!r} the history file holds {history(top)!r}, "
                                f"expected {wanted!r}")
                break
        proc.stdin.close()
        proc.wait(timeout=WAIT_SECONDS)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(top, ignore_errors=True)
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--program", action="append", required=True)
    opts = ap.parse_args()
    failed = 0
    for program in opts.program:
        problems = run(os.path.abspath(program))
        failed += bool(problems)
        print(("FAIL" if problems else "ok") + f" history file while waiting [{program}]")
        for problem in problems:
            print("  " + problem)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
