# Sourced by the scripts that drive a started qv_player (player_pid) in a
# virtual X server as a user would with the mouse. The caller defines
# fail MESSAGE, which does not return. The player's logs are below
# XDG_DATA_HOME.

# Top-left corner ("X Y") of the mapped top-level window of that size.
window_at() {
  { xwininfo -root -children 2>/dev/null || true; } | { grep -o " $1+[0-9]*+[0-9]*" || true; } | head -n 1 |
    sed 's/.*+\([0-9]*\)+\([0-9]*\)$/\1 \2/'
}

# Waits for the window of SIZE while the player runs, TRIES tenths of a
# second at the most.
wait_window() {
  local pos
  for _ in $(seq 1 "$2"); do
    pos=$(window_at "$1")
    [ -n "$pos" ] && { echo "$pos"; return 0; }
    kill -0 "$player_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

logged() { grep -rqsa -- "$1" "${XDG_DATA_HOME:?}" --include='Log*.log'; }

# Picks the first archive of the selection window and waits until it is
# extracted and the main window is mapped (MAIN_X MAIN_Y), TRIES tenths of a
# second at the most for each.
open_first_archive() {
  local tries=$1 sel_x sel_y
  read -r sel_x sel_y < <(wait_window 400x170 "$tries") || fail "no archive selection window"
  xdotool mousemove $((sel_x + 60)) $((sel_y + 33)) click 1
  sleep 0.3
  xdotool mousemove $((sel_x + 345)) $((sel_y + 152)) click 1
  for _ in $(seq 1 "$tries"); do
    logged "Successfully extracted archive" && break
    sleep 0.1
  done
  logged "Successfully extracted archive" || fail "the sample archive was not opened"
  read -r MAIN_X MAIN_Y < <(wait_window 1200x715 "$tries") || fail "no main window"
  sleep 1
}
