#!/usr/bin/env python3
"""Generates a folder of files that no row of the built-in path table names, for timing
`patchmaker --check`, which lists every one of them with the rows it was likely meant for.

Usage: python3 bench/make_check_folder.py OUT [--files N] [--table FILE] [--seed N] [--check]

Writes OUT/tree/ (the folder), OUT/files.txt (each file's kind and path, in the order made)
and OUT/stamp (what the folder was made from; with --check, exit 0 when OUT is up to date, 1
when it must be made again).

The files, each a few hundred random bytes, spread over the four largest folders of the table
(spelled as the table spells them) and a few folders of their own:
  - near misses (40%): a row of a table folder with its file name changed by one letter
    added, dropped, changed or two swapped, as a typing slip would: the check measures the
    edit distance to the folder's rows of similar names;
  - copies (20%): the file name of a row, in a folder the table does not have: the check
    looks at every row of that name;
  - strays (35%): made-up names with the extensions of backups and notes, in both kinds of
    folder: few or no rows to compare;
  - unnameable (5%): a name that no row may hold (a byte outside printable ASCII, or a
    component that ends in a space): the check says why.
No file's path equals a row or a row's folder with letter case ignored, so a case-ignoring
probe finds none of them either. Everything follows from the seed and the table.
"""

import argparse
import hashlib
import os
import random
import shutil
import sys

from device_names import device_names

import input_stamp

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_TABLE = os.path.join(HERE, "..", "src", "catalogue", "master_paths.txt")
GENERATOR_VERSION = "1"
TABLE_FOLDERS_USED = 4
NEW_FOLDERS = ["backup", "backup\\old", "work\\drafts", "mods\\quest1\\maps", "notes"]
SHARES = [("near miss", 40), ("copy", 20), ("stray", 35), ("unnameable", 5)]
STRAY_EXTENSIONS = ["bak", "tmp", "txt", "old", "psd", "BAK", "TXT", "zip"]
SYLLABLES = ["ka", "ro", "tan", "vel", "dor", "mi", "sha", "lek", "un", "bra", "zo", "fen"]
NAME_BYTES = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"
# Names Windows opens as devices, which patchmaker refuses as a component's part before a dot.
DEVICE_NAMES = device_names()


def split_row(row):
    slash = row.rfind("\\")
    return row[:slash], row[slash + 1:]


def folders_of(rows):
    """{folded folder: rows below it directly}, each row as the table spells it."""
    by_folder = {}
    for row in rows:
        if "\\" in row:
            by_folder.setdefault(split_row(row)[0].lower(), []).append(row)
    return by_folder


def one_slip(rng, name):
    """The name with its stem changed by one letter added, dropped, changed, or two
    neighbours swapped."""
    dot = name.rfind(".")
    stem, extension = (name[:dot], name[dot:]) if dot > 0 else (name, "")
    i = rng.randrange(len(stem))
    slip = rng.choice(["add", "drop", "change", "swap"])
    if slip == "drop" and len(stem) > 1:
        stem = stem[:i] + stem[i + 1:]
    elif slip == "swap" and i + 1 < len(stem):
        stem = stem[:i] + stem[i + 1] + stem[i] + stem[i + 2:]
    elif slip == "change":
        stem = stem[:i] + rng.choice(NAME_BYTES) + stem[i + 1:]
    else:
        stem = stem[:i] + rng.choice(NAME_BYTES) + stem[i:]
    return stem + extension


def made_up_name(rng):
    stem = "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(2, 4)))
    if rng.random() < 0.3:
        stem += "_" + str(rng.randint(1, 20))
    return stem + "." + rng.choice(STRAY_EXTENSIONS)


def unnameable_name(rng):
    stem = "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(2, 3)))
    if rng.random() < 0.5:
        return stem + "\u00e9" + ".txt"  # UTF-8 bytes, outside printable ASCII
    return stem + ".txt "


def make_paths(rows, file_count, rng):
    """Returns [(kind, row-form path)] for file_count files that no row names."""
    row_keys = {row.lower() for row in rows}
    by_folder = folders_of(rows)
    folder_keys = set()
    for key in by_folder:
        parts = key.split("\\")
        folder_keys.update("\\".join(parts[:depth]) for depth in range(1, len(parts) + 1))
    for folder in NEW_FOLDERS:
        parts = folder.lower().split("\\")
        folder_keys.update("\\".join(parts[:depth]) for depth in range(1, len(parts) + 1))
    largest = sorted(by_folder, key=lambda k: (-len(by_folder[k]), k))[:TABLE_FOLDERS_USED]
    table_folders = [split_row(by_folder[key][0])[0] for key in largest]
    all_folders = table_folders + NEW_FOLDERS
    kinds = [kind for kind, _ in SHARES]
    weights = [share for _, share in SHARES]

    made = []
    taken = set()
    while len(made) < file_count:
        kind = rng.choices(kinds, weights)[0]
        if kind == "near miss":
            folder = rng.choice(largest)
            table_folder, name = split_row(rng.choice(by_folder[folder]))
            path = table_folder + "\\" + one_slip(rng, name)
        elif kind == "copy":
            path = rng.choice(NEW_FOLDERS) + "\\" + split_row(rng.choice(rows))[1]
        elif kind == "stray":
            path = rng.choice(all_folders) + "\\" + made_up_name(rng)
        else:
            path = rng.choice(all_folders) + "\\" + unnameable_name(rng)
        key = path.lower()
        name_stem = split_row(key)[1].split(".")[0]
        if (key in row_keys or key in folder_keys or key in taken
                or name_stem.rstrip(" ") in DEVICE_NAMES):
            continue
        taken.add(key)
        made.append((kind, path))
    return made


def stamp_text(table_bytes, file_count, seed):
    with open(os.path.abspath(__file__), "rb") as f:
        me = hashlib.sha256(f.read()).hexdigest()
    table = hashlib.sha256(table_bytes).hexdigest()
    return f"version {GENERATOR_VERSION}\ngenerator {me}\ntable {table}\nfiles {file_count}\n" \
           f"seed {seed}\ndevices {' '.join(sorted(DEVICE_NAMES))}\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out")
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--table", default=DEFAULT_TABLE)
    parser.add_argument("--seed", type=int, default=20240611)
    parser.add_argument("--check", action="store_true",
                        help="exit 0 when OUT is up to date, 1 when it must be made again")
    args = parser.parse_args()

    with open(args.table, "rb") as f:
        table_bytes = f.read()
    stamp = stamp_text(table_bytes, args.files, args.seed)
    if args.check:
        return 0 if input_stamp.is_current(args.out, stamp) else 1

    rows = [line.rstrip("\r") for line in table_bytes.decode("latin-1").split("\n")
            if line.strip()]
    rng = random.Random(args.seed)
    made = make_paths(rows, args.files, rng)

    tree = os.path.join(args.out, "tree")
    if os.path.exists(args.out):
        shutil.rmtree(args.out)
    os.makedirs(tree)
    counts = {}
    for kind, path in made:
        host_path = os.path.join(tree, path.replace("\\", "/"))
        os.makedirs(os.path.dirname(host_path), exist_ok=True)
        with open(host_path, "wb") as f:
            f.write(rng.randbytes(rng.randint(0, 512)))
        counts[kind] = counts.get(kind, 0) + 1
    with open(os.path.join(args.out, "files.txt"), "w", encoding="utf-8") as f:
        f.writelines(f"{kind}\t{path}\n" for kind, path in made)
    input_stamp.write(args.out, stamp)

    folders = sorted({os.path.dirname(p.replace("\\", "/")) for _, p in made})
    print(f"made {len(made)} files in {len(folders)} folders: {', '.join(folders)}")
    print("  " + ", ".join(f"{counts.get(kind, 0)} {kind}" for kind, _ in SHARES))
    return 0


if __name__ == "__main__":
    sys.exit(main())
