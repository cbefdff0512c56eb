#!/usr/bin/env bash
# Installs what the build needs, builds both targets and runs every test: the Linux build with
# AddressSanitizer and UndefinedBehaviorSanitizer, again with ThreadSanitizer, the Windows build
# under Wine, and each fuzz target of the parsers for a short while (clang, libFuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
echo "== layers: no include points to a higher floor or closes a cycle; <windows.h> stays apart"
python3 scripts/check_layers_test.py
python3 scripts/check_layers.py
scripts/build.sh linux windows linux-tsan linux-fuzz
status=0
for preset in linux windows linux-tsan linux-fuzz; do
  echo "== tests: $preset"
  ctest --preset "$preset" || status=1
done
exit $status
