#!/usr/bin/env bash
# Builds the whole suite with AddressSanitizer and UBSan and runs every test
# (GUI tests in virtual X servers). Installs missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD_DIR=${QV_BUILD_DIR:-build/test}
JOBS=${QV_JOBS:-$(nproc)}

# -O1 -g1 keeps the sanitizers' reports exact (line tables) at a fraction of
# the compile time of -O2 -g; lld links the many test programs quickly.
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DQV_LINKER=lld -DQV_WITH_ASAN=ON -DQV_WITH_UBSAN=ON -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"

# The leak check's scan of dynamic TLS reads entries of modules that libvlc
# loaded and unloaded again, which can crash its tracer at exit after the
# test passed; the dynamic TLS of loaded modules is therefore not tracked
# (intercept_tls_get_addr=0), the rest of the scan is unchanged.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:intercept_tls_get_addr=0:suppressions=$PWD/tests/asan.supp"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$PWD/tests/ubsan.supp"

# Tests that need an X server to themselves each take one of JOBS virtual
# servers (a ctest resource, "display"). The rest of the tests share the
# server that xvfb-run starts below.
source scripts/xdisplays.sh

CTEST=(ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 300 --resource-spec-file "$XSPEC" "$@")
if [ -n "${DISPLAY:-}" ] && [ -z "${QV_FORCE_XVFB:-}" ]; then
  "${CTEST[@]}"
else
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "${CTEST[@]}"
fi
