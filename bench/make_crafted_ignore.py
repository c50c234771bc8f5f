#!/usr/bin/env python3
"""Makes mod folders for timing `patchmaker --check` against crafted `.patchignore` files beside
an ordinary one of the same size, for the bench.

Usage: python3 bench/make_crafted_ignore.py OUT [--files N] [--check]

Every case is the same folder tree, with a list of one row (list.txt: color.pal) and its own
.patchignore, whose patterns hold as many bytes in each case (as near the 65,536 bytes that a
.patchignore may hold as the crafted lines come):
  OUT/<case>/mod/: color.pal, and N files (default 1,000) in chains of folders 10 deep, five
      files a folder; every name is 100 to 150 letters "a" with a "b" before and digits after,
      so that the crafted patterns below nearly match every one of them;
  crafted: lines of "*" + 120 "a" + "b" + four digits, the form that made every name cost its
      length times the pattern's with a matcher that goes back to the last star;
  searched: the same with a star at the end too, so that the run of "a"s is sought inside every
      name;
  ordinary: patterns as modders write them (names, extensions, folders, anchored paths), of
      the same bytes together.
  OUT/oversized/: the crafted form in the size that a .patchignore could hold before its
      patterns were bounded (8,000 lines, about 1 MB): the run must refuse it at once.
OUT/stamp says what was made; with --check, exit 0 when it is up to date, 1 when not.
"""

import argparse
import os
import shutil
import sys

import input_stamp

VERSION = "1"
PATTERNS_SIZE = 65536
DEPTH = 10
FILES_A_FOLDER = 5


def crafted_line(i, star_at_end=False):
    return "*%sb%04d%s" % ("a" * 120, i, "*" if star_at_end else "")


def lines_within(make, size):
    """The lines make(i) makes for i = 0, 1, ... while their bytes together stay within size."""
    lines = []
    total = 0
    while True:
        line = make(len(lines))
        if total + len(line) > size:
            return lines, total
        lines.append(line)
        total += len(line)


def ordinary_line(i):
    forms = [
        "notes_%04d.txt",
        "*.x%03d",
        "work_%04d/",
        "art/sources/sketch_%04d_*.png",
        "docs/*_%04d.md",
        "backup_%04d",
        "/todo_%04d.txt",
        "text/english/draft_%04d_?.msg",
    ]
    return forms[i % len(forms)] % (i // len(forms))


def write_tree(mod, files):
    os.makedirs(mod)
    with open(os.path.join(mod, "color.pal"), "w") as f:
        f.write("abc")
    chains = max(1, files // (DEPTH * FILES_A_FOLDER))
    made = 0
    for chain in range(chains):
        folder = mod
        for level in range(DEPTH):
            folder = os.path.join(folder, "b%s%02d%02d" % ("a" * 100, chain % 100, level))
            os.makedirs(folder)
            for k in range(FILES_A_FOLDER):
                if made == files:
                    return
                name = "b%s%02d%02d%d" % ("a" * 150, chain % 100, level, k)
                open(os.path.join(folder, name), "w").close()
                made += 1


def write_case(out, name, lines, files):
    case = os.path.join(out, name)
    write_tree(os.path.join(case, "mod"), files)
    with open(os.path.join(case, "mod", "list.txt"), "w", newline="") as f:
        f.write("color.pal\r\n")
    with open(os.path.join(case, "mod", ".patchignore"), "w", newline="") as f:
        f.write("".join(line + "\n" for line in lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    stamp = "version %s files %d\n" % (VERSION, args.files)
    if args.check:
        return 0 if input_stamp.is_current(args.out, stamp) else 1
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    crafted, size = lines_within(crafted_line, PATTERNS_SIZE)
    searched, searched_size = lines_within(lambda i: crafted_line(i, True), size)
    searched.append("padding_" + "x" * (size - searched_size - len("padding_")))
    ordinary, ordinary_size = lines_within(ordinary_line, size - 100)
    ordinary.append("padding_" + "x" * (size - ordinary_size - len("padding_")))
    write_case(args.out, "crafted", crafted, args.files)
    write_case(args.out, "searched", searched, args.files)
    write_case(args.out, "ordinary", ordinary, args.files)
    write_case(args.out, "oversized", [crafted_line(i) for i in range(8000)], 0)
    input_stamp.write(args.out, stamp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
