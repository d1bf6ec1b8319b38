#!/bin/sh
# The test command: installs what is missing (chromium too, which renders a solve report in one
# test), builds everything in build/ (Release) and runs the whole test suite with CTest. PETSc's
# memory-limit tests also run on a private copy of OpenBLAS, unpacked into build/openblas.
set -e
cd "$(dirname "$0")/.."
tools/install-dependencies.sh chromium
tools/build.sh
KESTROLIN_TEST_OPENBLAS_DIR=$(tools/openblas-for-tests.sh "$(pwd)/build/openblas")
export KESTROLIN_TEST_OPENBLAS_DIR
cd build
ctest -j2 --output-on-failure
