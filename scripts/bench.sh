#!/usr/bin/env bash
# Builds the Release benchmarks and runs them; extra arguments go to Google Benchmark
# (for example --benchmark_filter=Encode).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh linux-bench
build/linux-bench/bench/kelvarin_bench "$@"
