#!/bin/sh
# The test command: installs what is missing (chromium too, which renders a solve report in one
# test), builds everything in build/ (Release) and runs the whole test suite with CTest.
set -e
cd "$(dirname "$0")/.."
tools/install-dependencies.sh chromium
tools/build.sh
cd build
ctest -j2 --output-on-failure
