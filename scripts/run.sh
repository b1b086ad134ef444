#!/usr/bin/env bash
# Builds the suite (release) and runs the main job: the signing-log viewer on a
# sample signing log that this script generates. Without a display it runs in a
# virtual X server, saves a screenshot to build/release/screenshots/ and closes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD_DIR=${QV_RELEASE_DIR:-build/release}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=ON -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target signlog_viewer

SAMPLE_DIR="$BUILD_DIR/sample"
mkdir -p "$SAMPLE_DIR" "$BUILD_DIR/screenshots"
LOG="$SAMPLE_DIR/sign.log"
now=$(date +%s)
: > "$LOG"
for i in $(seq 1 57); do
  t=$((now - (57 - i) * 300))
  if [ $((i % 9)) -eq 0 ]; then res=FAIL; else res=OK; fi
  printf 'video_%05d.ogg;%d;%s\n' "$i" "$t" "$res" >> "$LOG"
done

if [ -n "${DISPLAY:-}" ]; then
  exec "$BUILD_DIR/src/signlog_viewer/signlog_viewer" "$LOG"
fi

shot="$BUILD_DIR/screenshots/signlog_viewer.png"
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
  "$1" "$2" & pid=$!
  sleep 3
  xwd -root -display "$DISPLAY" | convert xwd:- "$3"
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
' _ "$BUILD_DIR/src/signlog_viewer/signlog_viewer" "$LOG" "$shot"
echo "No display: the viewer ran in a virtual X server; screenshot: $shot"
