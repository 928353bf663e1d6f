#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks that every command phrase the manual page lists is a command.

    page_phrases.py PAGE.1 PROGRAM [PROGRAM ...]

The phrases are the bold words of the tags (the line after each .TP) of the
page's COMMANDS section; the italic words after a phrase are its argument,
given to the program as written. Each phrase is tried as listed and in upper
case (phrases are matched in any case), and a phrase with blanks also with
underscores for its blanks: that spelling must be a command too, unless the
page lists an underscore spelling that differs from it in the last character
only (show_variable_list: for show variable list.), which is then tried
instead.

A phrase counts as a command when the line that follows it starts a new
statement: `show version.` on the next line shows the banner once more than
the phrase alone does. (A line that is no command would begin a statement
that the next line continues.)
A column add is first ended with its `endadd` line; `exit` and `quit` must end
the program before a statement on the next line prints anything.
"""

import os
import re
import subprocess
import sys
import tempfile

import program_checks

ESCAPES = [("\\-", "-"), ("\\(dq", '"'), ("\\(aq", "'"), ("\\~", " "), ("\\&", ""), ("\\e", "\\")]


def macro_words(text):
    """The arguments of a macro line: quoted strings or blank-separated words."""
    return [a if b == "" else b for a, b in re.findall(r'"([^"]*)"|(\S+)', text)]


def font_pieces(text, font, pieces):
    """Appends the (font, text) pieces of `text`, which starts in `font` and
    may change it with \\fB, \\fI, \\fR and \\fP (back to the font before)."""
    previous = font
    for part in re.split(r"(\\f[BIRP])", text):
        if re.fullmatch(r"\\f[BIRP]", part):
            font, previous = (previous, font) if part[2] == "P" else (part[2], font)
            continue
        for escape, char in ESCAPES:
            part = part.replace(escape, char)
        if part:
            pieces.append((font, part))


def runs_of(line):
    """(font, text) pieces of a tag line: text, or a .B, .I, .BI, .BR, ... macro
    (one font: words joined by blanks; two fonts: words alternate, unspaced)."""
    pieces = []
    m = re.match(r"\.([BI]|[BIR]{2})\s+(.*)", line)
    if not m:
        font_pieces(line, "R", pieces)
    elif len(m.group(1)) == 1:
        font_pieces(" ".join(macro_words(m.group(2))), m.group(1), pieces)
    else:
        for k, word in enumerate(macro_words(m.group(2))):
            font_pieces(word, m.group(1)[k % 2], pieces)
    # Neighbouring pieces in one font are one piece.
    joined = []
    for font, text in pieces:
        if joined and joined[-1][0] == font:
            joined[-1] = (font, joined[-1][1] + text)
        else:
            joined.append((font, text))
    return joined


def listed_phrases(page):
    """[(phrase, argument)] from the tags of the COMMANDS section."""
    with open(page, encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = lines.index(".SH COMMANDS")
    end = next(i for i in range(start + 1, len(lines)) if lines[i].startswith(".SH "))
    found = []
    for i in range(start, end):
        if lines[i] != ".TP":
            continue
        pieces = runs_of(lines[i + 1])
        for k, (font, text) in enumerate(pieces):
            if font != "B":
                continue
            after = [p for p in pieces[k + 1:k + 3] if p[1].strip()]
            argument = after[0][1].strip() if after and after[0][0] == "I" else ""
            found.append((text.strip(), argument))
    return found


def output(program, text, top):
    return subprocess.run([program], input=text.encode(), capture_output=True, cwd=top,
                          env=program_checks.program_environment(),
                          timeout=20).stdout.decode(errors="replace")


def is_command(program, phrase, argument, top):
    line = (phrase + " " + argument).rstrip() + "\n"
    if phrase.lower() in ("exit", "quit"):
        return program_checks.after_banner(output(program, line + "1;\n", top)) == ""
    if phrase.lower().startswith("add"):
        line += "endadd\n"
    banners = lambda text: sum(1 for row in text.split("\n") if row.strip() == "QUENTARO")
    return banners(output(program, line + "show version.\n", top)) == banners(output(program, line, top)) + 1


def spellings(phrases):
    """Every spelling the page promises: (spelling, argument, what it stands for)."""
    listed = {p for p, _ in phrases}
    promised = []
    for phrase, argument in phrases:
        promised.append((phrase, argument, "listed"))
        promised.append((phrase.upper(), argument, f"{phrase!r} in upper case"))
        if " " in phrase:
            underscored = phrase.replace(" ", "_")
            stated = [p for p in listed if p != underscored and p[:-1] == underscored[:-1]]
            if not stated:
                promised.append((underscored, argument, f"{phrase!r} with underscores"))
    return promised


def main():
    page, programs = sys.argv[1], [os.path.abspath(p) if os.sep in p else p for p in sys.argv[2:]]
    phrases = listed_phrases(page)
    failures = []
    if len(phrases) < 10:
        failures.append(f"only {len(phrases)} command phrases found in the page's COMMANDS tags")
    with tempfile.TemporaryDirectory() as top:
        for program in programs:
            for spelling, argument, why in spellings(phrases):
                if not is_command(program, spelling, argument, top):
                    failures.append(f"{program}: {spelling!r} ({why}) is no command")
    for failure in failures:
        print("FAIL " + failure)
    if not failures:
        print(f"ok: {len(phrases)} command phrases of the page are commands")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
