#!/usr/bin/env bash
# Builds the suite (release) and runs the main job: the player on a signed
# sample archive that this script makes, against a local stand-in of the
# information system's server (hash check, telemetry, platforms, updates).
# With a display the player opens there and offers the sample in its
# archive selection window. Without one it runs in a virtual X server, opens
# the sample, plays fragments until they were verified, leaves screenshots
# of the main window in build/release/screenshots/ and closes.
# Idempotent: every run makes a fresh sample and environment.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

BUILD_DIR=$(realpath -m "${QV_RELEASE_DIR:-build/release}")
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=ON -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target qv_player qv_standin_server qv_make_sample_archive

PLAYER="$BUILD_DIR/src/qv_player/qv_player"
SERVER=$(find "$BUILD_DIR/tests" -name qv_standin_server -type f -perm -u+x | head -n 1)
MAKER="$BUILD_DIR/tools/qv_make_sample_archive"
SAMPLE_DIR="$BUILD_DIR/sample"
SHOTS="$BUILD_DIR/screenshots"

# A private environment: settings store, crypto home and per-user data of the
# sample only, so that nothing of the user's own setup is read or changed.
rm -rf "$SAMPLE_DIR"
mkdir -p "$SAMPLE_DIR"/{registry,crypto,data,config,cache} "$SHOTS"
export QV_REGISTRY_DIR="$SAMPLE_DIR/registry"
export QV_CRYPTO_HOME="$SAMPLE_DIR/crypto"
export XDG_DATA_HOME="$SAMPLE_DIR/data" XDG_CONFIG_HOME="$SAMPLE_DIR/config" XDG_CACHE_HOME="$SAMPLE_DIR/cache"

# The archive, its signer's trust roots (with their CRLs) in the crypto home,
# and the hashes the stand-in server knows (the tampered fragment's is not).
"$MAKER" "$SAMPLE_DIR" >/dev/null
hash_args=()
while IFS= read -r line; do hash_args+=(--hash "$line"); done <"$SAMPLE_DIR/hashes.txt"

"$SERVER" --port-file "$SAMPLE_DIR/server.port" --point-overrides "${hash_args[@]}" >/dev/null &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  [ -s "$SAMPLE_DIR/server.port" ] && break
  sleep 0.1
done
[ -s "$SAMPLE_DIR/server.port" ] || { echo "the stand-in server did not start" >&2; exit 1; }
echo "Stand-in server on 127.0.0.1:$(cat "$SAMPLE_DIR/server.port"); sample: $SAMPLE_DIR/sample_archive.zip"

# The selection window lists the archives of the current directory.
cd "$SAMPLE_DIR"
if [ -n "${DISPLAY:-}" ] && [ -z "${QV_FORCE_XVFB:-}" ]; then
  echo "Choose sample_archive.zip in the player's selection window."
  "$PLAYER" /log
  exit 0
fi

rm -f "$SHOTS"/qv_player_*.png
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$OLDPWD/scripts/run_player_unattended.sh" "$PLAYER" "$SHOTS"
echo "No display: the player ran in a virtual X server; screenshots: $SHOTS/qv_player_*.png"
echo "Player log: $(find "$XDG_DATA_HOME" -name 'Log*_qv_player.log' | head -n 1)"
