#!/usr/bin/env bash
# The agent's main job against a built-in local default: a fake backend on loopback serving a
# small catalog, a device token naming it, and the stand-in osquery (or a real osqueryi when one
# is installed) at the managed osquery path. Runs `run-once` with the given build's executable
# and shows what was collected and what the backend received.
#   scripts/demo.sh linux|windows
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-linux}"
port=18080
base_url="http://127.0.0.1:$port/kelvarin"
work="$(mktemp -d /tmp/kelvarin-demo.XXXXXX)"
managed_windows_home=build/windows/wineprefix/drive_c/ProgramData/Kelvarin
cleanup() {
  kill "$backend_pid" 2>/dev/null || true
  wait "$backend_pid" 2>/dev/null || true
  rm -rf "$work"
  [[ "$build" == windows ]] && rm -rf "$managed_windows_home"
  return 0
}
trap cleanup EXIT

build/linux/tests/fake_backend --port "$port" --record "$work/requests.jsonl" >"$work/backend.out" 2>&1 &
backend_pid=$!
for _ in $(seq 50); do [[ -s "$work/backend.out" ]] && break; sleep 0.1; done
# Its first line is the base URL once it serves; anything else (a port taken by another program)
# ends the demo here, before the agent could talk to a stranger.
if [[ "$(head -n 1 "$work/backend.out")" != "$base_url" ]]; then
  echo "demo: the fake backend did not start on 127.0.0.1:$port:" >&2
  cat "$work/backend.out" >&2
  exit 1
fi

payload=$(printf '{"iss":"%s","sub":"demo-device"}' "$base_url" | base64 -w0 | tr '+/' '-_' | tr -d '=')
export TOKEN="eyJhbGciOiJub25lIn0.$payload.ZGVtbw"
export LOG_LEVEL=info

if [[ "$build" == windows ]]; then
  # Wine gives its processes the prefix's own ProgramData folder, so the managed paths live there.
  build/windows/wine-run.sh cmd /c exit
  bin="$managed_windows_home/bin"
  mkdir -p "$bin"
  cp build/windows/tests/fake_osqueryi.exe "$bin/osqueryi.exe"
  cp demo/osqueryi.json "$bin/osqueryi.json"
  run=(build/windows/wine-run.sh build/windows/src/kelvarin-collector.exe run-once --keep-files -o "Z:${work//\//\\}\\out")
else
  bin="$work/root/kelvarin/bin"
  mkdir -p "$bin"
  if command -v osqueryi >/dev/null; then
    ln -s "$(command -v osqueryi)" "$bin/osqueryi"
  else
    cp build/linux/tests/fake_osqueryi "$bin/osqueryi"
    cp demo/osqueryi.json "$bin/osqueryi.json"
  fi
  export KELVARIN_DATA_ROOT="$work/root"
  run=(build/linux/src/kelvarin-collector run-once --keep-files -o "$work/out")
fi

echo "== backend: $base_url"
echo "== ${run[*]}"
"${run[@]}"
echo "== result files written (kept with --keep-files):"
ls "$work/out"
echo "== what the backend received:"
python3 - "$work/requests.jsonl" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    request = json.loads(line)
    print(request["method"], request["target"])
    if request["method"] == "POST":
        print(json.dumps(json.loads(request["body"]), indent=2))
PY
