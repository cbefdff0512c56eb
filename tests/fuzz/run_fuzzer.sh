#!/usr/bin/env bash
# Runs one libFuzzer target for a while.
#   run_fuzzer.sh [--fresh] <fuzzer> <seconds> <seed corpus> <work dir> [libFuzzer option...]
# The target's corpus is <work dir>/corpus, where the seeds are copied first; libFuzzer adds the
# inputs it finds there and never sees the seed folder, which stays as it is. A finding is kept
# in the work dir as crash-*, leak-*, timeout-* or oom-*, and the exit status is then non-zero.
# --fresh empties the work dir first, so that each run starts from the seeds alone.
set -euo pipefail
if [[ ${1:-} == --fresh ]]; then
  fresh=1
  shift
else
  fresh=0
fi
fuzzer=$1 seconds=$2 seeds=$3 work=$4
shift 4
((fresh)) && rm -rf "$work"
mkdir -p "$work/corpus"
cp -R -n "$seeds/." "$work/corpus/"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256 \
  -print_final_stats=1 -artifact_prefix="$work/" "$@" "$work/corpus"
