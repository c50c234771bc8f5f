#!/usr/bin/env python3
"""Changes some files of a bench folder, or drops the folder's pages from the page cache,
before a timed re-run of patchmaker (hyperfine --prepare).

Usage: python3 bench/modify_files.py TREE --count N [--evict]

--count N rewrites N files (the same N every time, spread evenly over the folder in path
order) with new bytes of their own size, so that every re-run finds exactly them changed.
--evict then asks the kernel to drop the cached pages of every file below TREE and of the
patch file in it (posix_fadvise DONTNEED), for a re-run from a cold cache.
"""

import argparse
import os
import sys


def files_below(tree):
    found = []
    for folder, _, names in os.walk(tree):
        for name in names:
            found.append(os.path.join(folder, name))
    found.sort()
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tree")
    parser.add_argument("--count", type=int, default=0)
    parser.add_argument("--evict", action="store_true")
    args = parser.parse_args()
    sources = [f for f in files_below(args.tree)
               if os.path.basename(f) not in ("patch000.dat", "00000000.tmp")]
    if args.count:
        step = max(1, len(sources) // args.count)
        for path in sources[::step][:args.count]:
            size = os.path.getsize(path)
            with open(path, "r+b") as f:
                f.write(os.urandom(min(size, 64)))
    if args.evict:
        for path in files_below(args.tree):
            fd = os.open(path, os.O_RDONLY)
            try:
                os.fdatasync(fd) if path.endswith("patch000.dat") else None
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            finally:
                os.close(fd)
    return 0


if __name__ == "__main__":
    sys.exit(main())
