#!/bin/sh
# Configures and builds everything in build/ (Release), two jobs at a time. The test matrices are
# looked for in tests/data/matrices unless $KESTROLIN_MATRIX_DIR names their directory.
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release \
  ${KESTROLIN_MATRIX_DIR:+-DKESTROLIN_MATRIX_DIR="$KESTROLIN_MATRIX_DIR"} >/dev/null
cmake --build build -j2 "$@"
