#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the statement fuzzer for a bounded time on a copy of the seed corpus.
#
#   tests/fuzz/run_fuzzer.sh FUZZER SECONDS [WORK_DIR]
#
# The fuzzer runs in WORK_DIR (default: a new temporary directory, removed
# again when nothing was found), as the
# user nobody when started as root, since statements can name history files
# anywhere. Exits non-zero when the fuzzer finds a crash, a leak, a hang (an
# input running longer than 25 s) or an overflow file left behind; the
# reproducing input is then kept in WORK_DIR and its path printed.
set -euo pipefail
fuzzer=$(realpath "${1:?usage: run_fuzzer.sh FUZZER SECONDS [WORK_DIR]}")
seconds=${2:?usage: run_fuzzer.sh FUZZER SECONDS [WORK_DIR]}
seeds=$(realpath "$(dirname "$0")/corpus")
work=${3:-}
own_work=false
if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/quentaro-fuzzing-XXXXXX)
  own_work=true
fi
mkdir -p "$work/corpus" "$work/artifacts" "$work/tmp"
cp "$seeds"/* "$work/corpus/"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody:nogroup "$work"
  chmod 755 "$work"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
cd "$work"
status=0
TMPDIR="$work/tmp" "${as_user[@]}" "$fuzzer" -max_total_time="$seconds" -timeout=25 -handle_xfsz=0 \
  -max_len=1024 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
  "$work/corpus" > "$work/fuzz.log" 2>&1 || status=$?
grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb)|^Done" "$work/fuzz.log" || true
if [ "$status" -ne 0 ]; then
  tail -n 60 "$work/fuzz.log"
  echo "statement fuzzer failed (status $status); inputs kept in $work/artifacts:" >&2
  ls -l "$work/artifacts" >&2
  exit 1
fi
echo "statement fuzzer: no findings in $seconds s"
if $own_work; then rm -rf "$work"; fi
