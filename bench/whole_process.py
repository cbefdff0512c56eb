#!/usr/bin/env python3
"""Whole-process measurement of the collection path: `run-once --dry-run` of a Release agent on
one query whose osquery output has ROWS rows of 10 text columns (the stand-in osquery generates
them), next to a python3 script doing the same work (run the stand-in, json.loads, json.dumps
with sorted keys of the result record, write the file). Reports wall time and peak resident
memory, for ROWS and 2 * ROWS.

Peak memory is the VmHWM of the agent's own process, read from /proc while it runs (under Wine:
the process whose command line names kelvarin-collector.exe, which is the Windows process Wine
runs), and /usr/bin/time's maximum resident size of the process tree for the native build.

  bench/whole_process.py --build linux|windows --agent PATH --standin PATH [--rows N]
"""
import argparse
import base64
import http.server
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time

PORT = 18090  # the bench presets trust http://127.0.0.1:18090/kelvarin
BASE = "/kelvarin"
SQL = "SELECT * FROM programs"
CATALOGS = {"status": "success", "data": [{
    "catalog_name": "bench", "schedule_interval_minutes": 60,
    "queries": [{"query": SQL, "query_name": "programs", "allowed_os": ["windows", "linux"]}]}]}
SYSTEM_INFO = "SELECT uuid AS device_id, hostname AS device_name FROM system_info"
OS_VERSION = "SELECT name, version, platform FROM os_version"


class Backend(http.server.BaseHTTPRequestHandler):
    def _answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        body = json.dumps(CATALOGS if self.path.endswith("/catalogs") else {}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = do_POST = _answer

    def log_message(self, *args):
        pass


def token():
    def part(value):
        return base64.urlsafe_b64encode(json.dumps(value).encode()).decode().rstrip("=")
    return part({"alg": "none"}) + "." + part({"iss": f"http://127.0.0.1:{PORT}{BASE}",
                                                 "sub": "bench"}) + ".c2ln"


def fixture(rows):
    return {"queries": {
        SYSTEM_INFO: {"rows": [{"device_id": "bench-uuid", "device_name": "bench-host"}]},
        OS_VERSION: {"rows": [{"name": "Windows", "version": "10", "platform": "windows"}]}},
        "default": {"generate": {"rows": rows, "columns": 10}}}


def parent_of(pid):
    try:
        for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("PPid:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def descends_from(pid, ancestor):
    while pid > 1:
        if pid == ancestor:
            return True
        pid = parent_of(pid)
    return False


def pids_named(prefix, ancestor):
    """Processes below `ancestor` whose name starts with `prefix` (Wine names a Windows process
    after its .exe); other agents on the machine are left out."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if ((entry / "comm").read_text().startswith(prefix)
                        and descends_from(int(entry.name), ancestor)):
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


def peak_of(pid):
    try:
        for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def run_measured(command, env, process_prefix):
    """Wall seconds, the peak RSS in KiB of the processes named `process_prefix` (polled from
    /proc), and /usr/bin/time's maximum resident size over the process tree."""
    with tempfile.NamedTemporaryFile("r") as usage:
        start = time.monotonic()
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", usage.name] + command,
                                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        stderr_text = []
        reader = threading.Thread(target=lambda: stderr_text.append(process.stderr.read()))
        reader.start()
        peak = 0
        while process.poll() is None:
            if process_prefix:
                for pid in pids_named(process_prefix, process.pid):
                    peak = max(peak, peak_of(pid))
            time.sleep(0.005)
        elapsed = time.monotonic() - start
        reader.join()
        if process.returncode != 0:
            text = b"".join(stderr_text).decode(errors="replace")
            sys.exit(f"{command[0]} failed ({process.returncode}):\n{text[-3000:]}")
        tree_peak = int(usage.read().strip().splitlines()[-1])
    return elapsed, peak, tree_peak


PY_REFERENCE = r'''
import datetime, json, subprocess, sys
standin, sql, out = sys.argv[1:4]
timestamp = datetime.datetime.now().astimezone().isoformat()
output = subprocess.run([standin, "--json", sql], check=True, capture_output=True).stdout
record = {"device_id": "bench-uuid", "device_name": "bench-host", "platform": "windows",
          "operating_system": {"name": "Windows", "version": "10"}, "catalog_name": "bench",
          "results": [{"sql_query": sql, "query_name": "programs", "timestamp": timestamp,
                       "data": json.loads(output)}]}
with open(out, "w") as file:
    file.write(json.dumps(record, sort_keys=True, separators=(",", ":")) + "\n")
'''


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", choices=["linux", "windows"], required=True)
    parser.add_argument("--agent", required=True)
    parser.add_argument("--standin", required=True)
    parser.add_argument("--native-standin", help="the Linux stand-in for the python3 script")
    parser.add_argument("--wine-run", help="wine-run.sh of the Windows build")
    parser.add_argument("--rows", type=int, default=200_000)
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Backend)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    work = pathlib.Path(tempfile.mkdtemp(prefix="kelvarin-bench."))
    try:
        env = dict(os.environ, TOKEN=token(), LOG_LEVEL="warn")
        if args.build == "windows":
            prefix = pathlib.Path(args.wine_run).parent / "wineprefix"
            home = prefix / "drive_c" / "ProgramData" / "Kelvarin"
            bin_dir = home / "bin"
            standin_name = "osqueryi.exe"
            out = "Z:" + str(work / "out").replace("/", "\\")
            command = [args.wine_run, args.agent, "run-once", "--dry-run", "-o", out]
            process_name = "kelvarin-collec"
        else:
            home = work / "root" / "kelvarin"
            bin_dir = home / "bin"
            standin_name = "osqueryi"
            env["KELVARIN_DATA_ROOT"] = str(work / "root")
            command = [args.agent, "run-once", "--dry-run", "-o", str(work / "out")]
            process_name = "kelvarin-collec"
        bin_dir.mkdir(parents=True, exist_ok=True)
        shutil.copy(args.standin, bin_dir / standin_name)
        native = args.native_standin or args.standin
        results = []
        for rows in (args.rows, 2 * args.rows):
            (bin_dir / "osqueryi.json").write_text(json.dumps(fixture(rows)))
            native_fixture = work / "fixture.json"
            native_fixture.write_text(json.dumps(fixture(rows)))
            output_size = len(subprocess.run(
                [native, "--json", SQL], check=True, capture_output=True,
                env=dict(os.environ, KELVARIN_FAKE_OSQUERY_FIXTURE=str(native_fixture))).stdout)
            shutil.rmtree(work / "out", ignore_errors=True)
            agent_s, agent_peak, agent_tree = run_measured(command, env, process_name)
            files = list((work / "out").glob("*.json"))
            script = work / "reference.py"
            script.write_text(PY_REFERENCE)
            py_env = dict(os.environ, KELVARIN_FAKE_OSQUERY_FIXTURE=str(native_fixture))
            py_s, py_peak, py_tree = run_measured(
                [sys.executable, str(script), native, SQL, str(work / "reference.json")],
                py_env, None)
            results.append((rows, output_size, agent_s, agent_peak, agent_tree, py_s, py_tree,
                            files[0].stat().st_size if files else 0))
            print(f"{args.build}: {rows} rows, osquery output {output_size / 1e6:.1f} MB, "
                  f"result file {results[-1][7] / 1e6:.1f} MB")
            print(f"  agent   {agent_s:6.2f} s  peak RSS {agent_peak / 1024:6.1f} MiB (process)"
                  f"  {agent_tree / 1024:6.1f} MiB (largest of the tree, /usr/bin/time)")
            print(f"  python3 {py_s:6.2f} s  peak RSS {py_tree / 1024:6.1f} MiB  "
                  f"-> agent/python time {agent_s / py_s:.2f}")
        growth = (results[1][3] - results[0][3]) / results[0][3] * 100 if results[0][3] else 0
        print(f"  peak RSS growth when the output doubles: {growth:+.1f} %")
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
        if args.build == "windows":
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
