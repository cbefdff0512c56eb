#!/usr/bin/env python3
"""The daemon at rest: a Release agent runs `daemon` in the foreground against the fake backend,
with a catalog scheduled (and checked) every minute, ingestion every minute, the command poll
every minute and its log lines shipped. Samples its resident memory and context switches (all threads, from
/proc) every 10 seconds; at the end prints the resident memory after the run, its peak, the
context switches per minute of each thread, and a one-minute `strace -c -f` of the system calls.

Wake-ups are the voluntary context switches: a thread that sleeps and is woken again adds one
each time. What the loops need per minute: one catalog run (a child process, its pipe reads),
one ingestion, one command poll, twelve shipper ticks and one shipment; nothing else.

  bench/daemon_at_rest.py --agent PATH --standin PATH --backend PATH [--minutes 10]
"""
import argparse
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from whole_process import BASE, PORT, token  # the issuer the bench presets trust

BASE_URL = f"http://127.0.0.1:{PORT}{BASE}"
CATALOG = {"status": "success", "data": [{
    "catalog_name": "inventory", "schedule_interval_minutes": 1,
    "queries": [{"query": "SELECT name, version, platform FROM os_version;",
                 "query_name": "os_version", "allowed_os": ["windows", "linux"]},
                {"query": "SELECT hostname, uuid, cpu_brand FROM system_info;",
                 "query_name": "system_info", "allowed_os": ["windows", "linux"]}]}]}
SAMPLE_SECONDS = 10


def status_fields(path):
    fields = {}
    for line in pathlib.Path(path).read_text().splitlines():
        key, _, value = line.partition(":")
        fields[key] = value.split()[0] if value.split() else ""
    return fields


def threads_of(pid):
    """{tid: (name, voluntary, involuntary)} of the process's threads now."""
    threads = {}
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        try:
            fields = status_fields(task / "status")
            threads[int(task.name)] = (fields["Name"], int(fields["voluntary_ctxt_switches"]),
                                       int(fields["nonvoluntary_ctxt_switches"]))
        except (OSError, KeyError):
            pass
    return threads


def start_backend(backend, work):
    catalog = work / "catalog.json"
    catalog.write_text(json.dumps(CATALOG))
    out = open(work / "backend.out", "w")
    process = subprocess.Popen([backend, "--port", str(PORT), "--record",
                                str(work / "requests.jsonl"), "--catalog", str(catalog)],
                               stdout=out, stderr=subprocess.STDOUT)
    for _ in range(50):
        text = (work / "backend.out").read_text()
        if text.strip():
            break
        time.sleep(0.1)
    if text.splitlines()[0] != BASE_URL:
        process.kill()
        sys.exit(f"the fake backend did not start on 127.0.0.1:{PORT} "
                 f"(is the port taken?):\n{text}")
    return process


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", required=True)
    parser.add_argument("--standin", required=True)
    parser.add_argument("--backend", required=True)
    parser.add_argument("--fixture", default="demo/osqueryi.json")
    parser.add_argument("--minutes", type=float, default=10)
    args = parser.parse_args()

    work = pathlib.Path(tempfile.mkdtemp(prefix="kelvarin-at-rest."))
    backend = start_backend(args.backend, work)
    agent = None
    try:
        bin_dir = work / "root" / "kelvarin" / "bin"
        bin_dir.mkdir(parents=True)
        shutil.copy(args.standin, bin_dir / "osqueryi")
        shutil.copy(args.fixture, bin_dir / "osqueryi.json")
        env = dict(os.environ, TOKEN=token(), LOG_LEVEL="info",
                   KELVARIN_DATA_ROOT=str(work / "root"), TMPDIR=str(work),
                   INGEST_INTERVAL_MINUTE="1",
                   CATALOG_CHECK_INTERVAL_MINUTE="1",
                   COMMAND_POLL_INTERVAL_SECONDS="60",
                   LOG_SHIP_URL=f"http://127.0.0.1:{PORT}/logs")
        agent = subprocess.Popen([args.agent, "daemon"], env=env, stdout=subprocess.DEVNULL,
                                 stderr=open(work / "agent.err", "w"))
        start = time.monotonic()
        first = None
        samples = []
        while time.monotonic() - start < args.minutes * 60:
            time.sleep(SAMPLE_SECONDS)
            if agent.poll() is not None:
                sys.exit(f"the daemon ended ({agent.returncode}):\n"
                         f"{(work / 'agent.err').read_text()[-3000:]}")
            fields = status_fields(f"/proc/{agent.pid}/status")
            threads = threads_of(agent.pid)
            if first is None:
                first = (time.monotonic(), threads)
            samples.append((time.monotonic() - start, int(fields["VmRSS"]),
                            int(fields["VmHWM"]), threads, int(fields["RssAnon"]),
                            int(fields["RssFile"])))
        last_threads = samples[-1][3]
        last_time = time.monotonic()
        minutes = (last_time - first[0]) / 60
        elapsed, rss, hwm, _, anon, mapped = samples[-1]
        print(f"daemon at rest for {elapsed / 60:.1f} min: RSS {rss / 1024:.2f} MiB "
              f"(anonymous {anon / 1024:.2f} MiB, mapped files {mapped / 1024:.2f} MiB), "
              f"peak {hwm / 1024:.2f} MiB")
        every = max(1, len(samples) // 10)
        print("RSS over the run (MiB): " + " ".join(f"{s[1] / 1024:.2f}" for s in samples[::every]))
        print("anonymous over the run (MiB): "
              + " ".join(f"{s[4] / 1024:.2f}" for s in samples[::every]))
        rollup = pathlib.Path(f"/proc/{agent.pid}/smaps_rollup").read_text().splitlines()
        print("smaps_rollup: " + ", ".join(line.split()[0] + " " + line.split()[1] + " kB"
                                           for line in rollup[1:]
                                           if line.split()[0] in ("Pss:", "Shared_Clean:",
                                                                  "Private_Clean:",
                                                                  "Private_Dirty:")))
        print(f"context switches per minute over the last {minutes:.1f} min "
              f"(voluntary = wake-ups, involuntary):")
        total = 0.0
        for tid, (name, voluntary, involuntary) in sorted(last_threads.items()):
            before = first[1].get(tid, (name, 0, 0))
            per_minute = (voluntary - before[1]) / minutes
            total += per_minute
            print(f"  thread {tid:>7} {name:<16} {per_minute:8.1f} "
                  f"{(involuntary - before[2]) / minutes:8.1f}")
        print(f"  all threads: {total:.1f} wake-ups per minute")
        requests = [json.loads(line) for line in open(work / "requests.jsonl")]
        by_path = {}
        for request in requests:
            key = request.get("method", "") + " " + request.get("path", "").split("?")[0]
            by_path[key] = by_path.get(key, 0) + 1
        print("requests the backend received: " +
              ", ".join(f"{path} x{count}" for path, count in sorted(by_path.items())))
        if shutil.which("strace"):
            print("system calls of one minute (strace -c -f):")
            tracer = subprocess.Popen(["strace", "-c", "-f", "-p", str(agent.pid)],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                      text=True)
            time.sleep(60)
            tracer.send_signal(signal.SIGINT)
            print(tracer.communicate()[1])
    finally:
        if agent is not None and agent.poll() is None:
            agent.send_signal(signal.SIGTERM)
            agent.wait(timeout=30)
        backend.terminate()
        backend.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
