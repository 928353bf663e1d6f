#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Tests run_transcripts.py without the calculator: case texts run against a fake program.

The fake program does what its arguments say, one command after another, so
each case states both what happens and what must be seen. Passing cases must
pass on two programs, failing ones must fail with a message naming the fault,
malformed case files must be refused, and no run directory may be left behind.
"""

import os
import shutil
import subprocess
import sys
import tempfile

# The fake must also start for the user of a run-as case, who may not reach
# the runner's own interpreter (one under root's home, say).
FAKE_PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable
RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_transcripts.py")

# Written out again rather than imported, so the runner's expansion is checked too.
FAKE = r'''
import errno, os, sys, time
args, out, said = sys.argv[1:], sys.stdout.buffer, bytearray()
def take():
    return args.pop(0)
def say(data):
    out.write(data); said.extend(data)
while args:
    cmd = take()
    if cmd == "banner":
        say(b"\n\n\n" + b" " * 36 + b"QUENTARO\n" + b" " * 34 + b"Version 1.00\n"
                  + b" " * 30 + b"Engineering calculus\n" + b" " * 32 + b"for the console.\n"
                  + b" " * 29 + b"(c) Quentaro team 2026\n" + b"\n\n\n")
    elif cmd == "cat":
        out.write(sys.stdin.buffer.read())
    elif cmd == "out":
        say(take().encode() + b"\n")
    elif cmd == "keep":
        with open(take(), "wb") as f: f.write(said)
    elif cmd == "err":
        out.flush(); sys.stderr.write(take() + "\n")
    elif cmd == "env":
        name = take()
        out.write(f"{name}={os.environ[name]}\n".encode() if name in os.environ else f"{name} unset\n".encode())
    elif cmd == "show":
        with open(take(), "rb") as f: out.write(f.read())
    elif cmd == "write":
        name = take()
        try:
            with open(name, "w") as f: f.write(take())
        except PermissionError:
            out.write(b"denied\n")
    elif cmd == "big":
        fd, left = os.open(take(), os.O_WRONLY | os.O_CREAT, 0o644), int(take())
        try:
            while left > 0: left -= os.write(fd, b"x" * left)
            out.write(b"written\n")
        except OSError as e:
            out.write(b"EFBIG\n" if e.errno == errno.EFBIG else b"other error\n")
    elif cmd == "grab":
        try:
            bytearray(int(take())); out.write(b"allocated\n")
        except MemoryError:
            out.write(b"no memory\n")
    elif cmd == "whoami":
        out.write(b"root\n" if os.geteuid() == 0 else b"not root\n")
    elif cmd == "sleep":
        out.flush(); time.sleep(float(take()))
    elif cmd == "exit":
        out.flush(); sys.exit(int(take()))
'''

GOOD = r"""
# Cases the fake program passes.
=== banner-and-echo
args: banner cat
stdin:
|2+3;|
|  trailing  |
|no end
stdout:
|{banner}|
|2+3;|
|  trailing  |
|no end

=== escapes
args: cat
stdin (escaped):
|tab\there\r|
|\x00\\\x7c|
|\xff
stdout (escaped):
|tab\there\r|
|\0\\||
|\xff

=== no-input
args: cat
stdout:

=== environment
env: QUENTARO_X=a = 1;  
env: EMPTY=
args: env QUENTARO env COMSPEC env QUENTARO_X env EMPTY
stdout:
|QUENTARO unset|
|COMSPEC unset|
|QUENTARO_X=a = 1;  |
|EMPTY=|

=== files
file in/data.txt:
|x = 1;|
mode in 0500
args: show in/data.txt write out.txt 'y = 2;' write 'log.$$$' anything
stdout:
|x = 1;|
leaves out.txt:
|y = 2;
leaves log.$$$

=== banner-in-file
args: banner out 'after' keep copy.txt
stdout:
|{banner}|
|after|
leaves copy.txt:
|{banner}|
|after|

=== status-and-stderr
args: out before err oops exit 3
stdout:
|before|
stderr:
|oops|
status: 3

=== file-size-limit
ulimit-fsize: 100
args: big big.dat 1000
stdout:
|EFBIG|
leaves big.dat

=== run-instead
file script:
|#!/bin/sh|
|exec quentaro out "$0" out "$1" cat|
mode script 0755
run: ./script 'an arg'
stdin:
|in|
stdout:
|./script|
|an arg|
|in|

=== read-only-directory
requires: nonroot
mode . 0555
args: write new.txt x
stdout:
|denied|
"""

# Cases for the options that change how the program is started; run on their own.
STARTING = r"""
=== address-space-limit
ulimit-as: 400000000
args: grab 100000 grab 1000000000
stdout:
|allocated|
|no memory|

=== run-as-another-user
run-as: nobody
mode . 0555
args: whoami write new.txt x
stdout:
|not root|
|denied|

=== wrapped
args: env WRAPPED
stdout:
|WRAPPED=yes|

=== wrapped-on-path
file script:
|#!/bin/sh|
|exec quentaro env WRAPPED|
mode script 0755
run: ./script
stdout:
|WRAPPED=yes|
"""

BAD = r"""
=== wrong-stdout
args: out 'hello  '
stdout:
|hello|

=== missing-newline
args: out x
stdout:
|x

=== extra-file
args: write 'TMP1.$$$' data
stdout:

=== wrong-status
args: exit 2
stdout:

=== unexpected-stderr
args: err boom
stdout:

=== leaves-content
args: write a.txt abc
stdout:
leaves a.txt:
|abd

=== missing-leaves
stdout:
leaves gone.txt

=== timeout
args: sleep 5
stdout:
"""

BAD_MESSAGES = {
    "wrong-stdout": ["stdout differs", "-|hello|", "+|hello  |"],
    "missing-newline": ["-|x", "+|x|"],
    "extra-file": ["unexpected file left: TMP1.$$$"],
    "wrong-status": ["exit status 2, expected exit status 0"],
    "unexpected-stderr": ["stderr differs", "+|boom|"],
    "leaves-content": ["file a.txt differs", "-|abd", "+|abc"],
    "missing-leaves": ["missing file: gone.txt"],
    "timeout": ["timed out"],
}

MALFORMED = {
    "bad case name": "=== two words\nstdout:\n",
    "second case named": "=== a\nstdout:\n=== a\nstdout:\n",
    "unknown line": "=== a\nstdout:\nfrobnicate\n",
    "no 'stdout:' block": "=== a\nargs: x\n",
    "unknown escape": "=== a\nstdout (escaped):\n|\\q|\n",
    "block line without a header": "=== a\nstdout:\n\n|x|\n",
    "env: NAME=value": "=== a\nenv: NOVALUE\nstdout:\n",
    "names no file or directory": "=== a\nmode sub 0555\nstdout:\n",
    "directive before the first": "stdout:\n=== a\n",
    "no user 'no-such-user'": "=== a\nrun-as: no-such-user\nstdout:\n",
    "both 'args:' and 'run:'": "=== a\nargs: x\nrun: y\nstdout:\n",
}

failures = []


def expect(condition, what, output=""):
    if not condition:
        failures.append(f"{what}\n{output}")


def run(*args):
    proc = subprocess.run([sys.executable, RUNNER, *args], capture_output=True, text=True)
    return proc.returncode, proc.stdout + proc.stderr


def main():
    # The fake lies in a directory of mode 0700, like a clone in root's home:
    # the user of a run-as case cannot reach it there. The run directories
    # are made in a directory open to everyone.
    with tempfile.TemporaryDirectory() as work, tempfile.TemporaryDirectory() as runs:
        os.chmod(work, 0o700)
        os.chmod(runs, 0o755)
        fake = os.path.join(work, "fake")
        with open(fake, "w") as f:
            f.write(f"#!{FAKE_PYTHON}\n{FAKE}")
        os.chmod(fake, 0o755)
        os.symlink(fake, os.path.join(work, "fake2"))
        os.environ.update(TMPDIR=runs, QUENTARO="x = 1;", COMSPEC="/bin/false")
        for name, text in (("good", GOOD), ("bad", BAD), ("starting", STARTING)):
            with open(os.path.join(work, name + ".case"), "w") as f:
                f.write(text)
        good, bad = os.path.join(work, "good.case"), os.path.join(work, "bad.case")

        rc, out = run("--program", fake, "--program", os.path.join(work, "fake2"), good)
        expect(rc == 0 and out.endswith("20 passed, 0 failed\n"), "good cases must pass", out)
        expect(("skip" if os.geteuid() == 0 else "ok") + " good/read-only-directory" in out,
               "a nonroot case is skipped as root and run otherwise", out)

        starting = os.path.join(work, "starting.case")
        rc, out = run("--wrapper", "env WRAPPED=yes", "--program", fake, starting)
        expect(rc == 0 and out.endswith("4 passed, 0 failed\n"),
               "another user and a wrapper apply to the program", out)
        expect("skip starting/address-space-limit" in out and "would bind the wrapper" in out,
               "an address-space limit is skipped, with the reason, under a wrapper", out)
        rc, out = run("--program", fake, "--case", "starting/address-space-limit", starting)
        expect(rc == 0 and out.startswith("ok starting/address-space-limit"),
               "an address-space limit applies to the program", out)
        # Where the runner is root but cannot change user (a user namespace
        # mapping root alone), a run-as case is skipped with the reason.
        if (os.geteuid() == 0 and shutil.which("unshare")
                and subprocess.run(["unshare", "-r", "true"], capture_output=True).returncode == 0):
            proc = subprocess.run(["unshare", "-r", sys.executable, RUNNER, "--program", fake, "--case",
                                   "starting/run-as-another-user", starting], capture_output=True, text=True)
            expect(proc.returncode == 0 and "skip starting/run-as-another-user" in proc.stdout
                   and "cannot change to user nobody" in proc.stdout,
                   "a run-as case is skipped, with the reason, where the user cannot be changed",
                   proc.stdout + proc.stderr)
        rc, out = run("--program", fake, "--case", "starting/wrapped", starting)
        expect(rc == 1 and "WRAPPED unset" in out, "without --wrapper the program runs directly", out)

        rc, out = run("--list", good)
        expect(rc == 0 and out.splitlines()[:2] == ["good/banner-and-echo", "good/escapes"],
               "--list names FILE_STEM/CASE_NAME", out)
        rc, out = run("--program", fake, "--case", "good/escapes", good, bad)
        expect(rc == 0 and out == f"ok good/escapes [{fake}]\n1 passed, 0 failed\n",
               "--case runs one case", out)

        rc, out = run("--timeout", "1", "--program", fake, bad)
        expect(rc == 1 and out.endswith(f"0 passed, {len(BAD_MESSAGES)} failed\n"),
               "bad cases must all fail", out)
        sections = {s.split(" ", 1)[0].removeprefix("bad/"): s for s in out.split("FAIL ")[1:]}
        for case, messages in BAD_MESSAGES.items():
            for message in messages:
                expect(message in sections.get(case, ""), f"{case}: expected {message!r}", out)

        rc, out = run("--program", os.path.join(work, "missing"), "--case", "bad/wrong-status", bad)
        expect(rc == 1 and "cannot start the program" in out, "a missing program fails", out)

        for message, text in MALFORMED.items():
            path = os.path.join(work, "malformed.case")
            with open(path, "w") as f:
                f.write(text)
            rc, out = run("--list", path)
            expect(rc == 2 and message in out, f"malformed file: expected {message!r}", out)

        expect(os.listdir(runs) == [], "run directories must be removed", str(os.listdir(runs)))

    for failure in failures:
        print("FAIL", failure)
    print(f"harness self-test: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
