#!/bin/sh
# Installs what is missing, builds everything, runs the hardening runs (sanitizer build with a
# bounded fuzz run and the whole suite under the sanitizers), then the whole test suite with CTest.
set -e
cd "$(dirname "$0")/.."
tools/install-dependencies.sh
tools/build.sh
tools/sanitize.sh
cd build
ctest -j2 --output-on-failure
