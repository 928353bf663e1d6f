#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Plots drawn by the real gnuplot, against each program.

    plot_test.py --program PATH [--program PATH ...]

The transcript cases check the script the calculator writes with a stand-in
for gnuplot; this test checks what gnuplot makes of it:

- a text plot of 79 x 24 characters when standard output is no terminal, with
  its frame, the title (the expression) above it, the name of VAR below it and
  the curve inside the frame; VAR keeps its value; a point that cannot be
  evaluated is only a gap; a title with a quote in it is drawn as it is;
- a text plot of the terminal's size (its columns but the last, its lines)
  when standard output is a terminal;
- plot array: of several columns draws one curve per column, with its key;
- an open history file receives the text plot exactly as it is shown;
- plot file: writes an SVG that parses as XML with the title in it, a PNG
  with its signature and size, and a PDF;
- both programs print the same bytes.
"""

import os
import pty
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl
import xml.etree.ElementTree as ElementTree

import program_checks

FRAME = re.compile(r"^( *\S* *)\+(-+)\+$")   # a frame's top or bottom line: +----+
results = program_checks.results()
check = results.check


def run(program, statements, directory):
    """What the program prints (without the banner) for statements piped in."""
    env = program_checks.program_environment()
    done = subprocess.run([program], input=statements.encode(), cwd=directory, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return program_checks.after_banner(done.stdout.decode()), done.stderr.decode(), done.returncode


def frame_of(lines):
    """(top, bottom, left, right) of the plot's frame: line indices and columns."""
    borders = [(i, m) for i, line in enumerate(lines) if (m := FRAME.match(line))]
    if len(borders) < 2:
        return None
    (top, first), (bottom, _) = borders[0], borders[-1]
    left = len(first.group(1))
    return top, bottom, left, left + len(first.group(2)) + 1


def text_plot_checks(name, plot, title, x_label, width, height):
    lines = plot.split("\n")
    check(len(lines) == height, f"{name}: {height} lines (got {len(lines)})")
    check(max(len(line) for line in lines) <= width, f"{name}: no line wider than {width}")
    frame = frame_of(lines)
    check(frame is not None, f"{name}: a frame")
    if frame is None:
        return
    top, bottom, left, right = frame
    check(any(title in line for line in lines[:top]), f"{name}: the title {title!r} above the frame")
    check(any(line.strip() == x_label for line in lines[bottom + 1:]), f"{name}: {x_label!r} below the frame")
    # (The title may hold a '*' of its own.)
    curve = [(i, j) for i, line in enumerate(lines) for j, c in enumerate(line) if c == "*" and i > top - 1]
    check(len(curve) > 20, f"{name}: a curve")
    check(all(top < i < bottom and left < j < right for i, j in curve), f"{name}: the curve inside the frame")


def console_plots(program, directory):
    statements = ("x = 5;\n"
                  "plot: x, 0, 2*_pi, sin(x)\n"
                  "x;\n"
                  "plot: t, -1, 1, 1/t\n"
                  "it's = 2;\n"
                  "plot: q, 0, 1, it's * q\n")
    out, err, status = run(program, statements, directory)
    check(status == 0 and err == "" and "ERROR" not in out, "text plots: no error")
    # Three plots of 24 lines each, the value of x after the first.
    lines = out.split("\n")
    check(len(lines) == 3 * 24 + 2 and lines[24] == " 5             ", "text plots: VAR keeps its value")
    text_plot_checks("sin(x)", "\n".join(lines[:24]), "sin(x)", "x", 79, 24)
    text_plot_checks("1/t, a gap at 0", "\n".join(lines[25:49]), "1/t", "t", 79, 24)
    text_plot_checks("a quote in the title", "\n".join(lines[49:73]), "it's * q", "q", 79, 24)
    return out


def terminal_plot(program, directory):
    """A text plot on a terminal of 100 columns and 30 lines."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
    env = program_checks.program_environment()
    child = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=slave, stderr=subprocess.PIPE,
                             cwd=directory, env=env)
    os.close(slave)
    child.stdin.write(b"plot: x, 0, 1, x*x\n")
    child.stdin.close()
    shown = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:   # the terminal's other side has closed
            break
        if not chunk:
            break
        shown += chunk
    child.wait(timeout=60)
    os.close(master)
    lines = program_checks.after_banner(shown.decode().replace("\r\n", "\n")).split("\n")
    text_plot_checks("terminal of 100 x 30", "\n".join(lines[:-1]), "x*x", "x", 99, 30)
    return "\n".join(lines)


def columns_and_history(program, directory):
    statements = ("open history file: h.log\n"
                  "create array: m[3,3];\n"
                  "m = 1, 1, 9, 2, 4, 8, 3, 9, 7;\n"
                  "plot array: m\n"
                  "close history file.\n")
    out, err, status = run(program, statements, directory)
    check(status == 0 and err == "", "plot array: no error")
    check("column 2" in out and "column 3" in out, "plot array: a key for columns 2 and 3")
    check(frame_of(out.split("\n")) is not None, "plot array: a frame")
    with open(os.path.join(directory, "h.log")) as f:
        history = f.read()
    check(history == "create array: m[3,3];\nm = 1, 1, 9, 2, 4, 8, 3, 9, 7;\nplot array: m\n" + out
          + "close history file.\n", "the history file receives the text plot as shown")
    return out


def plot_files(program, directory):
    statements = ("plot file: p.svg\n"
                  "plot: x, 0, 2*_pi, sin(x)\n"
                  "plot file: p.png\n"
                  "plot: x, 0, 2*_pi, sin(x)\n"
                  "plot file: p.pdf\n"
                  "plot: x, 0, 2*_pi, sin(x)\n")
    out, err, status = run(program, statements, directory)
    check(status == 0 and err == "" and out == "", "plot files: nothing shown, no error")
    try:
        root = ElementTree.parse(os.path.join(directory, "p.svg")).getroot()
        texts = "".join("".join(e.itertext()) for e in root.iter() if e.tag.endswith("text"))
        check(root.tag.endswith("svg"), "SVG: an svg element")
        check("sin(x)" in texts, "SVG: the title")
        check(any(e.tag.endswith("path") for e in root.iter()), "SVG: a path")
    except (OSError, ElementTree.ParseError) as e:
        check(False, f"SVG parses: {e}")
    with open(os.path.join(directory, "p.png"), "rb") as f:
        png = f.read()
    check(png[:8] == b"\x89PNG\r\n\x1a\n", "PNG: its signature")
    check(png[12:16] == b"IHDR" and struct.unpack(">II", png[16:24]) == (640, 480), "PNG: 640 x 480")
    with open(os.path.join(directory, "p.pdf"), "rb") as f:
        check(f.read(5) == b"%PDF-", "PDF: its signature")
    check(sorted(os.listdir(directory)) == ["p.pdf", "p.png", "p.svg"], "plot files: no other file left")


def main():
    programs = program_checks.program_options(__doc__).program
    if not shutil.which("gnuplot"):
        print("FAIL gnuplot is not installed (the package gnuplot-nox; build.sh installs it)")
        return 1
    shown = []
    for program in programs:
        print(f"-- {program}")
        outputs = []
        for test in (console_plots, terminal_plot, columns_and_history, plot_files):
            with tempfile.TemporaryDirectory() as directory:
                outputs.append(test(program, directory))
        shown.append(outputs)
    if len(shown) > 1:
        check(all(s == shown[0] for s in shown), "every program prints the same")
    return results.summary()


if __name__ == "__main__":
    sys.exit(main())
