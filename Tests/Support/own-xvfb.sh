#!/bin/sh
# own-xvfb.sh [server arguments --] command [arguments]
# Runs the command under an Xvfb of its own. The server takes the first free
# display itself (-displayfd), so runs started at the same moment never pick
# one number between them (xvfb-run -a looks for a free number first and
# starts the server after, which two runs can do at once). The command starts only once a client has been answered on that
# display; a server that does not answer is replaced by a fresh one, and if
# the command fails its server's log is shown.
set -u
args=""
for a in "$@"; do
  if [ "$a" = "--" ]; then
    while [ "$1" != "--" ]; do
      args="$args $1"
      shift
    done
    shift
    break
  fi
done
dir=$(mktemp -d -t own-xvfb.XXXXXX) || exit 1
server=""
stop_server() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  server=""
}
finish() {
  stop_server
  rm -rf "$dir"
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Starts a server and waits for it to answer; sets display, or fails.
start_server() {
  : >"$dir/display"
  # shellcheck disable=SC2086 # the server arguments are words
  Xvfb -displayfd 3 -nolisten tcp $args 3>"$dir/display" 2>"$dir/log" &
  server=$!
  # The number is written, with a newline, once the server takes connections.
  tries=0
  until grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; do
    if ! kill -0 "$server" 2>/dev/null || [ "$tries" -ge 300 ]; then
      return 1
    fi
    tries=$((tries + 1))
    sleep 0.1
  done
  display=:$(cat "$dir/display")
  tries=0
  until xdpyinfo -display "$display" >/dev/null 2>&1; do
    if ! kill -0 "$server" 2>/dev/null || [ "$tries" -ge 100 ]; then
      return 1
    fi
    tries=$((tries + 1))
    sleep 0.1
  done
}

display=""
attempt=0
until start_server; do
  attempt=$((attempt + 1))
  echo "own-xvfb.sh: the X server on ${display:-a new display} did not answer" >&2
  cat "$dir/log" >&2
  stop_server
  if [ "$attempt" -ge 3 ]; then
    exit 1
  fi
done
DISPLAY=$display "$@"
status=$?
if [ "$status" -ne 0 ]; then
  if kill -0 "$server" 2>/dev/null; then
    echo "own-xvfb.sh: the X server on $display is still running" >&2
  else
    echo "own-xvfb.sh: the X server on $display has ended" >&2
  fi
  cat "$dir/log" >&2
fi
exit "$status"
