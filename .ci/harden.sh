#!/bin/sh
# The hardening command: builds everything with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer in build-sanitize/, runs the command-stream fuzzer for a bounded time
# (FUZZ_SECONDS, default 60), then the whole test suite under the sanitizers.
set -e
cd "$(dirname "$0")/.."
exec tools/sanitize.sh
