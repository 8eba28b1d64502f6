#!/usr/bin/env python3
"""Fails when an include runs back up the floors of the program, or when areas on one
floor include each other in a cycle.

Floors, from the ground up: util, log, runtime, error; db, http; state; the services;
routes; app; main. platform/ sits beside the services and includes only the ground.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

FLOORS = {
    **dict.fromkeys(["util", "log", "runtime", "error"], 0),
    **dict.fromkeys(["db", "http"], 1),
    "state": 2,
    **dict.fromkeys(["cloud_config", "legacy_identifier", "cloud", "auth", "fs", "meta", "ai", "peer", "mcp"], 3),
    "routes": 4,
    "app": 5,
    "main": 6,
}
PLATFORM = "platform"
# Generated headers: the embedded web assets belong with the shell.
GENERATED = {"embedded": PLATFORM}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def area_of_file(path: pathlib.Path) -> str:
    rel = path.relative_to(ROOT).parts
    if rel[0] == "platform":
        return PLATFORM + "/" + rel[1]
    if len(rel) == 2:  # src/main.cpp
        return "main"
    return rel[1]


def area_of_include(text: str) -> str | None:
    first, _, rest = text.partition("/")
    if not rest:
        return None  # a sibling header without a folder: refused below
    if first == "platform":
        return PLATFORM + "/" + rest.split("/")[0]
    if first in GENERATED:
        return GENERATED[first]
    return first


def floor(area: str) -> int | str:
    return PLATFORM if area.startswith(PLATFORM) else FLOORS[area]


def allowed(src: str, dst: str) -> bool:
    fs, fd = floor(src), floor(dst)
    if fs == PLATFORM:
        return fd == PLATFORM or fd == 0
    if fd == PLATFORM:
        return fs >= 3
    return fd <= fs


def main() -> int:
    problems = []
    edges: dict[str, set[str]] = {}
    files = [p for d in ("src", "platform") for p in (ROOT / d).rglob("*") if p.suffix in (".cpp", ".hpp", ".h")]
    for path in sorted(files):
        src = area_of_file(path)
        if src not in FLOORS and not src.startswith(PLATFORM):
            problems.append(f"{path.relative_to(ROOT)}: folder '{src}' has no floor in scripts/check_layers.py")
            continue
        for text in INCLUDE.findall(path.read_text(errors="replace")):
            dst = area_of_include(text)
            if dst is None:
                problems.append(f'{path.relative_to(ROOT)}: "{text}" does not say where it lives')
                continue
            if dst not in FLOORS and not dst.startswith(PLATFORM):
                problems.append(f'{path.relative_to(ROOT)}: "{text}" names no known folder')
                continue
            if not allowed(src, dst):
                problems.append(f'{path.relative_to(ROOT)}: "{text}" runs up from {src} to {dst}')
            if dst != src and floor(src) == floor(dst):
                edges.setdefault(src, set()).add(dst)

    # Areas on one floor may lean on each other, but never in a circle.
    state: dict[str, int] = {}

    def visit(area: str, trail: list[str]) -> None:
        state[area] = 1
        for nxt in sorted(edges.get(area, ())):
            if state.get(nxt) == 1:
                cycle = trail[trail.index(nxt):] + [nxt] if nxt in trail else [area, nxt]
                problems.append("include cycle: " + " -> ".join(cycle))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[area] = 2

    for area in sorted(edges):
        if area not in state:
            visit(area, [area])

    # A platform layer's build links nothing of the program's own above the ground.
    for cmake in sorted((ROOT / "platform").rglob("CMakeLists.txt")):
        for target in re.findall(r"target_link_libraries\(\s*(\S+)", cmake.read_text()):
            defined = re.search(r"(add_library|corvila_library)\(\s*" + re.escape(target) + r"\b",
                                "".join(p.read_text() for p in (ROOT / "platform").rglob("CMakeLists.txt")))
            if not defined:
                problems.append(f"{cmake.relative_to(ROOT)}: links {target}, which is not a platform library")

    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
