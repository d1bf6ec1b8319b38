#!/bin/bash
# Builds the server and equation_client, starts the server with its defaults in a private pipe
# directory, runs equation_client against it (22 equations) and shows the answer and the
# server's log.
set -e
cd "$(dirname "$0")/.."
tools/install-dependencies.sh
tools/build.sh --target Kestrolin equation_client
directory=$(mktemp -d /tmp/kestrolin-run-XXXXXX)
trap 'rm -rf "$directory"' EXIT
KESTROLIN_PIPE_DIR="$directory" KESTROLIN_TRACE="$directory/trace.log" \
  build/Kestrolin >"$directory/server.log" 2>&1 &
server=$!
for attempt in $(seq 1000); do
  [ -p "$directory/KestrolinData" ] && [ -p "$directory/KestrolinResult" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.01
done
echo "---- equation_client ----"
client=0
KESTROLIN_PIPE_DIR="$directory" build/equation_client || client=$?
status=0
wait "$server" || status=$?
echo "---- server log (exit status $status) ----"
cat "$directory/server.log"
if [ -s "$directory/trace.log" ]; then
  echo "---- exception trace ----"
  cat "$directory/trace.log"
fi
[ "$client" -eq 0 ] || exit "$client"
exit "$status"
