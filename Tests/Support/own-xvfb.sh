#!/bin/sh
# own-xvfb.sh [server arguments --] command [arguments]
# Runs the command under an Xvfb of its own. The server takes the first free
# display itself (-displayfd), holding it by its lock file as it binds, so
# runs started at the same moment, here or by xvfb-run elsewhere, never pick
# one number between them (xvfb-run -a looks for a free number first and
# starts the server after, which two runs can do at once).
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
finish() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
# shellcheck disable=SC2086 # the server arguments are words
Xvfb -displayfd 3 -nolisten tcp $args 3>"$dir/display" 2>"$dir/log" &
server=$!
# The number is written, with a newline, once the server takes connections.
tries=0
until grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; do
  if ! kill -0 "$server" 2>/dev/null || [ "$tries" -ge 300 ]; then
    echo "own-xvfb.sh: Xvfb did not start" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.1
done
DISPLAY=:$(cat "$dir/display") "$@"
