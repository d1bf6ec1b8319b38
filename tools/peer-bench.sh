#!/bin/sh
# Installs Eigen and SuiteSparse when missing, builds the benchmarks and prints the side-by-side
# table (Kestrolin against Eigen, CHOLMOD and UMFPACK, 1 and 2 threads) and the wire figures.
# Pass --quick for small systems only, --once for the full systems run once each. Not part of the test command: it takes several minutes and
# wants a machine that is otherwise idle.
set -e
cd "$(dirname "$0")/.."
tools/install-dependencies.sh libeigen3-dev libsuitesparse-dev
tools/build.sh --target peer_bench wire_bench Kestrolin matrix_client
cd build
./peer_bench "${1:-}" "$(pwd)/../tests/data/matrices"
./wire_bench
