#!/usr/bin/env bash
# Installs what the build needs, builds both targets and runs the agent's main job from each
# against a local fake backend (scripts/demo.sh): the Linux build natively, the Windows build
# under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh linux windows
for build in linux windows; do
  echo "######## $build build"
  scripts/demo.sh "$build"
done
