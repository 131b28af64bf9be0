#!/usr/bin/env python3
"""Fails when the application's source folders include each other in a
cycle (pages -> states -> pages, say), and names the folders of each cycle.
Usage: folder-cycles.py APP_SOURCE_FOLDER"""
import os
import re
import sys

root = sys.argv[1]
include = re.compile(r'^\s*#\s*include\s+"([A-Za-z_]+)/', re.MULTILINE)
folders = sorted(f for f in os.listdir(root) if os.path.isdir(os.path.join(root, f)) and f not in ("tests", "assets"))

uses = {folder: set() for folder in folders}
for folder in folders:
    for place, _, files in os.walk(os.path.join(root, folder)):
        for name in files:
            if name.endswith((".h", ".cpp")):
                with open(os.path.join(place, name), encoding="utf-8") as source:
                    uses[folder] |= {used for used in include.findall(source.read()) if used != folder and used in uses}


def path(start, goal):
    """The folders from start to goal along includes, or None."""
    seen, stack = set(), [(start, [start])]
    while stack:
        folder, trail = stack.pop()
        if folder == goal:
            return trail
        if folder not in seen:
            seen.add(folder)
            stack.extend((used, trail + [used]) for used in uses[folder])
    return None


cycles = set()
for folder in folders:
    for used in uses[folder]:
        back = path(used, folder)
        if back:
            ring = ([folder] + back)[:-1]
            first = ring.index(min(ring))  # one line per cycle, whichever folder it was found from
            ring = ring[first:] + ring[:first]
            cycles.add(" -> ".join(ring + ring[:1]))
for cycle in sorted(cycles):
    print("include cycle:", cycle)
sys.exit(1 if cycles else 0)
