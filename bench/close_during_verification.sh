#!/usr/bin/env bash
# Time from closing the player's window to the end of its process while the
# fragment shown is being verified. The sample archive's first fragment is
# made ~266 MB (its clip chained over and over: it still plays, its
# signature no longer matches, and the check reads it whole); the player
# opens the archive in a virtual X server, plays that row and, CLOSE_AFTER
# seconds later (default 1), gets the window manager's close request for its
# main window. Prints one figure per round and their median.
#   bench/close_during_verification.sh [ROUNDS]
#   QV_RELEASE_DIR  release build with qv_player, qv_standin_server and
#                   qv_make_sample_archive (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${1:-5}
BUILD_DIR=$(realpath -m "${QV_RELEASE_DIR:-build/release}")
cmake --build "$BUILD_DIR" --target qv_player qv_standin_server qv_make_sample_archive >/dev/null
PLAYER="$BUILD_DIR/src/qv_player/qv_player"
SERVER=$(find "$BUILD_DIR/tests" -name qv_standin_server -type f -perm -u+x | head -n 1)
MAKER="$BUILD_DIR/tools/qv_make_sample_archive"
DRIVE="$PWD/scripts/player_under_xvfb.sh"

WORK=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && { kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }
  rm -rf "$WORK"
}
trap cleanup EXIT

# The close request a window manager sends: WM_DELETE_WINDOW.
cat >"$WORK/close_window.c" <<'EOF'
#include <X11/Xlib.h>
#include <stdlib.h>
int main(int argc, char** argv) {
    Display* d = XOpenDisplay(NULL);
    if (!d || argc < 2) return 1;
    XEvent ev = {0};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = (Window)strtoul(argv[1], NULL, 0);
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = XInternAtom(d, "WM_DELETE_WINDOW", False);
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, ev.xclient.window, False, NoEventMask, &ev);
    XCloseDisplay(d);
    return 0;
}
EOF
cc -O1 -o "$WORK/close_window" "$WORK/close_window.c" -lX11

SAMPLE="$WORK/sample"
mkdir -p "$SAMPLE"/{registry,crypto,config,cache}
export QV_REGISTRY_DIR="$SAMPLE/registry" QV_CRYPTO_HOME="$SAMPLE/crypto"
export XDG_CONFIG_HOME="$SAMPLE/config" XDG_CACHE_HOME="$SAMPLE/cache"
"$MAKER" "$SAMPLE" >/dev/null
python3 - "$SAMPLE" <<'EOF'
import os, sys, zipfile
root = sys.argv[1]
src = zipfile.ZipFile(os.path.join(root, "sample_archive.zip"))
with zipfile.ZipFile(os.path.join(root, "large_archive.zip"), "w", zipfile.ZIP_STORED) as out:
    for info in src.infolist():
        data = src.read(info.filename)
        if info.filename == "video/video_0001.ogg":
            with out.open(zipfile.ZipInfo(info.filename, info.date_time), "w", force_zip64=True) as f:
                for _ in range(266 * 1024 * 1024 // len(data) + 1):
                    f.write(data)
        else:
            out.writestr(zipfile.ZipInfo(info.filename, info.date_time), data)
EOF
rm "$SAMPLE/sample_archive.zip"

hash_args=()
while IFS= read -r line; do hash_args+=(--hash "$line"); done <"$SAMPLE/hashes.txt"
"$SERVER" --port-file "$SAMPLE/server.port" --point-overrides "${hash_args[@]}" >/dev/null &
server_pid=$!
for _ in $(seq 1 100); do
  [ -s "$SAMPLE/server.port" ] && break
  sleep 0.1
done

# One round inside the virtual X server: prints the seconds from the close
# request to the end of the process.
cat >"$WORK/round.sh" <<'EOF'
set -uo pipefail
PLAYER=$1 CLOSE=$2
. "$3"
fail() {
  kill -9 "$player_pid" 2>/dev/null
  echo "$*" >&2
  exit 1
}
"$PLAYER" /log &
player_pid=$!
open_first_archive 600
xdotool mousemove $((MAIN_X + 942)) $((MAIN_Y + 45)) click --repeat 2 --delay 80 1
sleep "${CLOSE_AFTER:-1}"
wid=$(xwininfo -root -children | grep " 1200x715+" | head -n 1 | awk '{print $1}')
t0=$(date +%s.%N)
"$CLOSE" "$wid"
(sleep 30; kill -9 "$player_pid" 2>/dev/null) &
dog=$!
wait "$player_pid" 2>/dev/null
t1=$(date +%s.%N)
kill "$dog" 2>/dev/null || echo "the process was killed 30 s after the close request" >&2
echo "$t1 - $t0" | bc
EOF

figures=()
cd "$SAMPLE"
for round in $(seq 1 "$ROUNDS"); do
  rm -rf "$SAMPLE/data"
  mkdir -p "$SAMPLE/data"
  figure=$(XDG_DATA_HOME="$SAMPLE/data" xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
    bash "$WORK/round.sh" "$PLAYER" "$WORK/close_window" "$DRIVE")
  printf 'round %d: close to exit %.2f s\n' "$round" "$figure"
  figures+=("$figure")
done
printf '%s\n' "${figures[@]}" | sort -n | awk '{v[NR]=$1} END {m = NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2; printf "median close to exit: %.2f s over %d rounds\n", m, NR}'
