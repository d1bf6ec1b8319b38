#!/bin/sh
# Installs Eigen, SuiteSparse, MUMPS, hypre and OpenBLAS when missing, builds the benchmarks and
# prints the side-by-side tables (Kestrolin against Eigen, CHOLMOD and UMFPACK; Cholesky against
# CHOLMOD on OpenBLAS in a child process, with memory; the pivoting solvers against UMFPACK, KLU
# and MUMPS; CG + multigrid against hypre's PCG + BoomerAMG; 1 and 2 threads) and the wire
# figures. Pass --quick for small systems only, --once for the full systems
# run once each. Not part of the test command: it takes several minutes and wants a machine that
# is otherwise idle.
set -e
cd "$(dirname "$0")/.."
tools/install-dependencies.sh libeigen3-dev libsuitesparse-dev libmumps-seq-dev libopenblas-openmp-dev \
  libhypre-dev
tools/build.sh --target peer_bench wire_bench Kestrolin matrix_client
cd build
./peer_bench "${1:-}" "$(pwd)/../tests/data/matrices"
if [ "${1:-}" = --quick ]; then
  ./peer_bench --direct --quick
  ./peer_bench --pivoting --quick "$(pwd)/../tests/data/matrices"
  ./peer_bench --multigrid --quick
else
  ./peer_bench --direct
  ./peer_bench --pivoting "$(pwd)/../tests/data/matrices"
  ./peer_bench --multigrid
fi
./wire_bench
