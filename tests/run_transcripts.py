#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs quentaro transcript cases against one or more builds of the calculator.

    run_transcripts.py --program PATH [--program PATH ...] [--case STEM/NAME]
                       [--wrapper 'COMMAND WORDS'] FILE.case ...
    run_transcripts.py --list FILE.case ...

Every case runs in a fresh temporary directory (its current directory), with
the runner's environment minus QUENTARO, COMSPEC and QUENTARO_GNUPLOT plus the
case's `env:` lines, its `stdin:` block as standard input, and a 20 s time
limit. Standard output, standard error, the exit status and the files left in
the directory must all match exactly, byte for byte. With --wrapper the
program is started through that command (split like a shell does), e.g.
--wrapper 'valgrind -q'.

Case file format (tests/transcripts/README.md says the same with examples):

  # comment            a line starting with '#'; blank lines are ignored
  === NAME             starts a case; NAME is [A-Za-z0-9_.-]+, unique in the file
  args: WORDS          command-line arguments, split like a POSIX shell (shlex)
  run: WORDS           runs WORDS (split the same way) instead of the program,
                       with the program under test first on PATH as
                       `quentaro` (started through the --wrapper, if any): a
                       script that starts with #!/usr/bin/env -S quentaro ...
                       runs it; not with args:
  env: NAME=VALUE      sets a variable, VALUE verbatim to the end of the line
                       (may be empty); repeat the line for several variables
  status: N            expected exit status (default 0)
  requires: nonroot    skip the case (counted as passed) when run as root
  ulimit-fsize: N      file size limit in bytes for the program; SIGXFSZ is
                       ignored, so a write past it fails with EFBIG
  ulimit-as: N         address-space limit in bytes for the program; skipped,
                       with the reason, under --wrapper (the limit would bind
                       the wrapper too) and for a program built with
                       AddressSanitizer (its shadow memory needs terabytes)
  run-as: USER         when the runner is root, the program runs as USER (its
                       run directory and files are given to USER first), so
                       that a read-only directory is read-only for it; the
                       program is started from a private copy USER may run,
                       wherever the build lies. Skipped, with the reason, only
                       where the runner cannot change to USER
  mode NAME 0555       sets the octal mode of a file or directory the case
                       made, or of '.', the run directory, after the files
  leaves NAME          the program must leave file NAME (content not checked)
  stdin:               standard input (empty without this block)
  stdout:              expected standard output; required in every case
  stderr:              expected standard error (empty without this block)
  file NAME:           a file made before the run (NAME may hold a directory)
  leaves NAME:         a file the program must leave, with exactly this content

A block header (the last five forms) is followed by its block: the lines that
start with '|'. A line '|TEXT|' stands for TEXT and a line end; a line '|TEXT'
without the closing bar stands for TEXT alone, with no line end. A header
written as 'stdout (escaped):' (any block) reads \\xNN, \\r, \\t, \\0 and \\\\
in its lines as escapes; otherwise the text is literal. In stdout and leaves
blocks the whole line '|{banner}|' stands for the version banner the
calculator prints at every start. A header with no block lines means empty.

No file may be left in the run directory but those the case made and those
named by `leaves` lines; any other one (an overflow file TMP1.$$$, say) fails.
"""

import argparse
import difflib
import os
import pwd
import re
import resource
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field

import program_checks

BANNER = ("\n\n\n" + " " * 36 + "QUENTARO\n" + " " * 34 + "Version 1.00\n"
          + " " * 30 + "Engineering calculus\n" + " " * 32 + "for the console.\n"
          + " " * 29 + "(c) Quentaro team 2026\n" + "\n\n\n").encode()
TIMEOUT_SECONDS = 20
MAX_DIFF_LINES = 80      # a runaway output should not flood the log
MAX_DIFFED_FILE = 8192   # larger (binary) files are compared by size and offset

CASE_NAME = re.compile(r"[A-Za-z0-9_.-]+")
ENV_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
VALUE_LINE = re.compile(r"(args|run|env|status|requires|ulimit-fsize|ulimit-as|run-as):(.*)")
HEADER = re.compile(r"(stdin|stdout|stderr|file (.+?)|leaves (.+?))( \(escaped\))?:")
ESCAPES = {"r": b"\r", "t": b"\t", "0": b"\0", "\\": b"\\"}


class CaseError(Exception):
    """A malformed case file, reported as FILE:LINE: message."""


@dataclass
class Case:
    name: str                                   # FILE_STEM/CASE_NAME
    args: list | None = None
    run: list | None = None                     # run instead of the program
    env: dict = field(default_factory=dict)
    stdin: bytes | None = None
    stdout: bytes | None = None
    stderr: bytes | None = None
    status: int | None = None
    files: dict = field(default_factory=dict)   # name -> content made before the run
    modes: dict = field(default_factory=dict)   # name -> mode set before the run
    leaves: dict = field(default_factory=dict)  # name -> expected content, or None
    nonroot: bool = False
    fsize: int | None = None
    address_space: int | None = None
    run_as: str | None = None


def to_bytes(text):
    return text.encode("utf-8", "surrogateescape")


def unescape(text):
    out, pos = bytearray(), 0
    for m in re.finditer(r"\\(x[0-9A-Fa-f]{2}|.?)", text):
        out += to_bytes(text[pos:m.start()])
        code = m.group(1)
        if len(code) == 3:
            out.append(int(code[1:], 16))
        elif code in ESCAPES:
            out += ESCAPES[code]
        else:
            raise ValueError(f"unknown escape '\\{code}'")
        pos = m.end()
    return bytes(out + to_bytes(text[pos:]))


def block_content(lines, escaped, banner):
    out = bytearray()
    for line in lines:
        if banner and line == "|{banner}|":
            out += BANNER
            continue
        closed = len(line) >= 2 and line.endswith("|")
        text = line[1:-1] if closed else line[1:]
        out += unescape(text) if escaped else to_bytes(text)
        out += b"\n" if closed else b""
    return bytes(out)


def check_path(name):
    parts = name.split("/")
    if name.startswith("/") or any(p in ("", ".", "..") for p in parts):
        raise ValueError(f"bad file name '{name}' (must be relative, without '.' or '..')")
    return name


def set_once(case, attr, value, what):
    if getattr(case, attr) is not None:
        raise ValueError(f"second '{what}' in this case")
    setattr(case, attr, value)


def add_value(case, key, value, raw_value):
    if key == "args":
        set_once(case, "args", shlex.split(value), "args:")
    elif key == "run":
        set_once(case, "run", shlex.split(value), "run:")
    elif key == "env":
        name, eq, val = raw_value.lstrip().partition("=")
        if not eq or not ENV_NAME.fullmatch(name) or name in case.env:
            raise ValueError("expected 'env: NAME=value' with a new NAME")
        case.env[name] = val
    elif key == "status":
        set_once(case, "status", int(value), "status:")
    elif key == "ulimit-fsize":
        set_once(case, "fsize", int(value), "ulimit-fsize:")
    elif key == "ulimit-as":
        set_once(case, "address_space", int(value), "ulimit-as:")
    elif key == "run-as":
        try:
            pwd.getpwnam(value)
        except KeyError:
            raise ValueError(f"no user '{value}'") from None
        set_once(case, "run_as", value, "run-as:")
    elif value == "nonroot":
        case.nonroot = True
    else:
        raise ValueError(f"unknown requirement '{value}'")


def add_block(case, m, content):
    kind, file_name, leaves_name = m.group(1), m.group(2), m.group(3)
    if leaves_name is not None:
        if check_path(leaves_name) in case.leaves:
            raise ValueError(f"second 'leaves {leaves_name}'")
        case.leaves[leaves_name] = content
    elif file_name is not None:
        if check_path(file_name) in case.files:
            raise ValueError(f"second 'file {file_name}:'")
        case.files[file_name] = content
    else:
        set_once(case, kind, content, kind + ":")


def finish_case(case):
    if case.stdout is None:
        raise ValueError(f"case {case.name} has no 'stdout:' block")
    if case.run is not None and case.args is not None:
        raise ValueError(f"case {case.name} has both 'args:' and 'run:'")
    dirs = {"."} | {f.rsplit("/", n)[0] for f in case.files for n in range(1, f.count("/") + 1)}
    for name in case.modes:
        if name not in dirs and name not in case.files:
            raise ValueError(f"'mode {name}' names no file or directory of case {case.name}")


def parse_file(path):
    """Returns the cases of one case file, raising CaseError when it is malformed."""
    stem = os.path.splitext(os.path.basename(path))[0]
    with open(path, encoding="utf-8", errors="surrogateescape", newline="") as f:
        lines = f.read().split("\n")
    cases, case, i = [], None, 0
    try:
        while i < len(lines):
            raw = lines[i]
            line = raw.rstrip()
            i += 1
            if "\r" in raw:
                raise ValueError("carriage return in a case file (write '\\r' in an escaped block)")
            if not line or line.startswith("#"):
                continue
            if line.startswith("|"):
                raise ValueError("block line without a header line before it")
            if line.startswith("==="):
                name = line[3:].strip()
                if not CASE_NAME.fullmatch(name):
                    raise ValueError(f"bad case name '{name}' (use A-Z a-z 0-9 _ . -)")
                if any(c.name == f"{stem}/{name}" for c in cases):
                    raise ValueError(f"second case named '{name}'")
                if case:
                    finish_case(case)
                case = Case(f"{stem}/{name}")
                cases.append(case)
                continue
            if case is None:
                raise ValueError("directive before the first '=== name' line")
            if m := VALUE_LINE.fullmatch(line):
                add_value(case, m.group(1), m.group(2).strip(), raw[len(m.group(1)) + 1:])
            elif m := HEADER.fullmatch(line):
                start = i
                while i < len(lines) and lines[i].startswith("|"):
                    i += 1
                banner = m.group(1) == "stdout" or m.group(3) is not None
                add_block(case, m, block_content(lines[start:i], m.group(4) is not None, banner))
            elif line.startswith("leaves "):
                name = check_path(line[7:].strip())
                if name in case.leaves:
                    raise ValueError(f"second 'leaves {name}'")
                case.leaves[name] = None
            elif m := re.fullmatch(r"mode (.+) ([0-7]{3,4})", line):
                if m.group(1) != ".":
                    check_path(m.group(1))
                case.modes[m.group(1)] = int(m.group(2), 8)
            else:
                raise ValueError(f"unknown line '{line}'")
        if case:
            finish_case(case)
    except ValueError as e:
        raise CaseError(f"{path}:{i}: {e}") from None
    return cases


def switched_user(case):
    """The account the program runs as, or None to run it as the runner."""
    return pwd.getpwnam(case.run_as) if case.run_as and os.geteuid() == 0 else None


def change_of_user_fails(user):
    """Why this process cannot become `user` (a user namespace that maps no
    other account, say), or None when it can: tried in a child that exits."""
    pid = os.fork()
    if pid == 0:
        try:
            os.setgroups([])
            os.setgid(user.pw_gid)
            os.setuid(user.pw_uid)
            os._exit(0)
        except OSError as e:
            os._exit(min(e.errno, 255) or 1)
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    return None if code == 0 else f"cannot change to user {user.pw_name}: {os.strerror(code)}"


def private_copy(program, user):
    """A copy of the program in a new directory that only `user` may enter, so
    that it starts even when the build lies under a directory closed to
    `user` (a clone in root's home, mode 0700). Returns (directory, copy)."""
    directory = tempfile.mkdtemp(prefix="quentaro-program-")
    copy = os.path.join(directory, os.path.basename(program))
    shutil.copyfile(program, copy)
    for path, mode in ((copy, 0o500), (directory, 0o500)):
        os.chown(path, user.pw_uid, user.pw_gid)
        os.chmod(path, mode)
    return directory, copy


def prepare(case, top):
    for name, content in case.files.items():
        path = os.path.join(top, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    if user := switched_user(case):
        for dirpath, dirnames, filenames in os.walk(top):
            for name in [dirpath] + [os.path.join(dirpath, n) for n in dirnames + filenames]:
                os.chown(name, user.pw_uid, user.pw_gid)
    # Deepest first, the run directory last, so no chmod locks out the next one.
    for name in sorted(case.modes, key=lambda n: (n == ".", -n.count("/"))):
        os.chmod(os.path.join(top, name), case.modes[name])


def program_on_path(program, env, wrapper):
    """A new directory holding `quentaro`, put first on env's PATH: a link to
    the program, or with a wrapper a script that starts the program through
    it; returns the directory."""
    directory = tempfile.mkdtemp(prefix="quentaro-path-")
    os.chmod(directory, 0o755)
    found = os.path.abspath(program if os.sep in program else shutil.which(program))
    name = os.path.join(directory, "quentaro")
    if wrapper:
        with open(name, "w") as f:
            f.write(f'#!/bin/sh\nexec {shlex.join([*wrapper, found])} "$@"\n')
        os.chmod(name, 0o755)
    else:
        os.symlink(found, name)
    env["PATH"] = directory + os.pathsep + env.get("PATH", os.defpath)
    return directory


def execute(case, program, top, timeout, wrapper=()):
    """Runs the program in top; returns (stdout, stderr, exit status or None on a timeout)."""
    env = program_checks.program_environment()
    env.update(case.env)
    user = switched_user(case)
    command = [*wrapper, program, *(case.args or [])]
    path_directory = None
    if case.run is not None:
        path_directory = program_on_path(program, env, wrapper)
        command = case.run
    try:
        return start_and_wait(case, command, top, env, user, timeout)
    finally:
        if path_directory:
            shutil.rmtree(path_directory, ignore_errors=True)


def start_and_wait(case, command, top, env, user, timeout):

    def set_limits():
        if case.fsize is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (case.fsize, case.fsize))
        if case.address_space is not None:
            resource.setrlimit(resource.RLIMIT_AS, (case.address_space, case.address_space))
        if user:
            os.setgroups([])
            os.setgid(user.pw_gid)
            os.setuid(user.pw_uid)

    needs_setup = case.fsize is not None or case.address_space is not None or user
    proc = subprocess.Popen(
        command, cwd=top, env=env, stdin=subprocess.PIPE,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
        preexec_fn=set_limits if needs_setup else None)
    try:
        out, err = proc.communicate(case.stdin or b"", timeout=timeout)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)   # with anything it started
        except ProcessLookupError:
            pass
        out, err = proc.communicate()
        return out, err, None
    return out, err, proc.returncode


def unlock(top):
    """Gives back the permissions a `mode` line or the program took away."""
    os.chmod(top, 0o700)
    for dirpath, dirnames, filenames in os.walk(top):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            if not os.path.islink(path):
                os.chmod(path, 0o700 if name in dirnames else 0o600)


def files_left(top):
    found = set()
    for dirpath, dirnames, filenames in os.walk(top):
        links = [d for d in dirnames if os.path.islink(os.path.join(dirpath, d))]
        for name in filenames + links:
            found.add(os.path.relpath(os.path.join(dirpath, name), top).replace(os.sep, "/"))
    return found


def visible(line):
    out = []
    for ch in line:
        code = ord(ch)
        if 0xDC80 <= code <= 0xDCFF:            # a byte that is not UTF-8
            out.append(f"\\x{code - 0xDC00:02x}")
        elif code < 32 or code == 127:
            out.append({"\t": "\\t", "\r": "\\r", "\0": "\\0"}.get(ch, f"\\x{code:02x}"))
        else:
            out.append(ch)
    return "".join(out)


def as_block(data):
    """The bytes as case-file block lines, so line ends and trailing blanks show."""
    lines = data.decode("utf-8", "surrogateescape").split("\n")
    last = lines.pop()
    shown = [f"|{visible(line)}|" for line in lines]
    return shown + [f"|{visible(last)}"] if last else shown


def difference(what, expected, actual):
    """None when equal, otherwise a readable account of how the bytes differ."""
    if expected == actual:
        return None
    if max(len(expected), len(actual)) > MAX_DIFFED_FILE:
        at = next((k for k, (a, b) in enumerate(zip(expected, actual)) if a != b),
                  min(len(expected), len(actual)))
        return (f"{what} differs: expected {len(expected)} bytes, got {len(actual)}, "
                f"first difference at offset {at}")
    diff = list(difflib.unified_diff(as_block(expected), as_block(actual),
                                     f"expected {what}", f"actual {what}", lineterm=""))
    if len(diff) > MAX_DIFF_LINES:
        diff = diff[:MAX_DIFF_LINES] + [f"... {len(diff) - MAX_DIFF_LINES} more diff lines"]
    return f"{what} differs:\n" + "\n".join(diff)


def check(case, top, out, err, status):
    problems = []
    if status is None:
        problems.append("timed out and was killed")
    elif status != (case.status or 0):
        got = f"killed by signal {-status}" if status < 0 else f"exit status {status}"
        problems.append(f"{got}, expected exit status {case.status or 0}")
    problems.append(difference("stdout", case.stdout, out))
    problems.append(difference("stderr", case.stderr or b"", err))
    unlock(top)
    left, wanted = files_left(top), set(case.files) | set(case.leaves)
    problems += [f"unexpected file left: {name}" for name in sorted(left - wanted)]
    problems += [f"missing file: {name}" for name in sorted(wanted - left)]
    for name, content in case.leaves.items():
        if content is not None and name in left:
            with open(os.path.join(top, name), "rb") as f:
                problems.append(difference(f"file {name}", content, f.read()))
    return [p for p in problems if p]


_sanitized = {}


def built_with_address_sanitizer(program):
    """Whether the program file calls the AddressSanitizer's start-up."""
    path = program if os.sep in program else shutil.which(program)
    if path not in _sanitized:
        try:
            with open(path, "rb") as f:
                _sanitized[path] = b"__asan_init" in f.read()
        except (OSError, TypeError):
            _sanitized[path] = False
    return _sanitized[path]


def skip_reason(case, program, wrapper):
    """Why the case cannot run here, or None."""
    if case.address_space is not None:
        if wrapper:
            return "an address-space limit would bind the wrapper too"
        if built_with_address_sanitizer(program):
            return "an address-space limit leaves no room for AddressSanitizer's shadow memory"
    as_root = os.geteuid() == 0
    if case.run_as and as_root:
        if problem := change_of_user_fails(switched_user(case)):
            return problem
    elif case.nonroot and as_root:
        return "requires nonroot, running as root"
    return None


def run_case(case, program, timeout, wrapper=()):
    """Returns 'ok', ('skip', reason) or a list of problems."""
    if reason := skip_reason(case, program, wrapper):
        return ("skip", reason)
    top = tempfile.mkdtemp(prefix="quentaro-case-")
    copied = None
    try:
        try:
            prepare(case, top)
            user = switched_user(case)
            found = program if os.sep in program else shutil.which(program)
            if user and found and os.path.isfile(found):
                copied, program = private_copy(found, user)
        except OSError as e:
            return [f"cannot make the case's files: {e}"]
        try:
            out, err, status = execute(case, program, top, timeout, wrapper)
        except OSError as e:
            return [f"cannot start the program: {e}"]
        return check(case, top, out, err, status) or "ok"
    finally:
        unlock(top)
        shutil.rmtree(top, ignore_errors=True)
        if copied:
            shutil.rmtree(copied, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description="Runs quentaro transcript cases.")
    ap.add_argument("--program", action="append", default=[], help="program to test (repeatable)")
    ap.add_argument("--case", help="run only this case, named FILE_STEM/CASE_NAME")
    ap.add_argument("--list", action="store_true", help="print the case names and stop")
    ap.add_argument("--wrapper", default="", help="command that starts the program (split like a shell)")
    ap.add_argument("--timeout", type=float, default=TIMEOUT_SECONDS, help=argparse.SUPPRESS)
    ap.add_argument("files", nargs="+", metavar="FILE.case")
    opts = ap.parse_args()
    cases, seen = [], set()
    try:
        for path in opts.files:
            for case in parse_file(path):
                if case.name in seen:
                    raise CaseError(f"{path}: case {case.name} is also in another file")
                seen.add(case.name)
                cases.append(case)
    except (CaseError, OSError) as e:
        print(e, file=sys.stderr)
        return 2
    if opts.list:
        print("\n".join(c.name for c in cases))
        return 0
    if not opts.program:
        ap.error("--program is required unless --list is given")
    if opts.case:
        cases = [c for c in cases if c.name == opts.case]
        if not cases:
            print(f"no case named {opts.case}", file=sys.stderr)
            return 2
    programs = [os.path.abspath(p) if os.sep in p else p for p in opts.program]
    passed = failed = 0
    for case in cases:
        for shown, program in zip(opts.program, programs):
            result = run_case(case, program, opts.timeout, shlex.split(opts.wrapper))
            if result == "ok":
                passed += 1
                print(f"ok {case.name} [{shown}]", flush=True)
            elif isinstance(result, tuple):
                passed += 1
                print(f"skip {case.name} [{shown}] ({result[1]})", flush=True)
            else:
                failed += 1
                details = "\n".join(result).replace("\n", "\n  ")
                print(f"FAIL {case.name} [{shown}]\n  {details}", flush=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
