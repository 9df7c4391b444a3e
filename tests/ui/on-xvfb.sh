#!/usr/bin/env bash
# on-xvfb.sh WIDTHxHEIGHT COMMAND [ARGUMENTS...]
# Runs COMMAND on a virtual X display of that size without a window
# manager (Qt's xcb platform), and ends the display afterwards. The exit
# status is the command's.
set -uo pipefail
size=$1
shift
command -v Xvfb >/dev/null || { echo "on-xvfb.sh: Xvfb is missing (scripts/install-deps)" >&2; exit 1; }
# A free display number: no lock file and no socket of a running server.
n=$((100 + $$ % 400))
while [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null' EXIT
for _ in $(seq 100); do
    [[ -e /tmp/.X11-unix/X$n ]] && break
    kill -0 "$server" 2>/dev/null || { echo "on-xvfb.sh: Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
DISPLAY=":$n" QT_QPA_PLATFORM=xcb "$@"
