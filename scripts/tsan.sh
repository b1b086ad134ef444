#!/usr/bin/env bash
# Builds the player's threading tests and the CRL download tests with
# ThreadSanitizer and runs them in a virtual X server. Races inside libvlc
# and the libraries it loads are
# suppressed by function name (tests/tsan.supp); any other report fails its
# test.
# Usage: scripts/tsan.sh [extra ctest arguments]
#   QV_TSAN_BUILD_DIR  build directory (default build/tsan)
#   QV_TSAN_TESTS      ctest regular expression of the tests to run
#   QV_JOBS            build and test jobs (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${QV_TSAN_BUILD_DIR:-build/tsan}
JOBS=${QV_JOBS:-2}
TARGETS=(player_playback_test player_threads_test player_playlist_test player_widgets_playback_test crypto_test
  server_test player_verify_test player_entry_verdict_test)
# The CRL downloads: the points and the download thread, the transfers'
# limits, the checks of what arrives, and the player's verifications that
# wait for, leave or close on a CRL point.
CRL_TESTS='RevocationFetch\.|Points/|Table/RevocationRows\.|Trust\.Arrived|HttpLimits\.|Urls/OtherScheme\.'
CRL_TESTS+='|AbandonedDownload\.|EntryVerdict\..*CrlPoint|EntryFixture\.CloseDuringAVerification'
TESTS=${QV_TSAN_TESTS:-PlayerFixture\.Playback|PlaybackQueued|ControllerStartup|PlayerThreads\.|InfoPlayback\.|Playlist(TableTest|RowClicks)\.|$CRL_TESTS}

LAUNCHER=()
if command -v ccache >/dev/null; then
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DQV_WITH_TSAN=ON -DQV_WITH_ASAN=OFF -DQV_WITH_UBSAN=OFF -DQV_BUILD_BENCH=OFF "${LAUNCHER[@]}" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${TARGETS[@]}"

# Without a GL driver libvlc draws through plain X11: Mesa's software
# renderer and its threads stay out of the reports.
export LIBGL_DRIVERS_PATH=/nonexistent __GLX_VENDOR_LIBRARY_NAME=qv-no-gl
# Every report goes to a file per process.
LOG_DIR="$PWD/$BUILD_DIR/tsan-reports"
rm -rf "$LOG_DIR"
mkdir -p "$LOG_DIR"
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:second_deadlock_stack=1:history_size=4:log_path=$LOG_DIR/report:log_exe_name=1"

source scripts/xdisplays.sh
CTEST=(ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 600 --resource-spec-file "$XSPEC" -R "$TESTS" "$@")
status=0
if [ -n "${DISPLAY:-}" ] && [ -z "${QV_FORCE_XVFB:-}" ]; then
  "${CTEST[@]}" || status=$?
else
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "${CTEST[@]}" || status=$?
fi

reports=$(cat "$LOG_DIR"/report* 2>/dev/null | grep -c '^WARNING: ThreadSanitizer' || true)
echo "ThreadSanitizer reports: $reports (in $LOG_DIR)"
[ "$reports" -eq 0 ] || status=1
exit $status
