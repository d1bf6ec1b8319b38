#!/bin/sh
# Installs what is missing, builds everything and runs the whole test suite with CTest.
set -e
cd "$(dirname "$0")/.."
tools/install-dependencies.sh
tools/build.sh
cd build
ctest -j2 --output-on-failure
