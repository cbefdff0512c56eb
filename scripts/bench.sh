#!/usr/bin/env bash
# Builds the Release measurements and runs them: the Google Benchmark programs (extra arguments
# go to them, for example --benchmark_filter=Encode), the log calls while the log endpoint hangs
# (shipper_write_bench), then the whole-process run of the collection path
# (bench/whole_process.py) with the native build, with the Windows build under Wine when
# KELVARIN_BENCH_WINDOWS=1, and the daemon at rest for 10 minutes (bench/daemon_at_rest.py) when
# KELVARIN_BENCH_AT_REST=1. Timings need a quiet machine: run nothing else.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh linux-bench
build/linux-bench/bench/kelvarin_bench "$@"
build/linux-bench/bench/shipper_write_bench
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
if [[ "${KELVARIN_BENCH_AT_REST:-0}" == 1 ]]; then
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target fake_backend
  python3 bench/daemon_at_rest.py --agent build/linux-bench/src/kelvarin-collector \
    --standin build/linux-bench/bench/bench_osqueryi --backend build/linux/tests/fake_backend
fi
