#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end test of the calculator's end on every signal that ends a process.

    signals_test.py --program PATH [--program PATH ...]

For each signal whose default action ends a process (SIGINT, SIGTERM and
SIGHUP, and the others that the program also cleans up after: SIGQUIT,
SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR and a
real-time signal), with standard input a pipe, and each place where the
program can be when it arrives (computing a long numerical method, waiting for
a console line, waiting for a `run command:`; for SIGINT and SIGTERM also
forming a long matrix product), the program is started in a fresh directory
with a history file open and an 8192-element array (so an overflow file
exists), the signal is sent, and the test checks that the program ends at once
with status 128 + the signal number, that no overflow file remains, that the
history file holds every line read (also the one of the statement still
running, which was not yet flushed) and that standard output was flushed (the
banner arrives although a pipe is block-buffered). A product ends within
PROMPT_SECONDS of the signal: it looks for one between its blocks.

A pipe closed while the program prints a large matrix into it ends the program
as SIGPIPE does, within PROMPT_SECONDS (printing looks for a signal every 1024
numbers; the whole print takes several seconds), with no overflow file left.

SIGTERM while `read array:` reads a large file or fills the array from it, or
while `write array:` writes one, ends the program with status 143 and leaves
no file of its own: no overflow file of the array being read, no new file of
the one being written. The program is stopped (SIGSTOP) at the moment that
shows it is at that step, sent the signal and let go on.

Also SIGXFSZ: with a file-size limit and the signal at its default action
(which would kill the process), an overflow file too large for the limit must
give error 21 and no file, not a killed program and a partial file.
"""

import concurrent.futures
import glob
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time

import program_checks

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2,
           signal.SIGALRM, signal.SIGXCPU, signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO, signal.SIGPWR,
           signal.SIGRTMIN + 1)
PARALLEL_RUNS = 8
SETUP = (b"open history file: h.log\n"
         b"create array: a(8192);\n"
         b"a[8192] = 7;\n")
# What the program is doing when the signal comes: the last input line, and
# whether standard input stays open afterwards.
SITUATIONS = {
    "computing": b"_max_iterations = 100000000;\nroot_newton(x, 1, x*x+1, 2*x);\n",
    "reading": b"",
    "running-command": b"run command: sleep 30\n",
}
# Situations that only some signals are tried in: the long loops, whose
# looking for a signal is the same for every signal.
LOOP_SITUATIONS = {
    "multiplying": b"create array: m[4000,4000];\nm * m;\n",
}
LOOP_SIGNALS = (signal.SIGINT, signal.SIGTERM)
START_SECONDS = 10   # for the overflow file to appear
END_SECONDS = 10     # for the program to end after the signal
PROMPT_SECONDS = 1.5  # for a long loop to end after the signal


def signal_name(sig):
    try:
        return signal.Signals(sig).name
    except ValueError:
        return f"SIGRTMIN+{sig - signal.SIGRTMIN}"


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return condition()


def run_one(program, sig, situation):
    """Returns a list of problems, empty when the run behaved."""
    problems = []
    top = tempfile.mkdtemp(prefix="quentaro-signal-")
    env = program_checks.program_environment()
    # Output goes to files: a command the program started may hold a pipe open.
    out_file, err_file = tempfile.TemporaryFile(), tempfile.TemporaryFile()
    proc = subprocess.Popen([program], cwd=top, env=env, stdin=subprocess.PIPE,
                            stdout=out_file, stderr=err_file, start_new_session=True)
    overflow = lambda: glob.glob(os.path.join(top, "TMP*.$$$"))
    try:
        text = SETUP + {**SITUATIONS, **LOOP_SITUATIONS}[situation]
        proc.stdin.write(text)
        proc.stdin.flush()
        if not wait_for(lambda: overflow() or proc.poll() is not None, START_SECONDS):
            problems.append("no overflow file appeared")
        time.sleep(0.3)   # into the long statement, the read or the wait
        if proc.poll() is not None:
            problems.append(f"ended before the signal with status {proc.returncode}")
        proc.send_signal(sig)
        sent = time.monotonic()
        try:
            proc.wait(timeout=END_SECONDS)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            problems.append(f"still running {END_SECONDS} s after the signal")
        took = time.monotonic() - sent
        if situation in LOOP_SITUATIONS and took > PROMPT_SECONDS:
            problems.append(f"ended {took:.1f} s after the signal, more than {PROMPT_SECONDS} s")
        out_file.seek(0)
        err_file.seek(0)
        out, err = out_file.read(), err_file.read()
        expected = 128 + sig
        if proc.returncode != expected:
            got = (f"killed by signal {-proc.returncode}" if proc.returncode < 0
                   else f"exit status {proc.returncode}")
            problems.append(f"{got}, expected exit status {expected}")
        if err:
            problems.append(f"standard error: {err!r}")
        if b"QUENTARO" not in out:
            problems.append("standard output was not flushed (no banner)")
        left = [os.path.basename(p) for p in overflow()]
        if left:
            problems.append(f"overflow files left: {left}")
        history = os.path.join(top, "h.log")
        content = open(history, "rb").read() if os.path.exists(history) else b""
        lines_read = text.split(b"\n", 1)[1]   # the line that opens it is not in it
        if content != lines_read:
            problems.append(f"history file holds {content!r}, expected {lines_read!r}")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        try:
            os.killpg(proc.pid, signal.SIGKILL)   # a command it left running
        except ProcessLookupError:
            pass
        proc.stdin.close()
        for name in os.listdir(top):
            os.unlink(os.path.join(top, name))
        os.rmdir(top)
    return problems


def closed_pipe(program):
    """Returns a list of problems, empty when the run behaved."""
    problems = []
    with tempfile.TemporaryDirectory(prefix="quentaro-pipe-") as top:
        env = program_checks.program_environment()
        # The calculator's SIGPIPE at its default action, not ignored as here.
        proc = subprocess.Popen([program], cwd=top, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True, restore_signals=True)
        try:
            proc.stdin.write(b"create array: m[3000,6000];\nexp(m) * _pi;\n")
            proc.stdin.close()
            got = 0
            while got < 1 << 20:
                chunk = proc.stdout.read1(65536)
                if not chunk:
                    break
                got += len(chunk)
            proc.stdout.close()
            closed = time.monotonic()
            try:
                proc.wait(timeout=END_SECONDS)
            except subprocess.TimeoutExpired:
                problems.append(f"still running {END_SECONDS} s after the pipe was closed")
            took = time.monotonic() - closed
            if took > PROMPT_SECONDS:
                problems.append(f"ended {took:.1f} s after the pipe was closed, more than {PROMPT_SECONDS} s")
            if proc.returncode != 128 + signal.SIGPIPE:
                problems.append(f"status {proc.returncode}, expected {128 + signal.SIGPIPE}")
            if os.listdir(top):
                problems.append(f"files left: {os.listdir(top)}")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stderr.close()
    return problems


def file_size_signal(program):
    """Returns a list of problems, empty when the run behaved."""
    with tempfile.TemporaryDirectory(prefix="quentaro-xfsz-") as top:
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (32768, 32768))
        proc = subprocess.run([program], cwd=top, input=b"create array: a[9000];\nshow variable list.\n",
                              capture_output=True, env=program_checks.program_environment(),
                              preexec_fn=limit, timeout=END_SECONDS)
        problems = []
        if proc.returncode != 1:
            problems.append(f"status {proc.returncode}, expected 1")
        report = b"ERROR ON LINE 1:\nMemory overflow file for [a] can not be written to.\nNo variables found.\n"
        if not proc.stdout.endswith(report):
            problems.append(f"output ends {proc.stdout[-120:]!r}")
        if os.listdir(top):
            problems.append(f"files left: {os.listdir(top)}")
        return problems


def stop_at(proc, step):
    """Stops the program as soon as step() is true; true when it still is once
    the program has stopped."""
    wait_for(lambda: step() or proc.poll() is not None, START_SECONDS)
    proc.send_signal(signal.SIGSTOP)
    wait_for(lambda: proc.poll() is not None or program_checks.proc_status(proc.pid, "State").startswith("T"),
             END_SECONDS)
    return proc.poll() is None and step()


def file_commands(program):
    """Returns a list of problems, empty when every run behaved."""
    problems = []
    with tempfile.TemporaryDirectory(prefix="quentaro-files-") as top:
        data = os.path.join(top, "data.txt")
        with open(data, "wb") as f:
            f.write(b"0.25\n" * 10_000_000)
        size = os.path.getsize(data)
        mine = lambda: glob.glob(os.path.join(top, "TMP*.$$$")) + glob.glob(os.path.join(top, ".quentaro-*"))
        # What the program is asked, and what shows it is at the step.
        steps = {
            "read array: reading the file": (
                b"read array: d from data.txt\n",
                lambda pid: any(o < size - (2 << 20) for o in program_checks.open_offsets(pid, data))),
            "read array: filling the array": (
                b"read array: d from data.txt\n",
                lambda pid: program_checks.open_offsets(pid, data) and glob.glob(os.path.join(top, "TMP*.$$$"))),
            "write array: writing the file": (
                b"create array: w[10000000];\nwrite array: w to out.txt\n",
                lambda pid: glob.glob(os.path.join(top, ".quentaro-*.tmp"))),
        }
        env = program_checks.program_environment()
        for what, (text, at_step) in steps.items():
            proc = subprocess.Popen([program], cwd=top, env=env, stdin=subprocess.PIPE,
                                    stdout=subprocess.DEVNULL, start_new_session=True)
            try:
                proc.stdin.write(text)
                proc.stdin.flush()
                if not stop_at(proc, lambda: at_step(proc.pid)):
                    problems.append(f"{what}: the program could not be stopped at that step")
                proc.send_signal(signal.SIGTERM)
                proc.send_signal(signal.SIGCONT)
                proc.wait(timeout=END_SECONDS)
                if proc.returncode != 128 + signal.SIGTERM:
                    problems.append(f"{what}: status {proc.returncode}, expected {128 + signal.SIGTERM}")
            except subprocess.TimeoutExpired:
                problems.append(f"{what}: still running {END_SECONDS} s after the signal")
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                proc.stdin.close()
            left = [os.path.basename(p) for p in mine()]
            if left or os.path.exists(os.path.join(top, "out.txt")):
                problems.append(f"{what}: files left: {sorted(os.listdir(top))}")
            for p in mine():
                os.unlink(p)
    return problems


def main():
    opts = program_checks.program_options(__doc__)
    # The program starts with every signal at its default action, not with
    # one the test runner inherited ignored: a handler of this process is
    # reset when the program starts, an ignored signal would stay ignored.
    for s in SIGNALS:
        signal.signal(s, signal.SIG_DFL)
    results = program_checks.results()
    for program in opts.program:
        runs = [(sig, situation) for sig in SIGNALS for situation in SITUATIONS]
        runs += [(sig, situation) for sig in LOOP_SIGNALS for situation in LOOP_SITUATIONS]
        with concurrent.futures.ThreadPoolExecutor(PARALLEL_RUNS) as pool:
            outcomes = pool.map(lambda run: run_one(program, *run), runs)
            for (sig, situation), problems in zip(runs, outcomes):
                results.report(f"{signal_name(sig)}/{situation} [{program}]", problems)
        results.report(f"SIGPIPE/closed-while-printing [{program}]", closed_pipe(program))
        results.report(f"SIGXFSZ/file-size-limit [{program}]", file_size_signal(program))
        results.report(f"SIGTERM/file-commands [{program}]", file_commands(program))
    return results.summary()


if __name__ == "__main__":
    sys.exit(main())
