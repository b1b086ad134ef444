#!/usr/bin/env bash
# Paired whole-process timings of the player's extraction (bench_zip_extract) against
# `bsdtar -xf` (package libarchive-tools) over the same archives: one of 10 members of 20 MB,
# one of 4000 small members. Each round runs both, one after the other, each into a fresh
# directory; round 0 only warms the page cache. Prints the median, minimum and maximum of the
# two times and of their ratio taken round by round.
#   bench/zip_extract_vs_bsdtar.sh [path of bench_zip_extract] (ROUNDS=9 by default)
set -euo pipefail
BIN=${1:-build/release/bench/bench_zip_extract}
ROUNDS=${ROUNDS:-9}
command -v bsdtar >/dev/null || { echo "bsdtar is missing (apt-get install libarchive-tools)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
stats() {  # name, then numbers: median min max
  local name=$1; shift
  printf '%s\n' "$@" | sort -g | awk -v n="$name" '{v[NR]=$1} END {
    m = NR % 2 ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2;
    printf "  %-22s median %.3f  min %.3f  max %.3f\n", n, m, v[1], v[NR] }'
}

for kind in large small; do
  "$BIN" "make-$kind" "$work/$kind.zip"
  ours=() theirs=() ratios=()
  for round in $(seq 0 "$ROUNDS"); do
    mkdir "$work/ours" "$work/theirs"
    t0=$(now); TMPDIR="$work/ours" "$BIN" extract "$work/$kind.zip"; t1=$(now)
    t2=$(now); bsdtar -xf "$work/$kind.zip" -C "$work/theirs"; t3=$(now)
    rm -rf "$work/ours" "$work/theirs"
    [ "$round" -eq 0 ] && continue
    a=$(awk -v s="$t0" -v e="$t1" 'BEGIN { printf "%.6f", e - s }')
    b=$(awk -v s="$t2" -v e="$t3" 'BEGIN { printf "%.6f", e - s }')
    ours+=("$a") theirs+=("$b") ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.6f", a / b }')")
  done
  echo "$kind members, $ROUNDS paired rounds (seconds):"
  stats "player extraction" "${ours[@]}"
  stats "bsdtar -xf" "${theirs[@]}"
  stats "ratio player/bsdtar" "${ratios[@]}"
  rm -f "$work/$kind.zip"
done
