#!/usr/bin/env python3
"""Makes a folder holding an empty file at every row of a path list, for timing
`patchmaker --paths FOLDER` (which lists the folder to make its rows) against
`patchmaker --paths LIST` on the same rows.

Usage: python3 bench/make_list_folder.py LIST OUT [--check]

Writes OUT/tree/ and OUT/stamp (the list it was made from). With --check, exits 0 when OUT is
up to date and 1 when it must be made again.
"""

import argparse
import hashlib
import os
import shutil
import sys

import input_stamp


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("list")
    parser.add_argument("out")
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    with open(args.list, "rb") as f:
        data = f.read()
    stamp = "list sha256 " + hashlib.sha256(data).hexdigest() + "\n"
    if args.check:
        return 0 if input_stamp.is_current(args.out, stamp) else 1
    tree = os.path.join(args.out, "tree")
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(tree)
    for line in data.decode("ascii").splitlines():
        if not line:
            continue
        path = os.path.join(tree, *line.split("\\"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "wb").close()
    input_stamp.write(args.out, stamp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
