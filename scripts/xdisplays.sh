# Sourced by the test scripts: starts JOBS virtual X servers and writes the
# ctest resource spec that hands them out, one "display" per test that asks
# for one (see tests/CMakeLists.txt). Sets XSPEC to that file's path; the
# servers end when the sourcing script exits.
XDIR=$(mktemp -d)
XPIDS=()
stop_displays() {
  [ ${#XPIDS[@]} -eq 0 ] || kill "${XPIDS[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$XDIR"
}
trap stop_displays EXIT
DISPLAY_IDS=()
for i in $(seq 1 "$JOBS"); do
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$XDIR/display$i" >"$XDIR/xvfb$i.log" 2>&1 &
  XPIDS+=($!)
  for _ in $(seq 1 300); do
    [ -s "$XDIR/display$i" ] && break
    sleep 0.1
  done
  id=$(tr -dc 0-9 <"$XDIR/display$i")
  if [ -z "$id" ]; then
    echo "A virtual X server did not start:" >&2
    cat "$XDIR/xvfb$i.log" >&2
    exit 1
  fi
  DISPLAY_IDS+=("{\"id\": \"$id\", \"slots\": 1}")
done
XSPEC="$XDIR/resources.json"
(IFS=,; echo "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"display\": [${DISPLAY_IDS[*]}]}]}") >"$XSPEC"
