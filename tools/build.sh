#!/bin/sh
# Configures and builds everything in build/ (Release), two jobs at a time.
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 "$@"
