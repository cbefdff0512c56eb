#!/usr/bin/env bash
# Builds the Release measurements and runs them: the Google Benchmark programs (extra arguments
# go to them, for example --benchmark_filter=Encode), then the whole-process run of the
# collection path (bench/whole_process.py) with the native build, and with the Windows build
# under Wine when KELVARIN_BENCH_WINDOWS=1. Timings need a quiet machine: run nothing else.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh linux-bench
build/linux-bench/bench/kelvarin_bench "$@"
python3 bench/whole_process.py --build linux --agent build/linux-bench/src/kelvarin-collector \
  --standin build/linux-bench/bench/bench_osqueryi
if [[ "${KELVARIN_BENCH_WINDOWS:-0}" == 1 ]]; then
  scripts/build.sh windows-bench
  python3 bench/whole_process.py --build windows \
    --agent build/windows-bench/src/kelvarin-collector.exe \
    --standin build/windows-bench/bench/bench_osqueryi.exe \
    --native-standin build/linux-bench/bench/bench_osqueryi \
    --wine-run build/windows-bench/wine-run.sh
fi
