#!/usr/bin/env python3
"""Benchmark fixtures: a folder of 100,000 empty files, a tree of 20,000 folders holding
179,100 small files (no name holds a "q"), and a flat folder of BIG (default 1,000,000;
0 for none) small files."""
import os
import sys

root = sys.argv[1]
big = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000


def flat(folder, count, size_of):
    os.makedirs(folder)
    for i in range(count):
        fd = os.open(os.path.join(folder, f"file_{i:07d}.txt"), os.O_CREAT | os.O_WRONLY, 0o644)
        if size_of(i):
            os.write(fd, b"x" * size_of(i))
        os.close(fd)


flat(os.path.join(root, "listing"), 100_000, lambda i: 0)
if big:
    flat(os.path.join(root, "big"), big, lambda i: i * 37 % 100)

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
