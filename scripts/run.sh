#!/usr/bin/env bash
# Installs what the build needs, builds both targets and runs the agent from each: the Linux
# build natively, the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh linux windows
for exe in build/linux/src/kelvarin-collector "build/windows/wine-run.sh build/windows/src/kelvarin-collector.exe"; do
  echo "== $exe --version"
  $exe --version
  echo "== $exe --help"
  $exe --help
done
