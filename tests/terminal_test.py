#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end test of line editing at a terminal.

    terminal_test.py --program PATH [--program PATH ...]

The program runs in a pseudo-terminal (its controlling terminal, so Ctrl-C
is a real SIGINT), with HOME in a fresh directory and the line editor's
defaults (an INPUTRC of the test's own). The test types keys as a person would,
and after every line waits until the program reads the next one: its result
must be on the screen by then (results appear at once, not when a buffer
fills). It checks:

- editing keys (cursor left, Home, Backspace), recall with the arrow keys and
  Ctrl-R search give the lines they should: the history file of the session
  (which receives every piece exactly as the calculator read it) and the exit
  status equal those of the same, already edited, lines fed through a pipe;
  lines longer than 100 characters arrive in the same pieces (same line
  numbers in the reports);
- the recall list survives in ~/.quentaro_recall: blank lines and a line that
  repeats the one before are left out, the next run recalls the last lines,
  the file keeps at most its last 1000 lines, and it is written also when the
  run ends with quit or a signal (Ctrl-\\);
- Ctrl-D on an empty line ends the program at once, also in the middle of a
  statement (which is then run); Ctrl-\\ ends it with status 131 and the
  terminal back in its normal mode;
- Ctrl-C drops the line being typed (and the statement typed so far), stops
  a long computation, a long product and a long print with the report
  "Interrupted." and ends a `run command:` child, and the session goes on
  with its variables; a child that handles Ctrl-C keeps running, and so does
  the statement file that started it; a child reads the terminal;
- Ctrl-C stops `plot:` while it samples its expression and a plot while
  gnuplot works (not reported as gnuplot's failure), with "Interrupted." and
  the variable plotted as it was;
- Ctrl-C stops `read array:` while it reads a long file, with "Interrupted.",
  the variable as it was and no file left;
- with standard output redirected to a file, the file receives the results
  only, byte for byte as from a pipe (the line being typed is shown on the
  terminal, not written among the results);
- two sessions started before any recall file exists keep both sessions'
  lines, whichever ends first;
- a recall file that is a FIFO neither blocks the console nor is written;
  one the user made read-only (0400) or unreadable (0) keeps its contents
  and its mode;
- without HOME no recall file is written anywhere;
- with standard input a pipe the library is not even loaded.
"""

import fcntl
import os
import re
import select
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time

import program_checks

LEFT, UP, DOWN = b"\x1b[D", b"\x1b[A", b"\x1b[B"
HOME_KEY, BACKSPACE, SEARCH = b"\x01", b"\x7f", b"\x12"   # Ctrl-A, erase, Ctrl-R
END_OF_INPUT, INTERRUPT, QUIT = b"\x04", b"\x03", b"\x1c"  # Ctrl-D, Ctrl-C, Ctrl-\
WAIT_SECONDS = 10
ESCAPE = re.compile(rb"\x1b\[[0-?]*[ -/]*[@-~]|\x1b[=>]")
# The editor sends this when it starts reading a line (bracketed paste mode,
# switched on by the test's INPUTRC): the line before has been dealt with.
READING = b"\x1b[?2004h"
RECALL = ".quentaro_recall"
INPUTRC_TEXT = b"set enable-bracketed-paste on\n"   # otherwise the editor's defaults
INPUTRC = None   # the file holding it, made by main()


def number(x):
    """A value printed in the default format, as the terminal shows it."""
    return (" %-14.14g" % x).encode() + b"\r\n"


LONG_BLANK = b" " * 100 + b"2+3;"             # a blank piece, then "2+3;"
LONG_TEXT = b"1" + b"+1" * 74 + b";"          # 150 characters: too long a statement

# The first session: the keys of each line, the line the calculator should
# receive, and what must appear on the screen before the next line is typed.
FIRST_SESSION = [
    (b"open history file: t.log\r", b"open history file: t.log", b""),
    (b"2+3;\r", b"2+3;", number(5)),
    (b"x = 7;\r", b"x = 7;", b""),
    (b"x*2;" + LEFT + LEFT + b"1\r", b"x*12;", number(84)),
    (UP + UP + UP + HOME_KEY + b"10*\r", b"10*2+3;", number(23)),
    (b"   \r", b"   ", b""),
    (SEARCH + b"*1\r", b"x*12;", number(84)),
    (LONG_BLANK + b"\r", LONG_BLANK, number(5)),
    (LONG_TEXT + b"\r", LONG_TEXT, b"exceeded"),
    (b"2+4" + BACKSPACE + b"5;\r", b"2+5;", number(7)),
    (b"2+5;\r", b"2+5;", number(7)),
    (b"quit\r", b"quit", None),                     # None: the program ends
]
# What the recall file then holds: no blank line, no immediate repeat.
FIRST_RECALL = b"".join(line + b"\n" for line in (
    b"open history file: t.log", b"2+3;", b"x = 7;", b"x*12;", b"10*2+3;", b"x*12;",
    LONG_BLANK, LONG_TEXT, b"2+5;", b"quit"))


class terminal:
    """The program running with a pseudo-terminal as its controlling terminal."""

    def __init__(self, program, cwd, env, args=(), stdout=None):
        master, slave = os.openpty()
        fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 250, 0, 0))

        def take_terminal():
            # Ctrl-C must be able to end it, also when the test itself was
            # started with SIGINT ignored (a background job of a script).
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen([program, *args], cwd=cwd, env=env, stdin=slave,
                                     stdout=stdout if stdout is not None else slave,
                                     stderr=slave, preexec_fn=take_terminal)
        os.close(slave)
        self.master = master
        self.shown = b""      # everything the terminal received
        self.gave_up = False  # the editor never started reading

    @property
    def screen(self):
        """What was shown, without the escape sequences."""
        return ESCAPE.sub(b"", self.shown)

    def read_some(self, seconds):
        ready, _, _ = select.select([self.master], [], [], seconds)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:   # the program has ended and closed the terminal
            data = b""
        self.shown += data
        return bool(data)

    def type_line(self, keys, shown):
        """Types keys, then waits until the program reads its next line; true
        when `shown` appeared on the screen before."""
        if self.shown.count(READING) == 0 and (self.gave_up or not self.wait_until_reading(1)):
            self.gave_up = True
            return False   # no line editor: nothing typed here would work
        start, lines = len(self.screen), self.shown.count(READING)
        os.write(self.master, keys)
        self.wait_until_reading(lines + 1)
        return shown in self.screen[start:]

    def type_keys(self, keys, shown):
        """Types keys that end no line; waits until `shown` is on the screen."""
        start = len(self.screen)
        os.write(self.master, keys)
        deadline = time.monotonic() + WAIT_SECONDS
        while shown not in self.screen[start:] and time.monotonic() < deadline:
            self.read_some(0.1)

    def wait_until_reading(self, lines):
        deadline = time.monotonic() + WAIT_SECONDS
        while self.shown.count(READING) < lines and time.monotonic() < deadline:
            self.read_some(0.1)
        return self.shown.count(READING) >= lines

    def finish(self, keys=b""):
        """Types the last keys and returns the exit status (None: still running)."""
        if keys:
            os.write(self.master, keys)
        deadline = time.monotonic() + WAIT_SECONDS
        while self.proc.poll() is None and time.monotonic() < deadline:
            self.read_some(0.1)
        while self.read_some(0.05):
            pass
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
            os.close(self.master)
            return None
        # The editor must have given the terminal back in its normal mode.
        modes = termios.tcgetattr(self.master)[3]
        self.restored = modes & termios.ICANON and modes & termios.ECHO
        os.close(self.master)
        return self.proc.returncode


def environment(home):
    env = program_checks.program_environment("HOME")
    env.update(TERM="xterm", INPUTRC=INPUTRC)
    if home is not None:
        env["HOME"] = home
    return env


def piped(program, cwd, text):
    """Output, exit status and history file of the lines fed through a pipe."""
    run = subprocess.run([program], cwd=cwd, input=text, capture_output=True,
                         env=environment(cwd))
    with open(os.path.join(cwd, "t.log"), "rb") as f:
        return run.stdout, run.returncode, f.read()


def read_file(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def editing_and_recall(program, top, problems):
    """The first session, then a second one that recalls its lines."""
    home = os.path.join(top, "home")
    os.mkdir(home)
    session = terminal(program, home, environment(home))
    for keys, _, shown in FIRST_SESSION:
        if shown is None:
            status = session.finish(keys)
        elif not session.type_line(keys, shown):
            problems.append(f"after typing {keys!r}: {shown!r} not on the screen")
    reference = os.path.join(top, "reference")
    os.mkdir(reference)
    lines = b"".join(line + b"\n" for _, line, _ in FIRST_SESSION)
    _, expected_status, expected_log = piped(program, reference, lines)
    if status != expected_status:
        problems.append(f"first session: exit status {status}, through a pipe {expected_status}")
    log = read_file(os.path.join(home, "t.log"))
    if log != expected_log:
        problems.append(f"first session: history file\n    {log!r}\n  through a pipe\n    {expected_log!r}")
    recall = read_file(os.path.join(home, RECALL))
    if recall != FIRST_RECALL:
        problems.append(f"recall file after quit:\n    {recall!r}\n  expected\n    {FIRST_RECALL!r}")

    # The next run recalls the last lines of the first. A line dropped with
    # Ctrl-C is not kept; Ctrl-\\ ends the run, and its own line is kept.
    session = terminal(program, home, environment(home))
    if not session.type_line(UP + UP + b"\r", number(7)):
        problems.append("second session: the line before quit was not recalled")
    session.type_keys(b"abc", b"abc")
    session.type_line(INTERRUPT, b"")
    session.type_keys(b"def", b"def")
    status = session.finish(QUIT)
    if status != 128 + signal.SIGQUIT:
        problems.append(f"Ctrl-\\ while typing: exit status {status}, expected 131")
    elif not session.restored:
        problems.append("Ctrl-\\ while typing: the terminal was left without echo or line mode")
    recall = read_file(os.path.join(home, RECALL))
    if recall != FIRST_RECALL + b"2+5;\n":
        problems.append(f"recall file after Ctrl-C and Ctrl-\\: {recall!r}")


def interrupt_after(session, keys, shown):
    """Types keys that start something long, presses Ctrl-C while it runs and
    waits until the program reads its next line; true when `shown` appeared."""
    os.write(session.master, keys)
    time.sleep(0.5)   # the line is read, and the work under way
    return session.type_line(INTERRUPT, shown)


def interrupts(program, top, problems):
    """Ctrl-C stops what is typed or runs, and the session keeps its variables."""
    work = os.path.join(top, "interrupts")
    os.mkdir(work)
    session = terminal(program, work, environment(work))
    session.type_line(b"x = 7;\r", b"")
    # A statement typed over two lines, dropped while its second is typed.
    session.type_line(b"x = 1 +\r", b"")
    session.type_keys(b"2", b"2")
    if not session.type_line(INTERRUPT, b"^C"):
        problems.append("Ctrl-C while typing: no ^C and no fresh line")
    if not session.type_line(b"x;\r", number(7)):
        problems.append("Ctrl-C while typing: the statement typed so far was not dropped")
    session.type_line(b"_max_iterations = 100000000;\r", b"")
    session.type_line(b"create array: m[3000,3000];\r", b"")
    long_work = [
        (b"root_newton(z, 1, z*z+1, 2*z);\r", b"Interrupted.", "a root finder"),
        (b"p = m * m;\r", b"Interrupted.", "a product"),
        # The report starts on a line of its own.
        (b"m;\r", b"\r\nERROR ON LINE 10:\r\nInterrupted.", "printing a large matrix"),
        (b"run command: sleep 30\r", b"", "run command: sleep 30"),
    ]
    for keys, shown, what in long_work:
        start = time.monotonic()
        if not interrupt_after(session, keys, shown):
            problems.append(f"Ctrl-C during {what}: {shown!r} not on the screen")
        if time.monotonic() - start > WAIT_SECONDS:
            problems.append(f"Ctrl-C during {what}: the next line was not read")
        if not session.type_line(b"x;\r", number(7)):
            problems.append(f"after Ctrl-C during {what}: x is no longer 7")
    # Only m's overflow file: the interrupted product's is deleted.
    if os.listdir(work) != ["TMP1.$$$"]:
        problems.append(f"files after the interrupts: {os.listdir(work)}")
    status = session.finish(END_OF_INPUT)
    if status != 1:
        problems.append(f"Ctrl-D after interrupted statements: exit status {status}, expected 1")


def interrupted_plots(program, top, problems):
    """Ctrl-C stops a plot, which is not drawn; the variable plotted keeps its
    value. gnuplot is a stand-in that answers at once, but never for the
    array slow."""
    work = os.path.join(top, "plots")
    os.mkdir(work)
    standin = os.path.join(work, "gnuplot-standin")
    with open(standin, "w") as f:
        f.write("#!/bin/sh\ngrep -q \"^set title 'slow'\" && exec sleep 30\necho drawn\n")
    os.chmod(standin, 0o755)
    env = environment(work)
    env["QUENTARO_GNUPLOT"] = standin
    session = terminal(program, work, env)
    session.type_line(b"t = 7;\r", b"")
    session.type_line(b"create array: m[1000,1000];\r", b"")
    session.type_line(b"create array: slow[2];\r", b"")
    # 401 points of a sum over a million elements take seconds.
    for keys, what in ((b"plot: t, 0, 1, sum(m * t)\r", "plot: while it samples"),
                       (b"plot array: slow\r", "a plot that gnuplot draws")):
        if not interrupt_after(session, keys, b"Interrupted."):
            problems.append(f"Ctrl-C during {what}: the screen ends {session.screen[-100:]!r}")
        if not session.type_line(b"t;\r", number(7)):
            problems.append(f"after Ctrl-C during {what}: t is no longer 7")
    status = session.finish(END_OF_INPUT)
    if status != 1:
        problems.append(f"Ctrl-D after interrupted plots: exit status {status}, expected 1")


def interrupt_stopped(session, busy):
    """Stops the program as soon as busy() is true and presses Ctrl-C; once
    the interrupt waits for it, lets it go on. True when it was still busy
    when stopped."""
    pid = session.proc.pid
    deadline = time.monotonic() + WAIT_SECONDS
    while not busy() and time.monotonic() < deadline:
        time.sleep(0.001)
    os.kill(pid, signal.SIGSTOP)
    while not program_checks.proc_status(pid, "State").startswith("T") and time.monotonic() < deadline:
        time.sleep(0.001)
    caught = busy()
    os.write(session.master, INTERRUPT)
    sigint_bit = 1 << (signal.SIGINT - 1)
    while not int(program_checks.proc_status(pid, "ShdPnd"), 16) & sigint_bit and time.monotonic() < deadline:
        time.sleep(0.001)
    os.kill(pid, signal.SIGCONT)
    return caught


def interrupted_read(program, top, problems):
    """Ctrl-C stops read array: while it reads a long file; the variable keeps
    its value. The program is stopped while it reads, with two MiB or more
    still to come, and let go on once the Ctrl-C waits for it."""
    work = os.path.join(top, "read")
    os.mkdir(work)
    # Its last line is bad: a read that went on to the end would report it.
    data = os.path.join(work, "data.txt")
    with open(data, "wb") as f:
        f.write(b"1e400\n" * 10_000_000 + b"bad\n")
    size = os.path.getsize(data)
    session = terminal(program, work, environment(work))
    session.type_line(b"t = 7;\r", b"")
    start, lines = len(session.screen), session.shown.count(READING)
    os.write(session.master, b"read array: t from data.txt\r")
    if not interrupt_stopped(session, lambda: any(o < size - (2 << 20)
                                                  for o in program_checks.open_offsets(session.proc.pid, data))):
        problems.append("read array: the program could not be stopped while it read")
    session.wait_until_reading(lines + 1)
    if b"Interrupted." not in session.screen[start:]:
        problems.append(f"Ctrl-C during read array: the screen ends {session.screen[-100:]!r}")
    if not session.type_line(b"t;\r", number(7)):
        problems.append("after Ctrl-C during read array: t is no longer 7")
    if os.listdir(work) != ["data.txt"]:
        problems.append(f"files after Ctrl-C during read array: {sorted(os.listdir(work))}")
    status = session.finish(END_OF_INPUT)
    if status != 1:
        problems.append(f"Ctrl-D after an interrupted read: exit status {status}, expected 1")


def children_at_the_terminal(program, top, problems):
    """While a `run command:` child runs, Ctrl-C is the child's: one that
    handles it goes on, and so does the statement file that started it (an
    interrupt would have stopped the file). A child reads the terminal."""
    work = os.path.join(top, "children")
    os.mkdir(work)
    with open(os.path.join(work, "c.q"), "wb") as f:
        f.write(b"run command: trap 'echo handled' INT; sleep 2; echo done\n"
                b'print: "the file goes on"\n')
    session = terminal(program, work, environment(work), ["-f", "c.q"])
    session.type_keys(b"", b"QUENTARO")
    time.sleep(0.5)   # the child is sleeping
    os.write(session.master, INTERRUPT)
    session.wait_until_reading(1)
    screen = session.screen
    if b"handled" not in screen or b"done" not in screen or b"the file goes on" not in screen:
        problems.append(f"Ctrl-C during a child that handles it: the screen ends {screen[-80:]!r}")
    if b"Interrupted" in screen:
        problems.append("Ctrl-C during a child that handles it interrupted the calculator")
    session.type_line(b"run command: read v; echo \"got $v\"\r", b"")
    if not session.type_line(b"hello\r", b"got hello"):
        problems.append("a child did not read the terminal")
    status = session.finish(END_OF_INPUT)
    if status != 0:
        problems.append(f"children at the terminal: exit status {status}, expected 0")


def recall_file_limit(program, top, problems):
    home = os.path.join(top, "limit")
    os.mkdir(home)
    with open(os.path.join(home, RECALL), "wb") as f:
        f.write(b"".join(b"%d;\n" % i for i in range(1, 1101)))
    session = terminal(program, home, environment(home))
    if not session.type_line(UP + b"\r", number(1100)):
        problems.append("the newest line of a recall file of 1100 lines was not recalled")
    session.type_line(b"4242;\r", number(4242))
    status = session.finish(END_OF_INPUT)
    if status != 0:
        problems.append(f"Ctrl-D on an empty line: exit status {status}, expected 0")
    expected = b"".join(b"%d;\n" % i for i in range(102, 1101)) + b"4242;\n"
    recall = read_file(os.path.join(home, RECALL))
    if recall != expected:
        count = recall.count(b"\n") if recall else None
        problems.append(f"recall file of 1100 lines plus one: {count} lines, expected the last 1000")


def two_sessions_without_recall_file(program, top, problems):
    """Both sessions' lines are kept, in the order the sessions end."""
    lines = [b"1111;", b"2222;"]
    for order in ((0, 1), (1, 0)):
        home = os.path.join(top, "two-%d%d" % order)
        os.mkdir(home)
        sessions = [terminal(program, home, environment(home)) for _ in lines]
        for session, line in zip(sessions, lines):
            if not session.type_line(line + b"\r", number(int(line[:-1]))):
                problems.append(f"two sessions: {line!r} gave no result")
        for n in order:
            status = sessions[n].finish(END_OF_INPUT)
            if status != 0:
                problems.append(f"two sessions: session {n} ended with status {status}")
        recall = read_file(os.path.join(home, RECALL))
        expected = b"".join(lines[n] + b"\n" for n in order)
        if recall != expected:
            problems.append(f"two sessions ending in the order {order}: recall file {recall!r},"
                            f" expected {expected!r}")


def recall_file_left_alone(program, top, problems):
    """A FIFO, a read-only and an unreadable recall file stay as they are."""
    home = os.path.join(top, "fifo")
    os.mkdir(home)
    fifo = os.path.join(home, RECALL)
    os.mkfifo(fifo)
    session = terminal(program, home, environment(home))
    if not session.type_line(b"2+3;\r", number(5)):
        problems.append("a FIFO as the recall file: the console did not start")
    status = session.finish(END_OF_INPUT)
    if status != 0:
        problems.append(f"a FIFO as the recall file: exit status {status}")
    if not stat.S_ISFIFO(os.lstat(fifo).st_mode):
        problems.append("a FIFO as the recall file was replaced")
    old_lines = b"1;\n2;\n"
    for mode, recalled in ((0o400, number(2)), (0, b"")):
        home = os.path.join(top, "mode-%o" % mode)
        os.mkdir(home)
        path = os.path.join(home, RECALL)
        with open(path, "wb") as f:
            f.write(old_lines)
        os.chmod(path, mode)
        session = terminal(program, home, environment(home))
        # A file its owner may read is recalled from; one he may not is not.
        if not session.type_line(UP + b"\r", recalled):
            problems.append(f"recall file of mode {mode:o}: {recalled!r} not on the screen")
        session.type_line(b"3;\r", number(3))
        status = session.finish(END_OF_INPUT)
        if status != 0:
            problems.append(f"recall file of mode {mode:o}: exit status {status}")
        left = stat.S_IMODE(os.stat(path).st_mode)
        if left != mode:
            problems.append(f"recall file of mode {mode:o}: mode changed to {left:o}")
        if read_file(path) != old_lines:
            problems.append(f"recall file of mode {mode:o} rewritten: {read_file(path)!r}")


def results_into_file(program, top, problems):
    """stdout redirected: the file gets what a pipe gets, nothing of the typing."""
    work = os.path.join(top, "redirected")
    os.mkdir(work)
    with open(os.path.join(work, "out.txt"), "wb") as out:
        session = terminal(program, work, environment(work), stdout=out)
        session.type_line(b"x = 4;\r", b"\r\n")
        session.type_line(b"x*2;" + LEFT + LEFT + b"1\r", b"\r\n")
        status = session.finish(END_OF_INPUT)
    expected = subprocess.run([program], input=b"x = 4;\nx*12;\n", capture_output=True,
                              cwd=work, env=environment(work))
    if read_file(os.path.join(work, "out.txt")) != expected.stdout or status != 0:
        problems.append(f"standard output into a file: {read_file(os.path.join(work, 'out.txt'))!r},"
                        f" status {status}; through a pipe {expected.stdout!r}")
    if b"x*2;" not in session.screen:
        problems.append("standard output into a file: the line typed was not shown on the terminal")


def without_home(program, top, problems):
    work = os.path.join(top, "homeless")
    os.mkdir(work)
    session = terminal(program, work, environment(None))
    if not session.type_line(b"2+3;\r", number(5)):
        problems.append("without HOME: no result")
    # Ctrl-D ends the input at once, also in the middle of a statement,
    # which is then run.
    session.type_line(b"1 +\r", b"")
    session.type_line(b"2\r", b"")
    status = session.finish(END_OF_INPUT)
    if status != 0 or not session.screen.endswith(number(3)):
        problems.append(f"Ctrl-D after an unfinished statement: status {status},"
                        f" screen ends {session.screen[-40:]!r}")
    if os.listdir(work):
        problems.append(f"without HOME: files written {os.listdir(work)}")


def pipe_loads_nothing(program, top, problems):
    env = environment(top)
    env["LD_DEBUG"] = "libs"
    run = subprocess.run([program], input=b"2+3;\n", capture_output=True, env=env, cwd=top)
    if b"libreadline" in run.stderr or b"libreadline" in run.stdout:
        problems.append("the line editing library was loaded although standard input is a pipe")
    if b"libc.so" not in run.stderr:
        problems.append("LD_DEBUG shows no library at all: the check above proves nothing")


CHECKS = [editing_and_recall, interrupts, interrupted_plots, interrupted_read, children_at_the_terminal,
          recall_file_limit, two_sessions_without_recall_file, recall_file_left_alone, results_into_file,
          without_home, pipe_loads_nothing]


def main():
    opts = program_checks.program_options(__doc__)
    global INPUTRC
    settings = tempfile.NamedTemporaryFile(prefix="quentaro-inputrc-")
    settings.write(INPUTRC_TEXT)
    settings.flush()
    INPUTRC = settings.name
    return program_checks.run_checks(opts.program, CHECKS, "quentaro-terminal-")


if __name__ == "__main__":
    sys.exit(main())
