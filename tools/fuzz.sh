#!/bin/sh
# Runs the command-stream fuzzer of build-sanitize/ for SECONDS (default 600) over a scratch copy of
# the seed corpus in tests/fuzz/corpus, then the client-lock fuzzer for a quarter of that (at
# least 10 s). A finding is written as build-sanitize/fuzz/crash-* (or leak-*, timeout-*) and fails
# the run. Build first with tools/sanitize.sh (FUZZ_SECONDS=0 builds and tests without fuzzing).
set -e
cd "$(dirname "$0")/.."
seconds=${1:-600}
[ "$seconds" -gt 0 ] || exit 0
work=build-sanitize/fuzz
rm -rf "$work" && mkdir -p "$work/corpus"
cd "$work"
status=0
LSAN_OPTIONS="suppressions=$(pwd)/../../tests/sanitizer/lsan.supp" \
  ../command_stream_fuzzer -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 \
  -rss_limit_mb=2048 -timeout=20 corpus ../../tests/fuzz/corpus >fuzz.log 2>&1 || status=$?
# The progress lines (#N ...) are many; the rest tells what happened.
grep -v '^#' fuzz.log | tail -n 40
[ "$status" -eq 0 ] || exit "$status"
lock_seconds=$((seconds / 4))
[ "$lock_seconds" -ge 10 ] || lock_seconds=10
mkdir -p lock-corpus
../client_lock_fuzzer -max_total_time="$lock_seconds" -print_final_stats=1 -max_len=256 \
  -timeout=20 lock-corpus >lock-fuzz.log 2>&1 || status=$?
grep -v '^#' lock-fuzz.log | tail -n 12
exit "$status"
