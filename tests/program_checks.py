# SPDX-License-Identifier: GPL-3.0-or-later
"""What the end-to-end test scripts of this folder share: the environment the
programs run in, the banner they print first, the --program options, the
"ok NAME" / "FAIL NAME" report of each check and the loop that runs each check
in a fresh temporary directory.

A script imports it as `import program_checks` (its own folder is first on
the module path).
"""

import argparse
import os
import shutil
import tempfile

# What a program takes from its environment and a test must set itself, if at
# all: statements run at the start (QUENTARO), the shell of `run command:`
# (COMSPEC), the program that draws the plots (QUENTARO_GNUPLOT).
PROGRAM_VARIABLES = ("QUENTARO", "COMSPEC", "QUENTARO_GNUPLOT")
# The lines of the banner a program prints before anything else.
BANNER_LINES = 11


def program_environment(*also):
    """This process's environment without PROGRAM_VARIABLES and the names in `also`."""
    dropped = PROGRAM_VARIABLES + also
    return {k: v for k, v in os.environ.items() if k not in dropped}


def after_banner(text):
    """What follows the banner's line ends in a program's output (bytes or
    str); empty when the output has fewer lines than the banner."""
    parts = text.split(b"\n" if isinstance(text, bytes) else "\n", BANNER_LINES)
    return parts[BANNER_LINES] if len(parts) > BANNER_LINES else text[:0]


def program_options(doc, *required):
    """The options of a script whose docstring is `doc`: --program PATH, given
    once or more, and each of the options named in `required` (one value
    each). The programs come back as absolute paths, since checks run them
    from directories of their own."""
    parser = argparse.ArgumentParser(description=doc.split("\n")[0])
    for option in required:
        parser.add_argument(option, required=True)
    parser.add_argument("--program", action="append", required=True)
    options = parser.parse_args()
    options.program = [os.path.abspath(program) for program in options.program]
    return options


class results:
    """Prints a line for each check as it ends, "ok NAME", or "FAIL NAME"
    followed by its problems (indented), and counts them."""

    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, condition, what):
        """Reports the check `what`: passed when `condition` is true."""
        if condition:
            self.passed += 1
        else:
            self.failed += 1
        print(("ok " if condition else "FAIL ") + what, flush=True)

    def report(self, name, problems):
        """Reports the check `name`, which found `problems` (none: it passed)."""
        self.check(not problems, name)
        for problem in problems:
            print("  " + problem, flush=True)

    def summary(self):
        """Prints the closing count; returns the exit status (1: a check failed)."""
        print(f"{self.passed} passed, {self.failed} failed", flush=True)
        return 1 if self.failed else 0


def run_checks(programs, checks, prefix):
    """Runs each check(program, top, problems) for each program, with `top` a
    fresh temporary directory (its name starting with `prefix`) removed
    afterwards, and reports it as "NAME [PROGRAM]"; returns the exit status."""
    tally = results()
    for program in programs:
        for check in checks:
            top = tempfile.mkdtemp(prefix=prefix)
            problems = []
            try:
                check(program, top, problems)
            finally:
                shutil.rmtree(top)
            tally.report(f"{check.__name__} [{os.path.basename(program)}]", problems)
    return tally.summary()


def open_offsets(pid, path):
    """The offsets of the descriptors process `pid` holds open on `path`."""
    offsets = []
    fds = f"/proc/{pid}/fd"
    for fd in os.listdir(fds):
        try:
            if os.readlink(os.path.join(fds, fd)) == path:
                with open(f"/proc/{pid}/fdinfo/{fd}") as info:
                    offsets.append(int(info.readline().split()[1]))
        except OSError:   # closed meanwhile
            pass
    return offsets


def proc_status(pid, field):
    """A field of /proc/PID/status ("State", "SigIgn", ...), or empty."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return line.split(":", 1)[1].strip()
    return ""
