#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs generated statements rich in special values through quentaro and
quentaro87 and fails on any byte of difference in what they print.

    compare_programs.py [--program PATH --program PATH] [--seed N ...] [--statements N]
                        [--all] [--write FILE]

The statements work on NaNs of both signs, infinities of both signs, both
zeros, denormals and ordinary numbers, with arrays in memory (up to 8191
elements) and in overflow files (8192 and more): every operator, the
element-by-element functions, sum and average, the matrix product (operands in
memory and in files, and a one-dimensional left operand), derive_list,
integ_list, the derivatives, integ_a_simpson, the root finders with their
traces, and column add.

Without --seed the run uses the fixed seed 9 and then a fresh random seed;
every seed used is printed, so that a failure can be replayed with --seed.
Each statement is preceded by a `print:` marker, so the outputs are compared
statement by statement and the first differing statement is shown with what
each program printed for it (--all names every differing one; --write keeps
the statements of the first seed in a file).
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

import program_checks

FIXED_SEED = 9
DEFAULT_STATEMENTS = 3000
MAX_STATEMENT = 100
TIMEOUT_SECONDS = 600
MARKER = "@@"

# Single values, by kind. The NaNs are made at run time (the default NaN of
# infinity minus infinity, and its negation), as are the other specials.
SETUP = [
    "qa = 1e400 - 1e400;",
    "qb = -qa;",
    "ia = 1e400;",
    "ib = -ia;",
    "za = 0;",
    "zb = -za;",
    "da = 4.9e-324;",
    "db = -2.5e-310;",
    "dc = 2.2250738585072e-308;",
    "ma = -1;",
    "mb = -2.5;",
]
NAN_ATOMS = ["qa", "qb", "-qa", "-qb", "(qa + qb)", "(qb * qa)", "(qb - qa)", "(ia - ia)"]
SPECIAL_ATOMS = ["ia", "ib", "za", "zb", "da", "db", "dc", "(da * 0.5)"]
PLAIN_ATOMS = ["1", "ma", "mb", "0.5", "3", "1e300", "1e-300", "2", "7.25"]

# The element-by-element functions of one argument.
FUNCTIONS = ["abs", "arccos", "arcsin", "arctan", "ceil", "cos", "cosec", "cotan", "exp",
             "floor", "fraction", "hypcos", "hypsin", "hyptan", "log", "ln", "round", "sec",
             "sin", "sqrt", "tan"]

# Arrays in memory: shapes with three arrays each (a, b, c) for the operators.
MEMORY_SHAPES = [(2,), (3,), (5,), (8,), (9,), (17,), (100,), (2, 2), (3, 3), (2, 5), (5, 2),
                 (4, 4), (1, 7), (7, 1), (3, 8), (8, 2), (9, 9)]


class Generator:
    """Writes the statement file: a setup, then marked statements."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.lines = []        # the input, line by line
        self.statements = []   # statement text by marker number
        self.shapes = []       # (name stem, shape) of the memory arrays

    # --- values ---------------------------------------------------------
    def atom(self):
        r = self.rng.random()
        if r < 0.45:
            return self.rng.choice(NAN_ATOMS)
        if r < 0.75:
            return self.rng.choice(SPECIAL_ATOMS)
        return self.rng.choice(PLAIN_ATOMS)

    # --- output ---------------------------------------------------------
    def setup(self, text):
        assert len(text) <= MAX_STATEMENT, text
        self.lines.append(text)

    def test(self, *lines):
        """One tested statement (or command block) after its marker."""
        for text in lines:
            assert len(text) <= MAX_STATEMENT, text
        self.statements.append("\n".join(lines))
        self.lines.append('print: "%s%d"' % (MARKER, len(self.statements)))
        self.lines.extend(lines)

    # --- arrays ---------------------------------------------------------
    @staticmethod
    def subscripts(shape, index):
        if len(shape) == 1:
            return "%d" % (index + 1)
        return "%d,%d" % (index // shape[1] + 1, index % shape[1] + 1)

    def fill(self, name, shape, fraction=1.0):
        count = 1
        for size in shape:
            count *= size
        for index in range(count):
            if self.rng.random() < fraction:
                self.setup("%s[%s] = %s;" % (name, self.subscripts(shape, index), self.atom()))

    def declare(self, name, shape):
        self.setup("create array: %s[%s];" % (name, ",".join(str(s) for s in shape)))

    def memory_arrays(self):
        # three arrays a, b and c of each shape, every element a random value
        for number, shape in enumerate(MEMORY_SHAPES):
            stem = "s%d" % number
            for letter in "abc":
                self.declare(letter + stem, shape)
                self.fill(letter + stem, shape)
            self.shapes.append((stem, shape))

    def file_arrays(self):
        # w (100) and k (1000) in memory build the overflow-file arrays
        # fa, fb, fc (8200) and ft (the result holder), and the matrices
        # ga (100 x 90), gb (90 x 100), gc (90 x 3) and gd (91 x 91).
        self.declare("w", (100,))
        self.fill("w", (100,))
        self.declare("wb", (100,))
        self.fill("wb", (100,))
        self.declare("k", (1000,))
        self.setup("k = w, w * qa, wb, -w, w * qb, wb + w, w, qb * w, wb - w, wb;")
        self.declare("kb", (1000,))
        self.setup("kb = wb, w, wb * qb, w + wb, -wb, w, qa * wb, w, wb, w - wb;")
        for name in ("fa", "fb", "fc", "ft"):
            self.declare(name, (8200,))
        self.setup("fa = k, kb, k, kb, k, kb, k, kb, w, wb;")
        self.setup("fb = kb, k, kb, kb, k, k, kb, k, wb, w;")
        self.setup("fc = k, k, kb, kb, k, k, kb, kb, w, w;")
        for name in ("fa", "fb", "fc"):
            self.fill(name, (8200,), 0.01)
        self.declare("ga", (100, 90))
        self.setup("ga = k, kb, k, kb, k, kb, k, kb, k;")
        self.declare("gb", (90, 100))
        self.setup("gb = kb, k, kb, k, kb, k, kb, k, kb;")
        self.declare("gc", (90, 3))
        self.fill("gc", (90, 3))
        self.declare("ge", (91, 2))
        self.fill("ge", (91, 2))
        self.declare("gf", (2, 91))
        self.fill("gf", (2, 91))
        self.declare("gd", (91, 91))
        self.setup("gd = ge * gf;")
        for name, shape in (("ga", (100, 90)), ("gb", (90, 100)), ("gd", (91, 91))):
            self.fill(name, shape, 0.01)

    # --- statements -----------------------------------------------------
    def scalar_operation(self):
        op = self.rng.choice("+-*/^")
        left, right = self.atom(), self.atom()
        form = self.rng.random()
        if form < 0.6:
            self.test("%s %s %s;" % (left, op, right))
        elif form < 0.8:
            self.test("-(%s %s %s);" % (left, op, right))
        else:
            third = self.atom()
            op2 = self.rng.choice("+-*")
            self.test("(%s %s %s) %s %s;" % (left, op, right, op2, third))

    def memory_operation(self):
        stem, shape = self.rng.choice(self.shapes)
        a, b, c = ("a" + stem, "b" + stem, "c" + stem)
        s = self.atom()
        forms = ["%(a)s + %(b)s;", "%(b)s + %(a)s;", "%(a)s - %(b)s;", "%(a)s + %(a)s;",
                 "%(a)s * %(s)s;", "%(s)s * %(a)s;", "%(a)s / %(s)s;", "-%(a)s;",
                 "%(a)s + %(b)s + %(c)s;", "(%(a)s + %(b)s) * %(s)s;", "%(a)s - %(a)s;",
                 "%(a)s * %(s)s + %(b)s * %(s)s;", "-(%(a)s + %(b)s);"]
        self.test(self.rng.choice(forms) % {"a": a, "b": b, "c": c, "s": s})

    def function_call(self):
        stem, shape = self.rng.choice(self.shapes)
        a = self.rng.choice("abc") + stem
        r = self.rng.random()
        if r < 0.55:
            self.test("%s(%s);" % (self.rng.choice(FUNCTIONS), a))
        elif r < 0.65:
            self.test("%s(%s);" % (self.rng.choice(FUNCTIONS), self.atom()))
        elif r < 0.75:
            self.test("%s(%s);" % (self.rng.choice(["sum", "average"]), a))
        elif r < 0.82:
            self.test("log_b(%s, %s);" % (self.atom(), a))
        elif r < 0.89:
            self.test("mod(%s, %s);" % (a, self.atom()))
        elif r < 0.96:
            self.test("arctan4(%s, %s);" % (self.atom(), self.atom()))
        else:
            self.test("%s(%s + %s);" % (self.rng.choice(["sum", "average"]), a, a))

    def product(self):
        # (left shape, right shape) pairs that multiply; a one-dimensional
        # operand is a column
        stems = {shape: stem for stem, shape in self.shapes}
        pairs = [((2, 2), (2, 2)), ((3, 3), (3, 3)), ((2, 5), (5, 2)), ((5, 2), (2, 5)),
                 ((4, 4), (4, 4)), ((1, 7), (7, 1)), ((7, 1), (1, 7)), ((3, 8), (8, 2)),
                 ((9, 9), (9, 9)), ((3,), (1, 7)), ((8,), (1, 7)), ((3, 8), (8,)), ((2, 5), (5,))]
        left, right = self.rng.choice(pairs)
        a = self.rng.choice("abc") + stems[left]
        b = self.rng.choice("abc") + stems[right]
        if self.rng.random() < 0.15:
            self.test("%s * %s;" % (a, a if left == right and len(left) == 2 else b))
        else:
            self.test("%s * %s;" % (a, b))

    def list_method(self):
        # the list functions need three elements or more
        stem, shape = self.rng.choice([(s, sh) for s, sh in self.shapes if sh != (2,)])
        a = self.rng.choice("abc") + stem
        self.test("%s(%s, %s);" % (self.rng.choice(["derive_list", "integ_list"]), self.atom(), a))

    def expression_of_t(self):
        x, y = self.atom(), self.atom()
        forms = ["t * %(x)s + %(y)s", "%(x)s * t", "(t + %(x)s) * (t + %(y)s)", "t + %(x)s",
                 "%(x)s + t * t", "t * t - %(y)s", "%(x)s", "t", "(%(x)s + t) * %(y)s"]
        return self.rng.choice(forms) % {"x": x, "y": y}

    def method(self):
        f = self.expression_of_t()
        g = self.expression_of_t()
        lines = []
        if self.rng.random() < 0.3:
            lines.append("_out_iterations = %d;" % self.rng.choice([0, 1, 1]))
        r = self.rng.random()
        if r < 0.15:
            call = "derivative_1(t, %s);" % f
        elif r < 0.3:
            call = "derivative_2(t, %s);" % f
        elif r < 0.42:
            order = self.rng.choice(["0", "1", "2", "2", self.atom()])
            call = "derivative(%s, t, %s);" % (order, f)
        elif r < 0.52:
            call = "integ_a_simpson(t, %s, %s, %s);" % (self.atom(), self.atom(), f)
        elif r < 0.92:
            name = self.rng.choice(["root_inthalf", "root_linint", "root_secant", "root_muller"])
            call = "%s(t, %s, %s, %s);" % (name, self.atom(), self.atom(), f)
        else:
            call = "root_newton(t, %s, %s, %s);" % (self.atom(), f, g)
        lines.append("t = %s;" % self.atom())
        lines.append(call)
        lines.append("t;")
        self.test(*lines)

    def parameters(self):
        choices = ["_der_delta = %s;", "_fund_der_delta = %s;", "_tolerance = %s;"]
        self.setup(self.rng.choice(choices) % self.atom())

    def restore_parameters(self):
        self.setup("_der_delta = 0.001;")
        self.setup("_fund_der_delta = 1.5e-5;")
        self.setup("_tolerance = 1e-12;")
        self.setup("_max_iterations = %d;" % self.rng.choice([3, 5, 8]))
        self.setup("_out_iterations = 1;")

    def column_add(self):
        lines = ["add:"] + [self.atom() for _ in range(self.rng.randint(1, 6))] + ["endadd"]
        self.test(*lines)

    def file_operation(self):
        a, b = self.rng.sample(["fa", "fb", "fc"], 2)
        s = self.atom()
        forms = ["%(a)s + %(b)s", "%(a)s * %(s)s", "%(s)s * %(a)s", "%(a)s - %(b)s", "%(a)s / %(s)s",
                 "-%(a)s", "%(a)s + %(a)s", "%(a)s * %(s)s + %(b)s", "%(f)s(%(a)s)",
                 "derive_list(%(s)s, %(a)s)"]
        value = self.rng.choice(forms) % {"a": a, "b": b, "s": s, "f": self.rng.choice(FUNCTIONS)}
        if self.rng.random() < 0.25:
            self.test(value + ";")
            return
        self.setup("ft = %s;" % value)
        for index in sorted(self.rng.sample(range(8200), 12)):
            self.test("ft[%d];" % (index + 1))

    def file_reduction(self):
        a = self.rng.choice(["fa", "fb", "fc", "ft"])
        r = self.rng.random()
        if r < 0.5:
            self.test("%s(%s);" % (self.rng.choice(["sum", "average"]), a))
        else:
            self.test("integ_list(%s, %s);" % (self.atom(), a))

    def file_product(self):
        pairs = ["ga * gb;", "gb * ga;", "ga * gc;", "ge * gf;", "gd * gd;", "gf * ge;",
                 "gd * gd * %s;" % self.atom()]
        self.test(self.rng.choice(pairs))

    def refill(self):
        stem, shape = self.rng.choice(self.shapes)
        self.fill(self.rng.choice("abc") + stem, shape, 0.3)

    def program(self, count):
        for text in SETUP:
            self.setup(text)
        self.memory_arrays()
        self.file_arrays()
        self.setup("t = 0;")
        self.setup("_max_iterations = 5;")
        kinds = [(self.scalar_operation, 20), (self.memory_operation, 25), (self.function_call, 20),
                 (self.product, 12), (self.list_method, 6), (self.method, 12), (self.column_add, 3),
                 (self.file_operation, 2), (self.file_reduction, 2), (self.file_product, 1)]
        total = sum(weight for _, weight in kinds)
        while len(self.statements) < count:
            r = self.rng.random() * total
            for kind, weight in kinds:
                r -= weight
                if r < 0:
                    break
            if self.rng.random() < 0.02:
                self.refill()
            if self.rng.random() < 0.03:
                self.parameters()
            if self.rng.random() < 0.03:
                self.restore_parameters()
            kind()
        return "\n".join(self.lines) + "\n"


def run(program, text):
    """The program's output (standard output and error) and exit status for the
    statement text as its console input, run in a fresh directory."""
    environment = program_checks.program_environment()
    with tempfile.TemporaryDirectory(prefix="quentaro-compare-") as directory:
        try:
            result = subprocess.run([program], input=text.encode(), stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, cwd=directory, env=environment,
                                    timeout=TIMEOUT_SECONDS)
        except subprocess.TimeoutExpired as stopped:
            return stopped.stdout or b"", "killed after %d s" % TIMEOUT_SECONDS
    if result.returncode < 0:
        return result.stdout, "killed by signal %d" % -result.returncode
    return result.stdout, result.returncode


def split_by_marker(output):
    """The output cut at the marker lines: piece 0 comes before the first."""
    pieces = [[]]
    for line in output.split(b"\n"):
        if line.startswith(MARKER.encode()) and line[len(MARKER):].isdigit():
            pieces.append([])
        else:
            pieces[-1].append(line)
    return [b"\n".join(piece) for piece in pieces]


def show(labels, pieces):
    """Both programs' output around its first differing line."""
    texts = [piece.decode(errors="replace").split("\n") for piece in pieces]
    line = 0
    while line < min(len(texts[0]), len(texts[1])) and texts[0][line] == texts[1][line]:
        line += 1
    start = max(0, line - 2)
    for label, text in zip(labels, texts):
        print("  %s printed (%d lines; from line %d):" % (label, len(text), start + 1))
        for shown in text[start:start + 8]:
            print("    |%s|" % shown)


def compare(programs, seed, count, every=False):
    generator = Generator(seed)
    text = generator.program(count)
    (first, first_status), (second, second_status) = [run(program, text) for program in programs]
    ended = isinstance(first_status, int) and isinstance(second_status, int)
    if first == second and first_status == second_status and ended:
        print("ok seed %d: %d statements, %d output bytes, identical" % (seed, count, len(first)))
        return True
    replay = " ".join(["--program %s" % p for p in programs] + ["--seed %d --statements %d" % (seed, count)])
    print("FAIL seed %d: the programs differ (replay: %s %s)" % (seed, sys.argv[0], replay))
    pieces = [split_by_marker(first), split_by_marker(second)]
    shown = False
    for number in range(max(len(pieces[0]), len(pieces[1]))):
        a = pieces[0][number] if number < len(pieces[0]) else b"(nothing)"
        b = pieces[1][number] if number < len(pieces[1]) else b"(nothing)"
        if a == b:
            continue
        what = generator.statements[number - 1] if number else "(set-up before the first statement)"
        if shown:
            print("  also differs: %s" % what.replace("\n", " / "))
            continue
        print("  first differing statement (number %d):" % number)
        for line in what.split("\n"):
            print("    %s" % line)
        show(programs, [a, b])
        shown = True
        if not every:
            break
    if first_status != second_status or not ended:
        print("  exit status: %s and %s" % (first_status, second_status))
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", action="append", help="the two programs (default build/quentaro, build/quentaro87)")
    parser.add_argument("--seed", type=int, action="append", help="a seed to run (repeatable)")
    parser.add_argument("--statements", type=int, default=DEFAULT_STATEMENTS)
    parser.add_argument("--write", metavar="FILE", help="also write the statements of the first seed to FILE")
    parser.add_argument("--all", action="store_true", help="name every differing statement, not only the first")
    args = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    programs = args.program or [os.path.join(root, "build", "quentaro"), os.path.join(root, "build", "quentaro87")]
    if len(programs) != 2:
        parser.error("give two programs")
    programs = [os.path.abspath(p) if os.sep in p else shutil.which(p) or p for p in programs]
    seeds = args.seed or [FIXED_SEED, random.SystemRandom().randrange(1, 2**31)]
    if args.write:
        with open(args.write, "w") as out:
            out.write(Generator(seeds[0]).program(args.statements))
    ok = True
    for seed in seeds:
        ok = compare(programs, seed, args.statements, args.all) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
