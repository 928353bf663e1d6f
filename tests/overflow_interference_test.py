#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end test of overflow files cut short by another process while the
calculator works on them.

    overflow_interference_test.py --program PATH [--program PATH ...]

The program works through long statements on a 32 MB array held in an overflow
file while this test, as another process, keeps cutting that file to half its
length and giving it its length back. Whatever moment a cut hits (before an
operation or in the middle of one), the program must not be killed (a mapped
file cut short would raise SIGBUS): it reports error 21 for the array, goes
on, ends normally, and leaves no overflow file of the run behind.
"""

import glob
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

import program_checks

ELEMENTS = 4000000
ROUNDS = 40
STATEMENTS = (f"create array: a[{ELEMENTS}];\n"
              f"create array: b[{ELEMENTS}];\n"
              + "b = a * 2;\nsum(b);\nb = sin(a) + a;\nsum(a);\n" * ROUNDS).encode()
# The lines the program may print after its banner: values, and the report of
# an array whose file was found cut short.
ALLOWED = re.compile(r"^( -?[0-9][0-9.e+-]* *|ERROR ON LINE [0-9]+:|"
                     r"Memory overflow file for \[[ab]\] can not be (read from|written to)\.)$")


def cut_repeatedly(path, stop):
    """Halves the file and gives it back its length, over and over."""
    full = 8 * ELEMENTS
    while not stop.is_set():
        try:
            os.truncate(path, full // 2)
            time.sleep(0.003)
            os.truncate(path, full)
            time.sleep(0.007)
        except OSError:
            time.sleep(0.001)   # not made yet, or already deleted


def run(program):
    problems = []
    top = tempfile.mkdtemp(prefix="quentaro-interference-")
    env = program_checks.program_environment()
    stop = threading.Event()
    cutter = threading.Thread(target=cut_repeatedly, args=(os.path.join(top, "TMP1.$$$"), stop))
    cutter.start()
    try:
        proc = subprocess.run([program], cwd=top, env=env, input=STATEMENTS,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    finally:
        stop.set()
        cutter.join()
    if proc.returncode < 0:
        problems.append(f"killed by signal {-proc.returncode}")
    elif proc.returncode not in (0, 1):
        problems.append(f"exit status {proc.returncode}")
    text = proc.stdout.decode(errors="replace")
    for line in program_checks.after_banner(text).splitlines():
        if not ALLOWED.match(line):
            problems.append(f"unexpected output line {line!r}")
            break
    if "can not be read from" not in text:
        problems.append("no cut was ever noticed (the test did not interfere)")
    if proc.stderr:
        problems.append(f"standard error: {proc.stderr.decode(errors='replace')[:200]!r}")
    left = glob.glob(os.path.join(top, "TMP*"))
    if left:
        problems.append("files left: " + ", ".join(sorted(os.path.basename(f) for f in left)))
    for f in glob.glob(os.path.join(top, "*")):
        os.remove(f)
    os.rmdir(top)
    return problems


def main():
    results = program_checks.results()
    for program in program_checks.program_options(__doc__).program:
        results.report(f"file cut short during operations [{os.path.basename(program)}]", run(program))
    return results.summary()


if __name__ == "__main__":
    sys.exit(main())
