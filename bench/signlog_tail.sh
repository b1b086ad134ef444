#!/usr/bin/env bash
# The viewer's first block over a log whose newest 800 MB are NUL bytes without a line feed
# (as a crash leaves a log), over the same log with one more entry after the NUL bytes (the
# recorder's next entry after the crash) and over one whose newest 800 MB are blank lines: time,
# skip rate and peak memory of each of several runs of bench_signlog_tail, one process per run, the
# first run of each only warming the page cache.
#   bench/signlog_tail.sh [path of bench_signlog_tail] (ROUNDS=7 by default)
set -euo pipefail
BIN=${1:-build/release/bench/bench_signlog_tail}
ROUNDS=${ROUNDS:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for kind in nul nul-entry blank; do
  newest=999
  [ "$kind" = nul-entry ] && newest=1000
  "$BIN" "make-$kind" "$work/$kind.log"
  echo "$kind tail, $ROUNDS runs:"
  for round in $(seq 0 "$ROUNDS"); do
    out=$("$BIN" first-block "$work/$kind.log" "$newest")
    [ "$round" -gt 0 ] && echo "  $out"
  done
  rm -f "$work/$kind.log"
done
