#!/usr/bin/env python3
"""Benchmark fixtures: a folder of 100,000 empty files, and a tree of 20,000 folders
holding 179,100 small files (no name holds a "q")."""
import os
import sys

root = sys.argv[1]
listing = os.path.join(root, "listing")
os.makedirs(listing)
for i in range(100_000):
    os.close(os.open(os.path.join(listing, f"file_{i:06d}.txt"), os.O_CREAT | os.O_WRONLY, 0o644))

tree = os.path.join(root, "tree")
n = 0
for d in range(100):
    top = os.path.join(tree, f"d{d:03d}")
    for s in range(199):
        leaf = os.path.join(top, f"s{s:03d}")
        os.makedirs(leaf)
        for f in range(9):
            n += 1
            fd = os.open(os.path.join(leaf, f"f{f}.dat"), os.O_CREAT | os.O_WRONLY, 0o644)
            os.write(fd, b"x" * (n * 37 % 500))
            os.close(fd)
