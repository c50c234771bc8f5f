#!/usr/bin/env python3
"""Writes a large path list for `patchmaker --paths`, the same for the same seed and size.

Usage: python3 bench/make_path_list.py OUT --rows N [--seed N] [--check]

Writes OUT (one relative path a line, backslashes between folders, LF, in the table's order:
A-Z folded to a-z) and OUT.stamp (what it was made from; with --check, exit 0 when OUT is up
to date, 1 when it must be made again).

The rows are shaped like a game's inventory, scaled up: 2 to 4 components (about 10%, 70% and
20%), 9 to 60 bytes, under a dozen top folders whose subfolders grow with the row count (about
80 rows a folder), file names of a folder in one style (numbered, eight digits or made-up
words) and one letter case, each with an extension of its top folder. Every row keeps
patchmaker's name rules (printable ASCII, no device names, no component ending in a dot or a
space), no two rows are equal with letter case ignored, and no row names a folder of another:
a file name always has a dot and a folder name never does.
"""

import argparse
import hashlib
import os
import random
import sys

GENERATOR_VERSION = "1"
MIN_LENGTH = 9
MAX_LENGTH = 60
ROWS_PER_FOLDER = 80

# Top folders with the extensions of their files.
TOP_FOLDERS = [
    ("art", ["frm", "fr0", "fr1", "pal", "lst"]),
    ("proto", ["pro"]),
    ("sound", ["acm", "lip", "txt"]),
    ("maps", ["map", "gam"]),
    ("scripts", ["int", "ssl"]),
    ("text", ["msg", "txt", "sve"]),
    ("data", ["txt", "cfg", "lst"]),
    ("movies", ["mve", "sve"]),
    ("fonts", ["fon", "aaf"]),
    ("interface", ["frm", "msk", "pal"]),
    ("premade", ["gcd", "bio"]),
]
# Shares of rows with 2, 3 and 4 components.
DEPTH_WEIGHTS = {2: 10, 3: 70, 4: 20}
SYLLABLES = ["ka", "ro", "tan", "vel", "dor", "mi", "sha", "lek", "un", "bra", "zo", "fen",
             "gal", "hur", "ist", "jo", "qua", "ner", "pol", "sed", "tri", "ux", "wal", "yen"]
# Names Windows opens as devices, which patchmaker refuses as a component's part before a dot.
DEVICE_NAMES = {"con", "prn", "aux", "nul", "conin$", "conout$"} | {
    f"{d}{n}" for d in ("com", "lpt") for n in range(10)}
STYLES = ["numbered", "digits", "words", "words"]
CASES = ["upper", "upper", "lower", "upper name, lower extension"]


def word(rng, low, high):
    return "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(low, high)))


def folder_name(rng, taken):
    """A new folder name for one parent: a made-up word, sometimes with a number or an '_'."""
    while True:
        name = word(rng, 1, 3)
        if rng.random() < 0.2:
            name += str(rng.randint(1, 99))
        elif rng.random() < 0.1:
            name += "_" + word(rng, 1, 2)
        if name not in DEVICE_NAMES and name not in taken:
            taken.add(name)
            return name.upper() if rng.random() < 0.3 else name


class Folder:
    """Where a share of the rows go, and how its file names look."""

    def __init__(self, path, extensions, rng):
        self.path = path
        self.extensions = extensions
        self.style = rng.choice(STYLES)
        self.case = rng.choice(CASES)
        self.prefix = word(rng, 2, 2)[:4]


def make_folders(rng, row_count):
    """Returns {depth: [Folder]}: the top folders hold 2-component rows, their subfolders
    3-component ones and the subfolders of those 4-component ones."""
    tops = [Folder(name, extensions, rng) for name, extensions in TOP_FOLDERS]
    folders = {2: tops, 3: [], 4: []}
    children = {}
    for depth in (3, 4):
        rows = row_count * DEPTH_WEIGHTS[depth] // sum(DEPTH_WEIGHTS.values())
        for _ in range(max(len(tops), rows // ROWS_PER_FOLDER)):
            parent = rng.choice(folders[depth - 1])
            name = folder_name(rng, children.setdefault(parent.path, set()))
            folders[depth].append(Folder(parent.path + "\\" + name, parent.extensions, rng))
    return folders


def file_name(rng, folder):
    if folder.style == "numbered":
        stem = folder.prefix + "%03d" % rng.randint(0, 99_999)
    elif folder.style == "digits":
        stem = "%08d" % rng.randint(0, 99_999_999)
    else:
        stem = word(rng, 2, 5)
        if rng.random() < 0.1:
            stem += "_" + word(rng, 1, 2)
    extension = rng.choice(folder.extensions)
    if folder.case == "upper":
        return (stem + "." + extension).upper()
    if folder.case == "lower":
        return stem + "." + extension
    return stem.upper() + "." + extension


def make_rows(row_count, seed):
    rng = random.Random(seed)
    folders = make_folders(rng, row_count)
    depths = list(DEPTH_WEIGHTS)
    weights = [DEPTH_WEIGHTS[d] for d in depths]
    seen = set()
    rows = []
    while len(rows) < row_count:
        folder = rng.choice(folders[rng.choices(depths, weights)[0]])
        name = file_name(rng, folder)
        row = folder.path + "\\" + name
        key = row.lower()
        if (MIN_LENGTH <= len(row) <= MAX_LENGTH and key not in seen
                and name.split(".")[0].lower() not in DEVICE_NAMES):
            seen.add(key)
            rows.append(row)
    rows.sort(key=lambda r: (r.lower(), r))
    return rows


def stamp_text(row_count, seed):
    with open(os.path.abspath(__file__), "rb") as f:
        me = hashlib.sha256(f.read()).hexdigest()
    return f"version {GENERATOR_VERSION}\ngenerator {me}\nrows {row_count}\nseed {seed}\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out")
    parser.add_argument("--rows", type=int, required=True)
    parser.add_argument("--seed", type=int, default=20240611)
    parser.add_argument("--check", action="store_true",
                        help="exit 0 when OUT is up to date, 1 when it must be made again")
    args = parser.parse_args()

    stamp = stamp_text(args.rows, args.seed)
    stamp_path = args.out + ".stamp"
    if args.check:
        try:
            with open(stamp_path) as f:
                up_to_date = f.read() == stamp and os.path.isfile(args.out)
            return 0 if up_to_date else 1
        except OSError:
            return 1

    rows = make_rows(args.rows, args.seed)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w", newline="\n") as f:
        f.write("\n".join(rows) + "\n")
    with open(stamp_path, "w") as f:
        f.write(stamp)
    lengths = [len(r) for r in rows]
    print(f"made {len(rows)} rows, {sum(lengths) + len(rows)} bytes, "
          f"{min(lengths)} to {max(lengths)} bytes a row")
    return 0


if __name__ == "__main__":
    sys.exit(main())
