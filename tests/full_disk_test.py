#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end test of a disk without room for a work matrix's file.

    full_disk_test.py --program PATH [--program PATH ...]

Each program runs in a small file system of its own (a tmpfs mounted in a
private mount namespace, which needs root; without it the test is skipped
with status 77). Two arrays of 10000 elements (20 pages each) leave too few
pages for the file of a third: every value that would need one is error 21
for the work matrix, before anything of the target is written, whether or
not its elements would go straight into the target; a divide by 0 is still
found first. With exactly 20 pages left the value fits.
"""

import os
import shutil
import subprocess
import sys
import tempfile

import program_checks

SKIPPED = 77

CASES = [
    # (file system size, statements, expected output after the banner)
    ("200k",
     "create array: a[10000];\n"
     "create array: b[10000];\n"
     "a[1] = 2;\n"
     "b[1] = 5;\n"
     "b = a + a;\n"
     "b = sin(a);\n"
     "b = -a;\n"
     "b = a / 0;\n"
     "b[1];\n"
     "s = sum(a);\n"
     "s;\n"
     "delete variable: a;\n"
     "b = b * 2;\n"
     "b[1];\n"
     "run command: ls\n",
     "ERROR ON LINE 5:\n"
     "Memory overflow file for --INTERNAL WORK MATRIX-- can not be written to.\n"
     "ERROR ON LINE 6:\n"
     "Memory overflow file for --INTERNAL WORK MATRIX-- can not be written to.\n"
     "ERROR ON LINE 7:\n"
     "Memory overflow file for --INTERNAL WORK MATRIX-- can not be written to.\n"
     "ERROR ON LINE 8:\n"
     "Attempted divide by 0.\n"
     " 5             \n"
     " 2             \n"
     " 10            \n"
     "TMP2.$$$\n"),
    # 59 pages: one short of the 20 the work matrix needs; 60: just enough.
    ("236k",
     "create array: a[10000];\ncreate array: b[10000];\na[1] = 2;\nb = a + a;\nb[1];\n",
     "ERROR ON LINE 4:\n"
     "Memory overflow file for --INTERNAL WORK MATRIX-- can not be written to.\n"
     " 0             \n"),
    ("240k",
     "create array: a[10000];\ncreate array: b[10000];\na[1] = 2;\nb = a + a;\nb[1];\n",
     " 4             \n"),
]

MOUNT_AND_RUN = 'mount -t tmpfs -o size="$1" quentaro-test "$0" && cd "$0" && exec "$2"'


def can_mount(directory):
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                            'mount -t tmpfs -o size=64k quentaro-test "$0"', directory],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return probe.returncode == 0


def run(program, size, statements, directory):
    env = program_checks.program_environment()
    proc = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", MOUNT_AND_RUN,
                           directory, size, program],
                          input=statements.encode(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=env, timeout=60)
    return program_checks.after_banner(proc.stdout.decode(errors="replace")), proc


def main():
    programs = program_checks.program_options(__doc__).program
    top = tempfile.mkdtemp(prefix="quentaro-full-disk-")
    try:
        if shutil.which("unshare") is None or not can_mount(top):
            print("skip full disk (no private mount namespace: needs root)")
            return SKIPPED
        results = program_checks.results()
        for program in programs:
            for size, statements, expected in CASES:
                printed, proc = run(program, size, statements, top)
                problems = []
                if printed != expected:
                    problems.append(f"printed {printed!r}, expected {expected!r}")
                if proc.returncode not in (0, 1):
                    problems.append(f"exit status {proc.returncode}")
                if proc.stderr:
                    problems.append(f"standard error: {proc.stderr.decode(errors='replace')[:200]!r}")
                results.report(f"full disk of {size} [{os.path.basename(program)}]", problems)
        return results.summary()
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
