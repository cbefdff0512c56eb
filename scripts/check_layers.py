#!/usr/bin/env python3
"""Fails when a source file includes a module of a higher floor than its own.

Floors, lowest first; modules on one floor may include each other.
"""
import pathlib
import re
import sys

FLOORS = [
    ["base"],
    ["platform"],
    ["logging", "models", "token", "config", "http"],
    ["tasks", "backend", "fileio", "logship"],
    ["service"],
    ["footprint"],
    ["osquery", "installer", "catalog", "ingest", "enroll", "command"],
    ["daemon"],
    ["app"],
]
FLOOR_OF = {module: floor for floor, modules in enumerate(FLOORS) for module in modules}
INCLUDE = re.compile(r'^#include "([a-z_]+)/', re.MULTILINE)


def main() -> int:
    src = pathlib.Path(__file__).resolve().parent.parent / "src"
    problems = []
    for path in sorted(src.glob("*/*.[ch]pp")):
        module = path.parent.name
        if module not in FLOOR_OF:
            problems.append(f"{path.relative_to(src)}: module {module!r} has no floor")
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            # Tests may use the shared fakes of tests/support.
            if included == "support" and path.stem.endswith("_test"):
                continue
            if included not in FLOOR_OF:
                problems.append(f"{path.relative_to(src)}: includes unknown module {included!r}")
            elif FLOOR_OF[included] > FLOOR_OF[module] and not path.stem.endswith("_test"):
                problems.append(f"{path.relative_to(src)}: {module} includes {included}, a higher floor")
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
