#!/usr/bin/env bash
# Drives the player in a virtual X server for scripts/run.sh, as a user would
# with the mouse: picks the first archive of the selection window, plays three
# fragments of the sample (a good one, a tampered one, one with a signing
# error) and saves a screenshot of the main window once each fragment's
# checks are shown. Runs inside xvfb-run with the sample's environment.
#   run_player_unattended.sh PLAYER SCREENSHOT_DIR
set -euo pipefail
PLAYER=$1
SHOTS=$2
LOG_ROOT=${XDG_DATA_HOME:?}
. "$(dirname "${BASH_SOURCE[0]}")/player_under_xvfb.sh"

"$PLAYER" /log &
player_pid=$!

# The extraction directory stays when the player is ended by a signal; it is
# the one named in the log, a fresh directory below the temporary folder.
cleanup() {
  kill "$player_pid" 2>/dev/null || true
  wait "$player_pid" 2>/dev/null || true
  local playlist dir
  playlist=$(grep -rhao "Playlist='[^']*'" "$LOG_ROOT" --include='Log*.log' 2>/dev/null | tail -n 1 | cut -d"'" -f2 || true)
  dir=$(dirname "$(dirname "${playlist:-/nonexistent/x/y}")")
  case "$dir" in
    "${TMPDIR:-/tmp}"/?*) rm -rf -- "$dir" ;;
  esac
}
trap cleanup EXIT

fail() {
  echo "run: $*" >&2
  xwd -root | convert xwd:- "$SHOTS/qv_player_failure.png" 2>/dev/null || true
  exit 1
}

# Pixels of a region (WxH+X+Y of the screen) that are not the panel colour,
# and those in the red of the "Загрузка данных" label.
count_not_panel() {
  convert "$1" -crop "$2" +repage -fuzz 6% -fill black -opaque '#F5F5F7' -fuzz 0 -fill white +opaque black \
    -format '%[fx:round(mean*w*h)]' info:
}
count_red() {
  convert "$1" -crop "$2" +repage -fuzz 12% -fill '#FF00FF' -opaque '#E52E2E' -fuzz 0 \
    -fill black +opaque '#FF00FF' -fill white -opaque '#FF00FF' -format '%[fx:round(mean*w*h)]' info:
}

# Pixels of a region that are not black.
count_not_black() {
  convert "$1" -crop "$2" +repage -fuzz 6% -fill black -opaque black -fuzz 0 -fill white +opaque black \
    -format '%[fx:round(mean*w*h)]' info:
}

# Whether the capture shows a fragment playing with its checks: the three
# status boxes show a result, nothing is loading and the video is not black
# (the statuses are cleared when playback ends).
checks_shown() {
  local y=$((MAIN_Y + 690))
  local hash sig stamp loading video
  hash=$(count_not_panel "$1" "70x15+$((MAIN_X + 225))+$y")
  sig=$(count_not_panel "$1" "70x15+$((MAIN_X + 498))+$y")
  stamp=$(count_not_panel "$1" "50x15+$((MAIN_X + 755))+$y")
  # The right-aligned label's right half: no status text reaches it.
  loading=$(count_red "$1" "40x15+$((MAIN_X + 850))+$y")
  video=$(count_not_black "$1" "200x200+$((MAIN_X + 350))+$((MAIN_Y + 220))")
  [ "$hash" -gt 5 ] && [ "$sig" -gt 5 ] && [ "$stamp" -gt 5 ] && [ "$loading" -eq 0 ] && [ "$video" -gt 100 ]
}

# Waits until the fragment's checks are shown, then saves the main window as
# NAME: the second capture in a row that shows them, kept as it was checked,
# so that the picture is one taken while the fragment plays.
shot_when_verified() {
  local name=$1 tmp="$SHOTS/.current.png" shown=0
  sleep 1.5
  for _ in $(seq 1 60); do
    xwd -root | convert xwd:- "$tmp"
    if checks_shown "$tmp"; then
      shown=$((shown + 1))
      if [ "$shown" -ge 2 ]; then
        convert "$tmp" -crop "1200x715+$MAIN_X+$MAIN_Y" +repage "$SHOTS/$name.png"
        rm -f "$tmp"
        echo "screenshot: $SHOTS/$name.png"
        return 0
      fi
    else
      shown=0
    fi
    sleep 0.5
  done
  rm -f "$tmp"
  fail "the checks of a fragment were not shown while it played ($name)"
}

# Plays playlist row ROW (from 0) with a double click.
play_row() {
  xdotool mousemove $((MAIN_X + 942)) $((MAIN_Y + 15 + 18 + 25 * $1 + 12)) click --repeat 2 --delay 80 1
}

open_first_archive 300

play_row 0
shot_when_verified qv_player_verified
play_row 2
shot_when_verified qv_player_tampered
play_row 3
shot_when_verified qv_player_sign_error
