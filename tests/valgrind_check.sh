#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs transcript cases under valgrind memcheck: any invalid access, use of an
# uninitialised value or definite/indirect leak fails the case (valgrind's
# report lands in the case's standard error and its status becomes 99).
#
#   tests/valgrind_check.sh PROGRAM [FILE.case ...]    (default: every case file)
set -euo pipefail
here=$(dirname "$0")
program=${1:?usage: valgrind_check.sh PROGRAM [FILE.case ...]}
shift
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=("$here"/transcripts/*.case)
exec python3 "$here/run_transcripts.py" --timeout 300 \
  --wrapper "valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect" \
  --program "$program" "${cases[@]}"
