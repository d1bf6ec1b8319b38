#!/bin/bash
# Builds the server, fem_bridge and fem_client, and runs the FEM chain in a private pipe directory:
# fem_client sends its finite-element problem to fem_bridge, which assembles it and solves it
# through Kestrolin. Shows the 17 node values and the logs. Extra arguments become environment
# settings of the server, e.g. tools/fem-chain.sh SOLVER_TYPE=2.
set -e
cd "$(dirname "$0")/.."
tools/install-dependencies.sh
tools/build.sh --target Kestrolin fem_bridge fem_client
directory=$(mktemp -d /tmp/kestrolin-fem-XXXXXX)
trap 'rm -rf "$directory"' EXIT
export KESTROLIN_PIPE_DIR="$directory"
env "$@" KESTROLIN_TRACE="$directory/trace.log" build/Kestrolin >"$directory/server.log" 2>&1 &
server=$!
build/fem_bridge >"$directory/bridge.log" 2>&1 &
bridge=$!
echo "---- fem_client ----"
status=0
build/fem_client || status=$?
wait "$bridge" || status=$?
wait "$server" || status=$?
echo "---- fem_bridge ----"
cat "$directory/bridge.log"
echo "---- server log ----"
cat "$directory/server.log"
exit "$status"
