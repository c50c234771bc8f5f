#!/usr/bin/env python3
"""Generates a folder crafted against the lookup that ignores letter case, and a path list
that walks it, for timing patchmaker's worst case beside the ordinary ones.

Usage: python3 bench/make_crafted_folder.py OUT [--rows N] [--depth N] [--check]

Writes OUT/tree/ (the folder: only the links `a -> .` and `A -> .`), OUT/rows.txt (N rows of
DEPTH components each, CR LF) and OUT/stamp (what was made; with --check, exit 0 when OUT is
up to date, 1 when it must be made again).

Every folder level of a row names `a` in one letter case or the other, so each level offers
two paths to the same folder, and the last component names a file that is not there: a
lookup that tried every path would try 2^(DEPTH-1) of them for each row. Half the rows spell
each level `a`, the other half alternate `a` and `A`, so that the exact spelling is not always
the first candidate. The default depth of 40 stays within the 40 links that Linux follows in
one path, so that every level of the lookup is reached.
"""

import argparse
import os
import shutil
import sys

import input_stamp

GENERATOR_VERSION = "1"


def make_rows(count, depth):
    rows = []
    for i in range(count):
        levels = ["A" if i % 2 == 1 and level % 2 == 1 else "a" for level in range(depth - 1)]
        rows.append("\\".join(levels + [f"missing{i}.txt"]))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out")
    parser.add_argument("--rows", type=int, default=1000)
    parser.add_argument("--depth", type=int, default=40)
    parser.add_argument("--check", action="store_true",
                        help="exit 0 when OUT is up to date, 1 when it must be made again")
    args = parser.parse_args()

    stamp = f"version {GENERATOR_VERSION}, rows {args.rows}, depth {args.depth}\n"
    if args.check:
        return 0 if input_stamp.is_current(args.out, stamp) else 1

    tree = os.path.join(args.out, "tree")
    if os.path.exists(args.out):
        shutil.rmtree(args.out)
    os.makedirs(tree)
    os.symlink(".", os.path.join(tree, "a"))
    os.symlink(".", os.path.join(tree, "A"))
    with open(os.path.join(args.out, "rows.txt"), "w", newline="") as f:
        f.writelines(row + "\r\n" for row in make_rows(args.rows, args.depth))
    input_stamp.write(args.out, stamp)
    print(f"made the links a -> . and A -> . and {args.rows} rows of {args.depth} components")
    return 0


if __name__ == "__main__":
    sys.exit(main())
