#!/usr/bin/env python3
"""Checks the include structure of the sources; fails with every problem found.

- A source file includes no module of a higher floor than its own (tests may: they sit beside
  the code they test).
- Modules of one floor may include each other, but never in a cycle: the module-level include
  graph of the product's files (tests left out) has none.
- No file sees both <windows.h> and the service interfaces (service/manager.hpp,
  service/control.hpp), directly or through other headers: <windows.h> defines CreateService and
  StartService as macros, which would give the interface other member names in that file alone.

Usage: check_layers.py [root]   (root: the source tree, holding src/ and tests/; default: this
repository)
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
    ["osquery", "installer", "catalog", "ingest", "enroll", "command", "registration", "uninstall", "selfupdate"],
    ["daemon"],
    ["app"],
]
FLOOR_OF = {module: floor for floor, modules in enumerate(FLOORS) for module in modules}
MODULE_INCLUDE = re.compile(r'^#include "([a-z_]+)/', re.MULTILINE)
PROJECT_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
WINDOWS_INCLUDE = re.compile(r"^\s*#\s*include\s+<windows\.h>", re.MULTILINE | re.IGNORECASE)
SERVICE_INTERFACES = ("service/manager.hpp", "service/control.hpp")


def is_test(path: pathlib.Path) -> bool:
    return path.stem.endswith("_test")


def floor_problems(src: pathlib.Path, texts: dict) -> list:
    problems = []
    for path in sorted(src.glob("*/*.[ch]pp")):
        module = path.parent.name
        if module not in FLOOR_OF:
            problems.append(f"{path.relative_to(src)}: module {module!r} has no floor")
            continue
        for included in MODULE_INCLUDE.findall(texts[path]):
            # Tests may use the shared fakes of tests/support.
            if included == "support" and is_test(path):
                continue
            if included not in FLOOR_OF:
                problems.append(f"{path.relative_to(src)}: includes unknown module {included!r}")
            elif FLOOR_OF[included] > FLOOR_OF[module] and not is_test(path):
                problems.append(f"{path.relative_to(src)}: {module} includes {included}, a higher floor")
    return problems


def module_graph(src: pathlib.Path, texts: dict) -> dict:
    """module -> {included module: the first include that makes the edge}"""
    graph = {}
    for path in sorted(src.glob("*/*.[ch]pp")):
        if is_test(path):
            continue
        module = path.parent.name
        edges = graph.setdefault(module, {})
        for included in MODULE_INCLUDE.findall(texts[path]):
            if included != module and included in FLOOR_OF:
                edges.setdefault(included, str(path.relative_to(src)))
    return graph


def find_cycle(graph: dict):
    """One cycle as a list of modules (the first repeated at the end), or None."""
    state = {}  # module -> "open" while on the current path, "done" once fully explored
    path = []

    def visit(module):
        state[module] = "open"
        path.append(module)
        for included in sorted(graph.get(module, {})):
            if state.get(included) == "open":
                return path[path.index(included):] + [included]
            if included not in state:
                cycle = visit(included)
                if cycle:
                    return cycle
        path.pop()
        state[module] = "done"
        return None

    for module in sorted(graph):
        if module not in state:
            cycle = visit(module)
            if cycle:
                return cycle
    return None


def cycle_problems(src: pathlib.Path, texts: dict) -> list:
    graph = module_graph(src, texts)
    cycle = find_cycle(graph)
    if not cycle:
        return []
    steps = [f"{a} -> {b} ({graph[a][b]})" for a, b in zip(cycle, cycle[1:])]
    return ["module include cycle: " + " -> ".join(cycle) + "\n  " + "\n  ".join(steps)]


def resolve(include: str, including: pathlib.Path, roots: list):
    for base in [including.parent] + roots:
        candidate = base / include
        if candidate.is_file():
            return candidate.resolve()
    return None


def windows_problems(root: pathlib.Path, texts: dict) -> list:
    roots = [root / "src", root / "tests"]
    direct = {}  # file -> (includes <windows.h>, the project files it includes)
    for path, text in texts.items():
        included = [resolve(name, path, roots) for name in PROJECT_INCLUDE.findall(text)]
        direct[path] = (bool(WINDOWS_INCLUDE.search(text)), [p for p in included if p])

    def closure(path):
        seen, stack = set(), [path]
        while stack:
            current = stack.pop()
            if current in seen or current not in direct:
                continue
            seen.add(current)
            stack.extend(direct[current][1])
        return seen

    problems = []
    interfaces = {(root / "src" / name).resolve(): name for name in SERVICE_INTERFACES}
    for path in sorted(direct):
        reached = closure(path)
        windows = sorted(str(p.relative_to(root)) for p in reached if direct[p][0])
        seen_interfaces = sorted(interfaces[p] for p in reached if p in interfaces)
        if windows and seen_interfaces:
            problems.append(
                f"{path.relative_to(root)}: sees <windows.h> (through {', '.join(windows)}) and "
                f"{', '.join(seen_interfaces)}, whose operation names its macros rename")
    return problems


def main(argv) -> int:
    root = pathlib.Path(argv[1]) if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    root = root.resolve()
    src = root / "src"
    files = [p.resolve() for folder in ("src", "tests") for p in (root / folder).rglob("*.[ch]pp")]
    texts = {path: path.read_text(encoding="utf-8") for path in files}
    src_texts = {path: texts[path.resolve()] for path in src.glob("*/*.[ch]pp")}
    problems = (floor_problems(src, src_texts) + cycle_problems(src, src_texts) +
                windows_problems(root, texts))
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
