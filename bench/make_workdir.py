#!/usr/bin/env python3
"""Generates the benchmark's working folder from the built-in path table.

Usage: python3 bench/make_workdir.py OUT [--table FILE] [--size-mb N] [--seed N]

Writes OUT/tree/ (the working folder: one file at each chosen table row, backslashes turned
into '/', letter case kept), OUT/files.txt (the chosen rows in table order with their sizes)
and OUT/stamp (what the folder was made from; run.sh regenerates when it differs).

The content imitates a game's data so that compression behaves as it would on the real thing:
  - prototype records (.pro): tens to hundreds of bytes of big-endian fields, mostly small;
  - art (.frm and its kin): a header, then frames of palette indices with transparent runs and
    rows that resemble the row above; deflate shrinks them several-fold;
  - audio (.acm): already compressed sound, close to incompressible;
  - text (.msg, .txt, .lst): numbered message lines of word-like text;
  - everything else: records mixing small integers and names.
One audio row is made the largest file (LARGEST_SIZE) so that the run's peak memory shows.
Everything follows from the seed and the table: two runs give the same bytes.
"""

import argparse
import hashlib
import math
import os
import random
import shutil
import sys

import input_stamp

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_TABLE = os.path.join(HERE, "..", "src", "catalogue", "master_paths.txt")
LARGEST_SIZE = 12 * 1024 * 1024
GENERATOR_VERSION = "1"

# Share of the target size that each kind of file fills; prototypes are all taken.
BUDGET_SHARE = {"audio": 0.45, "art": 0.40, "text": 0.06, "other": 0.09}

ART_EXTENSIONS = {"frm", "fr0", "fr1", "fr2", "fr3", "fr4", "fr5", "rix"}
TEXT_EXTENSIONS = {"msg", "txt", "lst", "sve"}


def kind_of(row):
    ext = row.rsplit(".", 1)[-1].lower() if "." in row else ""
    if ext == "pro":
        return "proto"
    if ext in ART_EXTENSIONS:
        return "art"
    if ext == "acm":
        return "audio"
    if ext in TEXT_EXTENSIONS:
        return "text"
    return "other"


def lognormal_size(rng, median, low, high):
    size = int(rng.lognormvariate(math.log(median), 1.0))
    return max(low, min(high, size))


def planned_size(rng, kind):
    if kind == "proto":
        return 4 * rng.randint(12, 104)
    if kind == "art":
        return lognormal_size(rng, 24_000, 1_200, 900_000)
    if kind == "audio":
        return lognormal_size(rng, 220_000, 8_000, 3_000_000)
    if kind == "text":
        return lognormal_size(rng, 5_000, 120, 120_000)
    return lognormal_size(rng, 8_000, 64, 400_000)


def choose_rows(rows, target, rng):
    """Returns {row index: size}: every prototype row, and for the other kinds a seeded random
    subset whose sizes add up to the kind's share of the target."""
    by_kind = {}
    for index, row in enumerate(rows):
        by_kind.setdefault(kind_of(row), []).append(index)
    chosen = {}
    for index in by_kind.get("proto", []):
        chosen[index] = planned_size(rng, "proto")

    largest_kind = next((k for k in ("audio", "art", "other", "text") if by_kind.get(k)), None)
    leftovers = []
    for kind in ("audio", "art", "text", "other"):
        candidates = list(by_kind.get(kind, []))
        rng.shuffle(candidates)
        budget = BUDGET_SHARE[kind] * target
        filled = 0
        if kind == largest_kind and candidates:
            chosen[candidates.pop()] = LARGEST_SIZE
            filled += LARGEST_SIZE
        while candidates and filled < budget:
            index = candidates.pop()
            chosen[index] = planned_size(rng, kind)
            filled += chosen[index]
        leftovers += [(kind, i) for i in candidates]

    # A table short of one kind: fill the rest of the target from whatever rows are left.
    rng.shuffle(leftovers)
    total = sum(chosen.values())
    while leftovers and total < 0.97 * target:
        kind, index = leftovers.pop()
        chosen[index] = min(planned_size(rng, kind), 2_000_000)
        total += chosen[index]
    return chosen


def drop_conflicts(rows, chosen):
    """A row whose path is a directory of another chosen row cannot also be a file."""
    directories = set()
    for index in chosen:
        parts = rows[index].split("/")
        for depth in range(1, len(parts)):
            directories.add("/".join(parts[:depth]))
    for index in [i for i in chosen if rows[i] in directories]:
        del chosen[index]


# ---- content makers -------------------------------------------------------------------------

SYLLABLES = ["ka", "ro", "tan", "vel", "dor", "mi", "sha", "lek", "un", "bra", "zo", "fen",
             "gal", "hur", "ist", "jo", "qua", "ner", "pol", "sed", "tri", "ux", "wal", "yen"]


def make_vocabulary(rng):
    words = set()
    while len(words) < 3000:
        words.add("".join(rng.choice(SYLLABLES) for _ in range(rng.randint(1, 4))))
    words = sorted(words)
    # Frequent short words, as in any language.
    return ["the", "a", "you", "I", "to", "and", "of", "is", "it", "that"] * 30 + words


def make_text(rng, size, vocabulary, numbered):
    lines = []
    length = 0
    number = rng.randint(1, 50) * 100
    while length < size:
        words = rng.choices(vocabulary, k=rng.randint(3, 24))
        sentence = " ".join(words).capitalize() + rng.choice([".", ".", "!", "?"])
        if numbered:
            number += rng.randint(1, 3)
            line = "{%d}{}{%s}\r\n" % (number, sentence)
        else:
            line = sentence + "\r\n"
        lines.append(line)
        length += len(line)
    return "".join(lines).encode("ascii")[:size]


def make_proto(rng, size, index):
    fields = [
        (rng.randint(0, 5) << 24) | (index & 0xFFFF),  # object id: type and number
        index * 100,                                     # message number of its name
        (rng.randint(0, 5) << 24) | rng.randint(0, 900),  # art id
        rng.choice([0, 0, 0, 2, 4, 8]),                   # light radius
        rng.choice([0, 0, 65536, 32768]),                 # light intensity
        rng.choice([0, 0x8, 0x10, 0x20000000, 0xA0000008]),  # flags
    ]
    while len(fields) * 4 < size:
        fields.append(rng.choice([0, 0, 0, 0, 1, 2, 5, 10, 25, 100, 0xFFFFFFFF,
                                  rng.randint(0, 1000), rng.randint(0, 1 << 20)]))
    return b"".join(f.to_bytes(4, "big") for f in fields)[:size]


def make_palette_texture(rng, length):
    """Palette indices of a shaded surface: a few neighbouring shades, each chosen at random."""
    base = rng.randint(16, 200)
    shades = bytes((base + d) & 0xFF for d in range(8))
    table = bytes(shades[b % 8] for b in range(256))
    return rng.randbytes(length).translate(table)


def make_art(rng, size):
    frames = rng.choice([1, 1, 6, 6, 8])
    header = bytearray()
    header += (4).to_bytes(4, "big")                      # version
    header += rng.choice([4, 8, 10, 12]).to_bytes(2, "big")  # frames per second
    header += (0).to_bytes(2, "big")                      # action frame
    header += frames.to_bytes(2, "big")
    header += bytes(12) + bytes(12)                       # per-direction shifts
    header += bytes(24) + bytes(4)                        # per-direction offsets, data size
    out = bytearray(header)
    per_frame = max(64, (size - len(out)) // frames)
    width = rng.randint(24, 200)
    texture = make_palette_texture(rng, 1 << 16)
    while len(out) < size:
        height = max(1, (per_frame - 12) // width)
        out += width.to_bytes(2, "big") + height.to_bytes(2, "big")
        out += (width * height).to_bytes(4, "big") + bytes(4)
        # A silhouette: transparent margins around a textured span that drifts row by row,
        # with each row partly repeating the row above (as sprites do).
        left = rng.randint(0, width // 3)
        right = rng.randint(2 * width // 3, width)
        previous = None
        for _ in range(height):
            left = max(0, min(width - 1, left + rng.randint(-2, 2)))
            right = max(left + 1, min(width, right + rng.randint(-2, 2)))
            if previous is not None and rng.random() < 0.35:
                line = previous
            else:
                start = rng.randrange(0, len(texture) - width)
                span = texture[start:start + right - left]
                line = bytes(left) + span + bytes(width - right)
            out += line
            previous = line
    return bytes(out[:size])


def make_audio(rng, size):
    header = b"\x97\x28\x03\x01" + size.to_bytes(4, "little") + bytes(6)
    # A coded sound stream: bytes near uniform, with a slight lean toward small values, so
    # that deflate wins a little or nothing, as on real compressed audio.
    table = bytes(b if b >= 8 else b & 0xF8 for b in range(256))
    return (header + rng.randbytes(size).translate(table))[:size]


# Mostly zero, some ones and twos, the odd 255: the fields of a typical record.
SMALL_VALUES = bytes(0 if b < 128 else 1 if b < 192 else 2 if b < 240 else 255 for b in range(256))


def make_other(rng, size, vocabulary):
    out = bytearray()
    record = rng.randint(16, 64)
    while len(out) < size:
        name = rng.choice(vocabulary).encode("ascii")[:12]
        out += name + bytes(12 - len(name))
        out += rng.randint(0, 2000).to_bytes(4, "little")
        out += rng.randbytes(record - 16).translate(SMALL_VALUES)
    return bytes(out[:size])


def make_content(rng, kind, row, index, size, vocabulary):
    if kind == "proto":
        return make_proto(rng, size, index)
    if kind == "art":
        return make_art(rng, size)
    if kind == "audio":
        return make_audio(rng, size)
    if kind == "text":
        return make_text(rng, size, vocabulary, row.lower().endswith(".msg"))
    return make_other(rng, size, vocabulary)


# ---- main -----------------------------------------------------------------------------------


def stamp_text(table_bytes, size_mb, seed):
    with open(os.path.abspath(__file__), "rb") as f:
        me = hashlib.sha256(f.read()).hexdigest()
    table = hashlib.sha256(table_bytes).hexdigest()
    return f"version {GENERATOR_VERSION}\ngenerator {me}\ntable {table}\nsize_mb {size_mb}\n" \
           f"seed {seed}\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out")
    parser.add_argument("--table", default=DEFAULT_TABLE)
    parser.add_argument("--size-mb", type=int, default=300)
    parser.add_argument("--seed", type=int, default=20240611)
    parser.add_argument("--check", action="store_true",
                        help="exit 0 when OUT is up to date, 1 when it must be made again")
    args = parser.parse_args()

    with open(args.table, "rb") as f:
        table_bytes = f.read()
    stamp = stamp_text(table_bytes, args.size_mb, args.seed)
    if args.check:
        return 0 if input_stamp.is_current(args.out, stamp) else 1

    rows = [line.rstrip("\r").replace("\\", "/")
            for line in table_bytes.decode("latin-1").split("\n") if line.strip()]
    rng = random.Random(args.seed)
    chosen = choose_rows(rows, args.size_mb * 1_000_000, rng)
    drop_conflicts(rows, chosen)
    vocabulary = make_vocabulary(rng)

    tree = os.path.join(args.out, "tree")
    if os.path.exists(args.out):
        shutil.rmtree(args.out)
    os.makedirs(tree)
    totals = {}
    listing = []
    for index in sorted(chosen):
        row = rows[index]
        kind = kind_of(row)
        data = make_content(rng, kind, row, index, chosen[index], vocabulary)
        path = os.path.join(tree, row)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        count, total = totals.get(kind, (0, 0))
        totals[kind] = (count + 1, total + len(data))
        listing.append(f"{index}\t{len(data)}\t{row}\n")
    with open(os.path.join(args.out, "files.txt"), "w") as f:
        f.writelines(listing)
    input_stamp.write(args.out, stamp)

    all_files = sum(c for c, _ in totals.values())
    all_bytes = sum(t for _, t in totals.values())
    print(f"made {all_files} files, {all_bytes / 1e6:.1f} MB, from {len(rows)} table rows")
    for kind in sorted(totals):
        count, total = totals[kind]
        print(f"  {kind:6} {count:6} files {total / 1e6:8.1f} MB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
