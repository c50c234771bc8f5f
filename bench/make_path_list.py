#!/usr/bin/env python3
"""Writes a large path list for `patchmaker --paths`, the same for the same seed and size.

Usage: python3 bench/make_path_list.py OUT --rows N [--seed N] [--crafted] [--check]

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

With --crafted, the rows are instead made to share one slot of the table that patchmaker used
to find repeated rows before its hash was keyed: FNV-1a over the row's bytes with A-Z folded,
taken modulo the table's size (the smallest power of two, at least 16, that is at least twice
the row count). Every row is 60 bytes, the longest of the ordinary list: "crafted\\", a part
that all rows share, four random characters, two chosen so that the row lands in slot 0, and
an extension. Equal lengths and a long shared start make each comparison of two rows walk most
of their bytes, so loading such a list cost that table n^2 / 2 comparisons of about 50 bytes:
the worst case, which the bench keeps beside the ordinary list.
"""

import argparse
import hashlib
import os
import random
import sys

from device_names import device_names

GENERATOR_VERSION = "2"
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
DEVICE_NAMES = device_names()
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


FNV_OFFSET = 14695981039346656037
FNV_PRIME = 1099511628211
CRAFT_ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789_"


def table_bits(row_count):
    size = 16
    while size < 2 * row_count:
        size *= 2
    return size.bit_length() - 1


def make_crafted_rows(row_count, seed):
    """Rows that all fall in slot 0 of the unkeyed FNV-1a table (see the module's comment).

    FNV-1a's low k bits depend only on the low k bits of its state, and each step (XOR a byte,
    multiply by the odd prime) can be undone modulo 2^k. So the state that the fixed tail of a
    row must start from is found backwards, and a table of what the last two chosen characters
    undo meets, in the middle, the states that a head and two first characters reach.
    """
    rng = random.Random(seed)
    bits = table_bits(row_count)
    mask = (1 << bits) - 1
    inverse = pow(FNV_PRIME, -1, 1 << bits)

    def forward(state, text):
        for c in text.encode():
            state = ((state ^ c) * FNV_PRIME) & mask
        return state

    def backward(state, text):
        for c in reversed(text.encode()):
            state = ((state * inverse) & mask) ^ c
        return state

    rows = set()
    ordered = []
    pairs = [a + b for a in CRAFT_ALPHABET for b in CRAFT_ALPHABET]
    # A row: "crafted\\" (8 bytes), the shared part (36), a random head (8), a pair that meets the
    # middle (2), a pair from the table (2) and the extension (4): 60 bytes.
    # Slot 0 once the extension is hashed, for every extension in use.
    extensions = ["map", "msg", "frm", "txt"]
    meet = {}
    for extension in extensions:
        before_tail = backward(0, "." + extension)
        for pair in pairs:
            meet.setdefault(backward(before_tail, pair), []).append(pair + "." + extension)
    shared = ("cryptic_collision_" * 3)[:36]
    while len(ordered) < row_count:
        head = "crafted\\" + shared + "".join(rng.choice(CRAFT_ALPHABET) for _ in range(8))
        start = forward(FNV_OFFSET & mask, head)
        for pair in pairs:
            for tail in meet.get(forward(start, pair), ()):
                row = head + pair + tail
                if row not in rows and len(ordered) < row_count:
                    rows.add(row)
                    ordered.append(row)
    return ordered


def stamp_text(row_count, seed, crafted=False):
    with open(os.path.abspath(__file__), "rb") as f:
        me = hashlib.sha256(f.read()).hexdigest()
    return (f"version {GENERATOR_VERSION}\ngenerator {me}\nrows {row_count}\nseed {seed}\n"
            f"crafted {crafted}\ndevices {' '.join(sorted(DEVICE_NAMES))}\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out")
    parser.add_argument("--rows", type=int, required=True)
    parser.add_argument("--seed", type=int, default=20240611)
    parser.add_argument("--crafted", action="store_true",
                        help="rows that share one slot of the old unkeyed hash table")
    parser.add_argument("--check", action="store_true",
                        help="exit 0 when OUT is up to date, 1 when it must be made again")
    args = parser.parse_args()

    stamp = stamp_text(args.rows, args.seed, args.crafted)
    stamp_path = args.out + ".stamp"
    if args.check:
        try:
            with open(stamp_path) as f:
                up_to_date = f.read() == stamp and os.path.isfile(args.out)
            return 0 if up_to_date else 1
        except OSError:
            return 1

    rows = (make_crafted_rows if args.crafted else make_rows)(args.rows, args.seed)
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
