#!/usr/bin/env python3
"""The daemon at rest: a Release agent runs `daemon` in the foreground against the fake backend,
its log lines shipped there. Samples its resident memory and the context switches of every thread
(from /proc) every 10 seconds; at the end prints its memory over the run, the context switches
per minute of each thread, a bounded `strace -c -f` of its system calls, and, once it has
stopped, the voluntary context switches of its whole life from the kernel's accounting.

Two modes:
- default: the agent's built-in periods (catalog check every 30 minutes, ingestion every 5,
  command poll every 60 seconds, configuration reload every 30 minutes). At rest it should wake
  only for its command poll: at most 3 wake-ups a minute, all threads together.
- --busy: a catalog scheduled and checked every minute, ingestion every minute, the command poll
  every minute: a daemon that works every minute. Its anonymous memory at the end, next to that
  before its first minute, shows what work leaves behind.
--rows N gives the catalog a third query, answered with N generated rows of 10 columns: the work
of an inventory of some size, where the two small queries alone leave little behind.

Wake-ups are the voluntary context switches: a thread that sleeps and is woken again adds one
each time. /proc counts them per living thread only; a thread that ended takes its count along.
The whole-life figure at the end includes them, and also the switches of the children the daemon
reaped (osquery runs: the kernel's wait4 accounting adds them). Two default-mode runs of
different lengths without strace give, by their difference, the rate of everything.

  bench/daemon_at_rest.py --agent PATH --standin PATH --backend PATH [--busy] [--minutes 10]
                          [--rows N] [--strace-seconds 90]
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
from dataclasses import dataclass

from whole_process import BASE, PORT, token  # the issuer the bench presets trust

BASE_URL = f"http://127.0.0.1:{PORT}{BASE}"
QUERIES = [{"query": "SELECT name, version, platform FROM os_version;",
            "query_name": "os_version", "allowed_os": ["windows", "linux"]},
           {"query": "SELECT hostname, uuid, cpu_brand FROM system_info;",
            "query_name": "system_info", "allowed_os": ["windows", "linux"]}]
LARGE_SQL = "SELECT * FROM programs;"  # answered with --rows generated rows
BUSY_PERIODS = {"INGEST_INTERVAL_MINUTE": "1", "CATALOG_CHECK_INTERVAL_MINUTE": "1",
                "COMMAND_POLL_INTERVAL_SECONDS": "60"}
SAMPLE_SECONDS = 10
FIRST_PERIOD_SECONDS = 60  # the shortest loop period of both modes: no loop has run before it
STOP_SECONDS = 30


@dataclass
class Sample:
    elapsed: float  # seconds since the daemon started
    rss: int  # KiB
    peak: int
    anonymous: int
    mapped: int
    threads: dict  # tid -> (name, voluntary, involuntary)


def status_fields(path):
    """The fields of a /proc status file: the first word of each value, the whole Name."""
    fields = {}
    for line in pathlib.Path(path).read_text().splitlines():
        key, _, value = line.partition(":")
        words = value.split()
        fields[key] = value.strip() if key == "Name" else (words[0] if words else "")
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


def stopped_threads(pid):
    """Threads of the process stopped by a signal (T) or by a tracer (t)."""
    stopped = []
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        try:
            state = (task / "stat").read_text().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            continue
        if state in ("T", "t"):
            stopped.append(int(task.name))
    return stopped


def take_sample(pid, start):
    fields = status_fields(f"/proc/{pid}/status")
    return Sample(time.monotonic() - start, int(fields["VmRSS"]), int(fields["VmHWM"]),
                  int(fields["RssAnon"]), int(fields["RssFile"]), threads_of(pid))


def start_backend(backend, work, catalog_minutes, rows):
    queries = QUERIES + ([{"query": LARGE_SQL, "query_name": "programs",
                           "allowed_os": ["windows", "linux"]}] if rows else [])
    catalog = work / "catalog.json"
    catalog.write_text(json.dumps({"status": "success", "data": [{
        "catalog_name": "inventory", "schedule_interval_minutes": catalog_minutes,
        "queries": queries}]}))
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


def install_standin(standin, fixture, work, rows):
    bin_dir = work / "root" / "kelvarin" / "bin"
    bin_dir.mkdir(parents=True)
    shutil.copy(standin, bin_dir / "osqueryi")
    answers = json.loads(pathlib.Path(fixture).read_text())
    if rows:
        answers["queries"][LARGE_SQL] = {"generate": {"rows": rows, "columns": 10}}
    (bin_dir / "osqueryi.json").write_text(json.dumps(answers))


def agent_environment(work, busy):
    env = dict(os.environ, TOKEN=token(), KELVARIN_DATA_ROOT=str(work / "root"),
               TMPDIR=str(work),
               # Shipping is on by default, to the endpoint of the token's region; a loopback
               # issuer has none, so the fake backend takes the lines.
               LOG_SHIP_URL=f"http://127.0.0.1:{PORT}/logs")
    for key in ("LOG_LEVEL", *BUSY_PERIODS):
        env.pop(key, None)  # the built-in default unless the mode sets it
    if busy:
        env.update(BUSY_PERIODS)
    return env


def sample_for(agent, work, start, minutes):
    samples = []
    while time.monotonic() - start < minutes * 60:
        time.sleep(SAMPLE_SECONDS)
        if agent.poll() is not None:
            sys.exit(f"the daemon ended ({agent.returncode}):\n"
                     f"{(work / 'agent.err').read_text()[-3000:]}")
        samples.append(take_sample(agent.pid, start))
    return samples


def mib(kib):
    return f"{kib / 1024:.2f}"


def report_memory(samples):
    last = samples[-1]
    print(f"daemon for {last.elapsed / 60:.1f} min: RSS {mib(last.rss)} MiB "
          f"(anonymous {mib(last.anonymous)} MiB, mapped files {mib(last.mapped)} MiB), "
          f"peak {mib(last.peak)} MiB")
    rest = [s for s in samples if s.elapsed < FIRST_PERIOD_SECONDS] or samples[:1]
    print(f"anonymous before any loop's first period (t={rest[-1].elapsed:.0f} s): "
          f"{mib(rest[-1].anonymous)} MiB; at the end: {mib(last.anonymous)} MiB "
          f"({(last.anonymous - rest[-1].anonymous) / 1024:+.2f} MiB)")
    tail = [s.anonymous for s in samples if s.elapsed >= last.elapsed - 600]
    print(f"anonymous over the last {min(10.0, last.elapsed / 60):.0f} min: "
          f"min {mib(min(tail))}, max {mib(max(tail))} MiB")
    every = max(1, len(samples) // 12)
    print("RSS over the run (MiB): " + " ".join(mib(s.rss) for s in samples[::every]))
    print("anonymous over the run (MiB): " + " ".join(mib(s.anonymous) for s in samples[::every]))


def report_rollup(pid):
    rollup = pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines()
    print("smaps_rollup: " + ", ".join(line.split()[0] + " " + line.split()[1] + " kB"
                                       for line in rollup[1:]
                                       if line.split()[0] in ("Pss:", "Shared_Clean:",
                                                              "Private_Clean:",
                                                              "Private_Dirty:")))


def report_wake_ups(samples):
    first, last = samples[0], samples[-1]
    minutes = (last.elapsed - first.elapsed) / 60
    print(f"context switches per minute from t={first.elapsed:.0f} s to t={last.elapsed:.0f} s "
          f"(voluntary = wake-ups, involuntary), threads alive at the end:")
    total = 0.0
    for tid, (name, voluntary, involuntary) in sorted(last.threads.items()):
        before = first.threads.get(tid, (name, 0, 0))  # a thread born since counts from zero
        per_minute = (voluntary - before[1]) / minutes
        total += per_minute
        print(f"  thread {tid:>7} {name:<16} {per_minute:8.2f} "
              f"{(involuntary - before[2]) / minutes:8.2f}")
    print(f"  all threads alive at the end: {total:.2f} wake-ups per minute")
    seen = {}
    for sample in samples:
        for tid, (name, _, _) in sample.threads.items():
            seen[tid] = name
    ended = {tid: name for tid, name in seen.items() if tid not in last.threads}
    if ended:
        print(f"  threads seen at a sample that ended before the last ({len(ended)}; their "
              f"wake-ups are only in the whole-life figure): "
              + ", ".join(f"{tid} {name}" for tid, name in sorted(ended.items())))


def report_requests(work):
    by_path = {}
    for line in open(work / "requests.jsonl"):
        request = json.loads(line)
        key = request.get("method", "") + " " + request.get("path", "").split("?")[0]
        by_path[key] = by_path.get(key, 0) + 1
    print("requests the backend received: " +
          ", ".join(f"{path} x{count}" for path, count in sorted(by_path.items())))


def resume_if_stopped(pid):
    """A tracer that died mid-attach can leave threads stopped: continue them, and say so."""
    stopped = stopped_threads(pid)
    if not stopped:
        return
    print(f"threads left stopped after strace: {stopped}; sending SIGCONT")
    os.kill(pid, signal.SIGCONT)
    time.sleep(1)
    if stopped_threads(pid):
        print(f"still stopped: {stopped_threads(pid)}")


def trace_system_calls(pid, seconds):
    """`strace -c -f` for `seconds`, bounded: SIGINT at the end, SIGKILL if strace does not
    detach within 15 s; then makes sure the daemon runs on."""
    print(f"system calls of {seconds} s (strace -c -f):")
    tracer = subprocess.Popen(["strace", "-c", "-f", "-p", str(pid)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        tracer.wait(timeout=seconds)
        print(f"strace ended early ({tracer.returncode})")
    except subprocess.TimeoutExpired:
        tracer.send_signal(signal.SIGINT)
    try:
        print(tracer.communicate(timeout=15)[1])
    except subprocess.TimeoutExpired:
        tracer.kill()
        tracer.communicate()
        print("strace did not detach within 15 s after SIGINT; killed")
    resume_if_stopped(pid)


def stop_daemon(agent):
    """SIGTERM (SIGKILL after STOP_SECONDS); the rusage of its whole life, None if not ours."""
    if agent.poll() is not None:
        return None
    os.kill(agent.pid, signal.SIGCONT)  # a stopped daemon would never see the SIGTERM
    agent.send_signal(signal.SIGTERM)
    deadline = time.monotonic() + STOP_SECONDS
    while time.monotonic() < deadline:
        pid, status, usage = os.wait4(agent.pid, os.WNOHANG)
        if pid != 0:
            agent.returncode = os.waitstatus_to_exitcode(status)
            return usage
        time.sleep(0.1)
    print(f"the daemon did not stop within {STOP_SECONDS} s of SIGTERM; killed")
    agent.kill()
    _, status, usage = os.wait4(agent.pid, 0)
    agent.returncode = os.waitstatus_to_exitcode(status)
    return usage


def report_whole_life(usage, samples, lived_seconds, traced):
    alive = sum(voluntary for _, voluntary, _ in samples[-1].threads.values())
    also = "start-up, strace and stop" if traced else "start-up and stop"
    print(f"whole life ({lived_seconds / 60:.1f} min, {also} included), "
          f"every thread, also those that ended, with the children it reaped: "
          f"{usage.ru_nvcsw} voluntary, "
          f"{usage.ru_nivcsw} involuntary context switches; the threads alive at the last "
          f"sample had {alive} voluntary ones by then")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", required=True)
    parser.add_argument("--standin", required=True)
    parser.add_argument("--backend", required=True)
    parser.add_argument("--fixture", default="demo/osqueryi.json")
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--busy", action="store_true",
                        help="every period one minute, the catalog due every minute")
    parser.add_argument("--rows", type=int, default=0,
                        help="a third query answered with this many rows of 10 columns")
    parser.add_argument("--strace-seconds", type=int, default=90,
                        help="0: no strace; longer than a minute, to see a command poll")
    args = parser.parse_args()

    print(f"mode: {'busy (1-minute periods)' if args.busy else 'built-in default periods'}, "
          f"{args.minutes:g} min" + (f", a query of {args.rows} rows" if args.rows else ""))
    work = pathlib.Path(tempfile.mkdtemp(prefix="kelvarin-at-rest."))
    # A realistic catalog at rest; one due every minute when busy.
    backend = start_backend(args.backend, work, 1 if args.busy else 60, args.rows)
    agent = None
    try:
        install_standin(args.standin, args.fixture, work, args.rows)
        start = time.monotonic()
        agent = subprocess.Popen([args.agent, "daemon"], env=agent_environment(work, args.busy),
                                 stdout=subprocess.DEVNULL,
                                 stderr=open(work / "agent.err", "w"))
        samples = sample_for(agent, work, start, args.minutes)
        report_memory(samples)
        report_rollup(agent.pid)
        report_wake_ups(samples)
        report_requests(work)
        traced = args.strace_seconds > 0 and shutil.which("strace") is not None
        if traced:
            trace_system_calls(agent.pid, args.strace_seconds)
        usage = stop_daemon(agent)
        if usage is not None:
            report_whole_life(usage, samples, time.monotonic() - start, traced)
        sys.stdout.flush()
    finally:
        if agent is not None:
            stop_daemon(agent)
        backend.terminate()
        backend.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
