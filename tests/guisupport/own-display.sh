#!/usr/bin/env bash
# own-display.sh COMMAND [ARGS...]
# Runs a suite with windows on a virtual X server of its own: its windows,
# focus and screenshots are its own, and suites with windows run side by side.
# The server picks a free display itself (-displayfd), so that servers started
# at the same moment never race for one.
set -euo pipefail
number_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number_file" 2>/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$number_file"' EXIT
# The number is written once the server accepts clients.
for _ in $(seq 1 1000); do
  if grep -q '^[0-9][0-9]*$' "$number_file"; then
    break
  fi
  if ! kill -0 "$server" 2>/dev/null; then
    echo "own-display: the virtual X server did not start" >&2
    exit 1
  fi
  sleep 0.01
done
grep -q '^[0-9][0-9]*$' "$number_file" || { echo "own-display: no display after 10 s" >&2; exit 1; }
DISPLAY=:$(head -n 1 "$number_file") "$@"
