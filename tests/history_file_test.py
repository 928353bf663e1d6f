#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end tests of how the history file is written.

    history_file_test.py --program PATH [--program PATH ...]

- While the program waits: it runs with its standard input kept open, so
  that it waits for the next console line after each one it is given. After
  every step (a statement, a statement over two lines, commands, an error, a
  column add) another process, this test, reads the history file and must
  find in it exactly what the program read and showed so far: the program
  hands its transcript to the file after every statement and command, not
  only when the file is closed.
- Two programs appending to one history file at the same time: one prints
  40 x 10 matrices, the other rows of 20000 numbers (lines of 300 KB, longer
  than the program's buffer at first). Their lines interleave, but every line
  of the file is a whole line of one of them, and each one's lines are all
  there, in its own order.
- A file-size limit reached in the middle of a statement whose output is
  many times the buffer: the console shows all of it and then, once, the
  report naming the history file; the file holds a true prefix of the
  transcript that ends at a line end; what follows runs as usual.
"""

import os
import resource
import signal
import subprocess
import sys
import threading
import time

import program_checks

WAIT_SECONDS = 60
HISTORY = "shared.log"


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
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if history(top) == wanted:
            return True
        time.sleep(0.01)
    return history(top) == wanted


def file_while_waiting(program, top, problems):
    proc = subprocess.Popen([program], cwd=top, env=program_checks.program_environment(), stdin=subprocess.PIPE,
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


def banner(program, top):
    """What the program prints for no input: the banner."""
    return subprocess.run([program], cwd=top, input=b"", capture_output=True,
                          env=program_checks.program_environment(), timeout=WAIT_SECONDS).stdout


# Each writer: its first statements after the open, then one statement it
# repeats so many times. The two print different rows (the second in the E
# format), so that every whole line tells its writer.
WRITERS = [
    (b"create array: m[40,10];\n", b"m;\n", 400),
    (b"create array: r[1,20000];\n_outnum_type e\n", b"r;\n", 25),
]


def two_writers(program, top, problems):
    transcripts = []
    for number, (setup, statement, repeats) in enumerate(WRITERS):
        path = os.path.join(top, f"in{number}.txt")
        with open(path, "wb") as f:
            f.write(b"open history file: " + HISTORY.encode() + b"\n" + setup + statement * repeats)
        # What this writer alone leaves in a history file.
        alone = os.path.join(top, f"alone{number}")
        os.mkdir(alone)
        with open(path, "rb") as stdin:
            subprocess.run([program], cwd=alone, stdin=stdin, stdout=subprocess.DEVNULL,
                           env=program_checks.program_environment(), timeout=WAIT_SECONDS)
        with open(os.path.join(alone, HISTORY), "rb") as f:
            transcripts.append(f.read().split(b"\n"))
    # Both start before either is given its input, and are fed at once; a
    # machine too busy to let them overlap gets a few more tries.
    for attempt in range(5):
        together = run_together(program, top)
        if interleavings(together, transcripts) >= 2:
            break
    if not together.endswith(b"\n"):
        problems.append("the shared history file does not end with a line end")
    owners = [set(lines) for lines in transcripts]
    if owners[0] & owners[1] - {b""}:
        problems.append("the two writers' lines are not told apart: the test proves nothing")
    mine = [[], []]
    torn = 0
    for line in together.split(b"\n")[:-1]:
        owner = [n for n in range(len(owners)) if line in owners[n]]
        if owner:
            mine[owner[0]].append(line)
        else:
            torn += 1
    if torn:
        problems.append(f"{torn} lines of the shared history file are torn")
    for number, lines in enumerate(transcripts):
        if mine[number] != lines[:-1]:
            problems.append(f"writer {number}: {len(mine[number])} whole lines in the shared file,"
                            f" {len(lines) - 1} written alone, or not in the same order")
    # The two ran at once, or nothing was tested: each wrote lines between
    # lines of the other.
    if interleavings(together, transcripts) < 2:
        problems.append("the two runs did not overlap: the test proves nothing")


def run_together(program, top):
    """Runs both writers at once on the shared history file; returns it."""
    shared = os.path.join(top, HISTORY)
    if os.path.exists(shared):
        os.remove(shared)
    procs = [subprocess.Popen([program], cwd=top, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              env=program_checks.program_environment()) for _ in WRITERS]
    feeders = []
    for number, proc in enumerate(procs):
        with open(os.path.join(top, f"in{number}.txt"), "rb") as f:
            text = f.read()

        def feed(proc=proc, text=text):
            try:
                proc.stdin.write(text)
                proc.stdin.close()
            except BrokenPipeError:
                pass
        feeders.append(threading.Thread(target=feed))
    for feeder in feeders:
        feeder.start()
    try:
        for proc in procs:
            proc.wait(timeout=WAIT_SECONDS)
    finally:
        for proc in procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        for feeder in feeders:
            feeder.join()
    with open(shared, "rb") as f:
        return f.read()


def interleavings(together, transcripts):
    """How often the shared file changes from one writer's lines to the other's."""
    owners = set(transcripts[0])
    owner_of_line = [0 if line in owners else 1 for line in together.split(b"\n")[:-1] if line]
    return sum(1 for a, b in zip(owner_of_line, owner_of_line[1:]) if a != b)


def limited(limit):
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


def full_in_mid_statement(program, top, problems):
    limit = 100_000
    statements = (b"open history file: h.log\n"
                  b"create array: v[10000];\n"
                  b"v;\n"
                  b"1 + 2;\n"
                  b"history name:\n")
    rows = b" 0             \n" * 10000
    run = subprocess.run([program], cwd=top, input=statements, capture_output=True,
                         env=program_checks.program_environment(), preexec_fn=limited(limit), timeout=WAIT_SECONDS)
    expected = (banner(program, top) + rows +
                b"ERROR ON LINE 3:\nCan not open history file [h.log].\n"
                b" 3             \nh.log\nFile is closed.\n")
    if run.stdout != expected:
        problems.append(f"console: {len(run.stdout)} bytes, expected {len(expected)};"
                        f" it ends {run.stdout[-120:]!r}")
    if run.returncode != 1:
        problems.append(f"exit status {run.returncode}, expected 1 (an error was reported)")
    with open(os.path.join(top, "h.log"), "rb") as f:
        left = f.read()
    transcript = b"create array: v[10000];\nv;\n" + rows
    if not transcript.startswith(left) or not left.endswith(b"\n") or len(left) <= limit - 16:
        problems.append(f"the history file holds {len(left)} bytes ending {left[-40:]!r}: not the"
                        f" transcript's last whole line within the limit of {limit} bytes")


CHECKS = [file_while_waiting, two_writers, full_in_mid_statement]


def main():
    opts = program_checks.program_options(__doc__)
    return program_checks.run_checks(opts.program, CHECKS, "quentaro-history-")


if __name__ == "__main__":
    sys.exit(main())
