#!/usr/bin/env python3
"""Prints which folders of src/ include which, and fails when a layer points up.

Each "a -> b  n" line says that n files under src/a include a header under src/b. The check
fails (status 1) on a folder that is on no floor, an include that points to its own floor or up
(the subsystems' floor excepted: its folders may use each other), a forbidden pair, or any cycle
between folders, naming what it found. docs/ARCHITECTURE.md describes the floors.
Usage: include_graph.py [SRC_DIR]
"""

import pathlib
import re
import sys

# The floors of src/, lowest first. A folder includes folders of lower floors only; the
# subsystems may also include each other, as long as no cycle forms.
FLOORS = [
    ("base", ["core"]),
    ("services", ["platform", "data"]),
    ("subsystems", ["ai", "assistant", "capture", "cloud", "credentials", "detection", "exports", "follow_ups",
                    "insights", "models", "outcomes", "recording", "transcription"]),
    ("programs", ["app", "bridge", "diagnostics"]),
]
SHARED_FLOOR = "subsystems"
# Folder pairs that must never meet, whatever else the graph holds.
FORBIDDEN = [("data", "ai"), ("diagnostics", "app")]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(path):
    """The top folder under src/ that a path names, or None for the files at src/ itself."""
    parts = pathlib.PurePosixPath(path).parts
    return parts[0] if len(parts) > 1 else None


def read_graph(src):
    edges = {}  # (from, to) -> set of including files
    for file in sorted(src.rglob("*")):
        if file.suffix not in (".h", ".cpp") or not file.is_file():
            continue
        relative = file.relative_to(src).as_posix()
        source = folder_of(relative)
        if source is None:
            continue
        for target_path in INCLUDE.findall(file.read_text(encoding="utf-8", errors="replace")):
            target = folder_of(target_path)
            if target is None or target == source or not (src / target).is_dir():
                continue
            edges.setdefault((source, target), set()).add(relative)
    return edges


def find_cycles(edges):
    """Every folder cycle, each as its folders in order, found by a depth-first walk."""
    graph = {}
    for source, target in edges:
        graph.setdefault(source, set()).add(target)
    cycles, seen = [], set()
    state = {}  # folder -> "open" while on the walk's path, "done" after

    def walk(node, path):
        state[node] = "open"
        path.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                cycle = path[path.index(nxt):]
                key = frozenset(cycle)
                if key not in seen:
                    seen.add(key)
                    cycles.append(cycle + [nxt])
            elif nxt not in state:
                walk(nxt, path)
        path.pop()
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            walk(node, [])
    return cycles


def main(argv):
    src = pathlib.Path(argv[1] if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "src")
    edges = read_graph(src)
    for (source, target), files in sorted(edges.items()):
        print(f"{source} -> {target}  {len(files)}")
    problems = []
    floor_of = {folder: (index, name) for index, (name, folders) in enumerate(FLOORS) for folder in folders}
    for folder in sorted(p.name for p in src.iterdir() if p.is_dir()):
        if folder not in floor_of:
            problems.append(f"src/{folder} is on no floor: add it to FLOORS")
    for (source, target), files in sorted(edges.items()):
        if source not in floor_of or target not in floor_of:
            continue
        (low, name), (high, _) = floor_of[target], floor_of[source]
        if low < high or (low == high and name == SHARED_FLOOR):
            continue
        for file in sorted(files):
            problems.append(f"{file} includes {target}/: {source} ({floor_of[source][1]}) must not depend on {name}")
    for source, target in FORBIDDEN:
        for file in sorted(edges.get((source, target), ())):
            problems.append(f"{file} includes {target}/: {source} must not depend on {target}")
    for cycle in find_cycles(edges):
        problems.append("folder cycle: " + " -> ".join(cycle))
    for problem in problems:
        print("error: " + problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
