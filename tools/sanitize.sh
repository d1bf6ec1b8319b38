#!/bin/sh
# The hardening runs: builds everything with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (with libFuzzer's coverage) in build-sanitize/, runs the command-stream
# fuzzer for a bounded time (FUZZ_SECONDS, default 60), then the whole test suite under the
# sanitizers. Any sanitizer report or fuzzer finding fails the run. It builds without PETSc, so it
# also proves the build and the suite of a server without the distributed solver.
set -e
cd "$(dirname "$0")/.."
tools/install-dependencies.sh clang libomp-dev libclang-rt-14-dev
CC=clang CXX=clang++ cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTROLIN_FUZZ=ON -DKESTROLIN_BENCH=OFF -DKESTROLIN_WITH_PETSC=OFF >/dev/null
cmake --build build-sanitize -j2
tools/fuzz.sh "${FUZZ_SECONDS:-60}"
cd build-sanitize
LSAN_OPTIONS="suppressions=$(pwd)/../tests/sanitizer/lsan.supp" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest -j2 --output-on-failure
