#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs a build into a fresh prefix and checks what a user then has:
#
#   install_test.sh BUILD_DIR
#
# - cmake --install puts quentaro and quentaro87 into PREFIX/bin and the manual
#   page into PREFIX/share/man/man1, and nothing else;
# - the installed programs run (outside the build tree, found through PATH);
# - man -l renders the page without a single warning, with all its sections,
#   and `man quentaro87` shows the same page;
# - every example of the page's EXAMPLES section, run with the installed
#   programs, prints exactly what the page shows;
# - every command phrase of the page's COMMANDS section, in each spelling the
#   page promises, is a command of both installed programs (page_phrases.py).
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
prefix=$top/prefix
failed=0
fail() { echo "FAIL $*"; failed=1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

installed=$(cd "$prefix" && find . -type f -o -type l | sort | tr '\n' ' ')
expected="./bin/quentaro ./bin/quentaro87 ./share/man/man1/quentaro.1 ./share/man/man1/quentaro87.1 "
[ "$installed" = "$expected" ] || fail "installed files: $installed; expected $expected"

PATH=$prefix/bin:$PATH
export PATH
unset QUENTARO COMSPEC QUENTARO_GNUPLOT
for program in quentaro quentaro87; do
    [ "$(command -v $program)" = "$prefix/bin/$program" ] || fail "$program is not the installed one"
    result=$(cd "$top" && echo '2 + 3;' | $program | tail -n +12)
    [ "$result" = " 5             " ] || fail "$program prints '$result' for 2 + 3"
done

# The page as a user reads it: plain text (man makes it so for a pipe), 80 columns.
page=$top/page.txt
LC_ALL=C MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/quentaro.1" \
    2>"$top/warnings" >"$page"
[ -s "$top/warnings" ] && fail "man -l warns: $(cat "$top/warnings")"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "THE LANGUAGE IN BRIEF" COMMANDS FILES \
               ENVIRONMENT "EXIT STATUS" EXAMPLES; do
    grep -q "^$section\$" "$page" || fail "the page has no section $section"
done
LC_ALL=C MANWIDTH=80 man -M "$prefix/share/man" quentaro87 >"$top/page87.txt" 2>/dev/null
cmp -s "$page" "$top/page87.txt" || fail "man quentaro87 does not show the quentaro page"

# Each example is a line "$ command" followed by the lines it prints, up to the
# next example or a blank line; the page indents them by 7 columns.
sed -n '/^EXAMPLES$/,/^[A-Z]/p' "$page" | sed 's/^       //' >"$top/examples"
number=0
while IFS= read -r line; do
    case $line in
        '$ '*) command=${line#'$ '}
               number=$((number + 1))
               printf '%s\n' "$command" >"$top/command.$number"
               : >"$top/shown.$number" ;;
        *) [ "$number" -gt 0 ] && [ -f "$top/command.$number" ] &&
               printf '%s\n' "$line" >>"$top/shown.$number" ;;
    esac
done <"$top/examples"
[ "$number" -ge 5 ] || fail "only $number examples found in the page"
i=1
while [ "$i" -le "$number" ]; do
    (cd "$top" && sh "$top/command.$i") 2>&1 | sed 's/ *$//' >"$top/printed.$i" || true
    # What the page shows stops at its first blank line (the text after the examples).
    sed '/^$/,$d' "$top/shown.$i" >"$top/wanted.$i"
    cmp -s "$top/printed.$i" "$top/wanted.$i" ||
        fail "example '$(cat "$top/command.$i")' prints '$(cat "$top/printed.$i")', the page shows '$(cat "$top/wanted.$i")'"
    i=$((i + 1))
done

python3 "$here/page_phrases.py" "$prefix/share/man/man1/quentaro.1" \
    "$prefix/bin/quentaro" "$prefix/bin/quentaro87" >"$top/phrases" || { cat "$top/phrases"; failed=1; }

[ "$failed" -eq 0 ] && echo "ok: installed, ran, page rendered, $number examples as shown, $(cat "$top/phrases")"
exit "$failed"
