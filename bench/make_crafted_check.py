#!/usr/bin/env python3
"""Makes the crafted worst cases of `patchmaker --check` beside ordinary input of the same
size, for the bench.

Usage: python3 bench/make_crafted_check.py OUT [--seed N] [--check]

Writes, below OUT:
  long-names/list.txt, long-names/mod/: 12,000 rows in one folder, each file name 250 bytes
      (the most a row allows), and one file in the mod folder that is a row with its last
      character changed: the typo index holds every one-character-dropped form of every name;
  short-names/...: the same with 12-byte names, as a usual list has them;
  deep/mod/: four files 4,000 bytes deep below the folder, no list (the built-in table):
      each is compared with the rows of its name;
  shallow/mod/: the same four files at the top.
OUT/stamp says what was made; with --check, exit 0 when it is up to date, 1 when not.
"""

import argparse
import os
import random
import shutil
import sys

import input_stamp

VERSION = "1"
ROWS = 12000


def write_list_case(out, rng, name_length):
    os.makedirs(os.path.join(out, "mod", "data"))
    rows = []
    for i in range(ROWS):
        stem = "".join(rng.choice("abcdefghijklmnop") for _ in range(name_length - 10))
        rows.append("data\\%s%06d.msg" % (stem, i))
    with open(os.path.join(out, "list.txt"), "w", newline="") as f:
        f.write("".join(row + "\r\n" for row in rows))
    near = rows[ROWS // 2][len("data\\"):-1] + "x"
    with open(os.path.join(out, "mod", "data", near), "w") as f:
        f.write("a typo of a row")


def write_deep_case(out, depth_bytes):
    names = ["color.pal", "AI.TXT", "QUOTES.TXT", "font0.aaf"]
    for i, name in enumerate(names):
        folder = os.path.join(out, "mod")
        parts = []
        while sum(len(p) + 1 for p in parts) < depth_bytes:
            parts.append("level%02d_%s" % (len(parts), "d" * 40))
        path = os.path.join(folder, "%d" % i, *parts) if parts else folder
        os.makedirs(path, exist_ok=True)
        with open(os.path.join(path, name), "w") as f:
            f.write("deep")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    stamp = "version %s seed %d\n" % (VERSION, args.seed)
    if args.check:
        return 0 if input_stamp.is_current(args.out, stamp) else 1
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    rng = random.Random(args.seed)
    write_list_case(os.path.join(args.out, "long-names"), rng, 250)
    write_list_case(os.path.join(args.out, "short-names"), rng, 12)
    write_deep_case(os.path.join(args.out, "deep"), 4000)
    write_deep_case(os.path.join(args.out, "shallow"), 0)
    input_stamp.write(args.out, stamp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
