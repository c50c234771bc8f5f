#!/usr/bin/env python3
"""Checks the built-in path table against every property and count the tool relies on.

Run: python3 tools/check_master_paths.py [src/catalogue/master_paths.txt]

Prints one line per property or count (expected, actual, ok/MISMATCH) and exits 1 on any
mismatch. The generator imports check() and refuses to write a table that fails it. This file
shares no code with the generator on purpose: it recomputes everything from the rows alone.
"""

import collections
import os
import sys

ROW_COUNT = 23120
OUT_OF_ORDER_INDEX = 11168

QUOTED_ROWS = {
    2954: "art\\scenery\\TTT",
    8167: "color.pal",
    8168: "data\\AI.TXT",
    8193: "font0.aaf",
    8194: "FONT0.FON",
    8453: "premade\\STEALTH.GCD",
    8454: "proto\\CRITTERS\\00000001.pro",
    11167: "proto\\SCENERY\\00001648.pro",
    11168: "pro\\SCENERY\\00001649.pro",
    11169: "proto\\SCENERY\\00001650.pro",
    11173: "proto\\SCENERY\\00001654.p.pro",
    14475: "proto\\TILES\\PATTERNS\\00000001",
    20787: "sound\\Speech\\narrator\\NAR_DTH1.ACM",
    23108: "text\\english\\game\\pro_wall.msg",
    23109: "text\\english\\game\\PROTO.MSG",
    23119: "text\\english\\QUOTES.TXT",
}
REQUIRED_ROWS = ["scripts\\network scripts.lnk"]

MARKS = ".\\_- !#$&()@"
ALLOWED = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789" + MARKS)

# Rows per directory, counting the rows anywhere below it.
ROWS_BELOW = {
    "art": 8167,
    "data": 25,
    "maps": 242,
    "premade": 9,
    "pro": 1,
    "pro\\scenery": 1,
    "proto": 7682,
    "proto\\critters": 484,
    "proto\\items": 532,
    "proto\\misc": 51,
    "proto\\scenery": 1851,
    "proto\\tiles": 3130,
    "proto\\tiles\\patterns": 27,
    "proto\\walls": 1634,
    "scripts": 1448,
    "sound": 4562,
    "sound\\sfx": 1362,
    "sound\\speech": 3200,
    "text": 973,
    "text\\english": 973,
    "text\\english\\cuts": 138,
    "text\\english\\dialog": 802,
    "text\\english\\game": 31,
}

# Directories (folded) and the exact set of sub-directories each holds; None = not fixed here.
SUBDIRS = {
    "data": [],
    "maps": [],
    "premade": [],
    "scripts": [],
    "pro": ["scenery"],
    "pro\\scenery": [],
    "proto": ["critters", "items", "misc", "scenery", "tiles", "walls"],
    "proto\\critters": [],
    "proto\\items": [],
    "proto\\misc": [],
    "proto\\scenery": [],
    "proto\\tiles": ["patterns"],
    "proto\\tiles\\patterns": [],
    "proto\\walls": [],
    "sound": ["sfx", "speech"],
    "sound\\sfx": [],
    "text": ["english"],
    "text\\english": ["cuts", "dialog", "game"],
    "text\\english\\cuts": [],
    "text\\english\\dialog": [],
    "text\\english\\game": [],
}
NO_FILES_DIRECTLY = ["art", "proto", "sound", "sound\\speech", "text"]
FILES_DIRECTLY = {"text\\english": 2}

EXTENSIONS = {
    "frm": {"FRM": 6652, "frm": 1419},
    "pro": {"pro": 4306, "PRO": 3344},
    "acm": {"ACM": 2344, "acm": 129},
    "int": {"int": 1442, "INT": 1},
    "txt": {"TXT": 1187, "txt": 17, "Txt": 1},
    "lip": {"LIP": 1029},
    "msg": {"msg": 529, "MSG": 304},
    "map": {"map": 104, "MAP": 51},
    "gam": {"gam": 48, "GAM": 40},
    "pal": {"pal": 35, "PAL": 13},
    "lst": {"LST": 18, "lst": 5},
    "mve": {"mve": 10, "MVE": 3},
    "cfg": {"cfg": 12},
    "sve": {"sve": 11},
    "rix": {"rix": 6, "RIX": 1},
    "msk": {"MSK": 7},
    "gcd": {"GCD": 4, "gcd": 2},
    "aaf": {"AAF": 4, "aaf": 1},
    "fon": {"FON": 5},
    "bio": {"BIO": 2, "bio": 1},
    "lnk": {"lnk": 2},
    "ref": {"REF": 1},
    "lbm": {"LBM": 1},
    "com": {"COM": 1},
    "bak": {"BAK": 1},
}
NO_EXTENSION_ROWS = 27

MARK_ROWS = {"_": 461, "#": 24, "@": 12, "$": 8, "-": 3, " ": 3, "!": 2, "&": 2, "(": 1, ")": 1}


def fold_down(text):
    return text.translate(str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                        "abcdefghijklmnopqrstuvwxyz"))


def fold_up(text):
    return text.translate(str.maketrans("abcdefghijklmnopqrstuvwxyz",
                                        "ABCDEFGHIJKLMNOPQRSTUVWXYZ"))


def key(row):
    return fold_down(row).encode("ascii")


def out_of_order_rows(rows):
    """Indices of the rows whose removal is needed for the rest to ascend strictly (at most
    one is tolerated). Returns (list of removable candidates, first bad index or None)."""
    keys = [key(r) for r in rows]
    breaks = [i for i in range(1, len(keys)) if keys[i - 1] >= keys[i]]
    if not breaks:
        return [], None
    candidates = set()
    for i in breaks[:1]:
        candidates.update((i - 1, i))
    good = []
    for c in sorted(candidates):
        rest = keys[:c] + keys[c + 1:]
        if all(rest[j - 1] < rest[j] for j in range(1, len(rest))):
            good.append(c)
    return good, breaks[0]


def row_problem(row):
    """First row property the row breaks, or None."""
    if not 9 <= len(row) <= 34:
        return "length %d outside 9..34" % len(row)
    for ch in row:
        if ch not in ALLOWED:
            return "character %r not allowed" % ch
    if row.startswith("\\") or row.endswith("\\") or "\\\\" in row:
        return "leading, trailing or doubled backslash"
    parts = row.split("\\")
    if len(parts) - 1 > 3:
        return "more than 3 separators"
    if any(p in (".", "..") for p in parts):
        return "'.' or '..' component"
    if len(parts) > 1 and parts[0] != parts[0].lower():
        return "top-level directory not lower case"
    return None


def name_case(name):
    has_upper = any(c.isupper() for c in name)
    has_lower = any(c.islower() for c in name)
    if has_upper and has_lower:
        return "mixed"
    if has_upper:
        return "upper"
    if has_lower:
        return "lower"
    return "none"


def reversals(rows, transform):
    return sum(1 for a, b in zip(rows, rows[1:]) if transform(a) > transform(b))


def check(rows):
    """Returns a list of (name, expected, actual) for every property and count."""
    results = []

    def expect(name, expected, actual):
        results.append((name, expected, actual))

    expect("row count", ROW_COUNT, len(rows))
    for index, text in sorted(QUOTED_ROWS.items()):
        expect("row %d" % index, text, rows[index] if index < len(rows) else None)
    for text in REQUIRED_ROWS:
        expect("row present: %s" % text, True, text in rows)

    removable, first_break = out_of_order_rows(rows)
    expect("out-of-order row (removing it leaves the rest ascending)", [OUT_OF_ORDER_INDEX],
           removable)
    pro_row = rows[OUT_OF_ORDER_INDEX]
    rest = rows[:OUT_OF_ORDER_INDEX] + rows[OUT_OF_ORDER_INDEX + 1:]
    its_place = sum(1 for r in rest if key(r) < key(pro_row))
    expect("sorted place of the out-of-order row", 8454, its_place)

    problems = [(i, row_problem(r)) for i, r in enumerate(rows) if row_problem(r)]
    expect("rows breaking a row property", [], problems[:5])

    folded = [fold_down(r) for r in rows]
    expect("rows equal ignoring case", 0, len(folded) - len(set(folded)))
    sorted_folded = sorted(folded)
    prefix_pairs = [(a, b) for a, b in zip(sorted_folded, sorted_folded[1:]) if b.startswith(a)]
    expect("rows that begin another row", [], prefix_pairs[:5])
    dir_set = set()
    for f in folded:
        parts = f.split("\\")
        for depth in range(1, len(parts)):
            dir_set.add("\\".join(parts[:depth]))
    expect("rows naming a directory", [], sorted(set(folded) & dir_set)[:5])

    spellings = collections.defaultdict(set)
    for r in rows:
        parts = r.split("\\")
        for depth in range(1, len(parts)):
            d = "\\".join(parts[:depth])
            spellings[fold_down(d)].add(parts[depth - 1])
    expect("directories spelled two ways", [], sorted(d for d, s in spellings.items()
                                                       if len(s) > 1)[:5])

    separators = collections.Counter(r.count("\\") for r in rows)
    for n, count in enumerate([11, 1724, 17187, 4198]):
        expect("rows with %d separators" % n, count, separators[n])

    lengths = collections.Counter(len(r) for r in rows)
    expect("rows of 9 bytes", 11, lengths[9])
    expect("9-byte rows are the rows without a directory", True,
           all((len(r) == 9) == ("\\" not in r) for r in rows))
    expect("shortest row", 9, min(lengths))
    expect("longest row", 34, max(lengths))
    expect("rows of 34 bytes", 34, lengths[34])
    expect("first row of 34 bytes", 20787, next(i for i, r in enumerate(rows) if len(r) == 34))
    expect("rows of 24 bytes", 6071, lengths[24])
    expect("most frequent length (no tie)", [24],
           [n for n, c in lengths.items() if c == max(lengths.values())])
    expect("bytes of text", 550974, sum(len(r) for r in rows))

    expect("directories", 48, len(dir_set))
    below = collections.Counter()
    for f in folded:
        parts = f.split("\\")
        for depth in range(1, len(parts)):
            below["\\".join(parts[:depth])] += 1
    for d, count in sorted(ROWS_BELOW.items()):
        expect("rows below %s" % d, count, below[d])
    expect("rows without a directory", 11, sum(1 for f in folded if "\\" not in f))

    children = collections.defaultdict(set)
    direct_files = collections.Counter()
    for f in folded:
        parts = f.split("\\")
        for depth in range(1, len(parts) - 1):
            children["\\".join(parts[:depth])].add(parts[depth])
        if len(parts) > 1:
            direct_files["\\".join(parts[:-1])] += 1
    for d, subs in sorted(SUBDIRS.items()):
        expect("sub-directories of %s" % d, subs, sorted(children[d]))
    for d in NO_FILES_DIRECTLY:
        expect("files directly in %s" % d, 0, direct_files[d])
    for d, count in FILES_DIRECTLY.items():
        expect("files directly in %s" % d, count, direct_files[d])
    art_subs = sorted({r.split("\\")[1] for r in rows if r.startswith("art\\")})
    expect("sub-directories of art", 12, len(art_subs))
    expect("art sub-directories lower case", True, all(s == s.lower() for s in art_subs))
    expect("art sub-directories hold files only", [],
           sorted(c for s in art_subs for c in children["art\\" + s]))
    voices = sorted({r.split("\\")[2] for r in rows if fold_down(r).startswith("sound\\speech\\")})
    expect("voice directories", 13, len(voices))
    expect("voice directory narrator", True, "narrator" in voices)
    expect("voice directories hold files only", [],
           sorted(c for v in voices for c in children["sound\\speech\\" + fold_down(v)]))

    names = [r.split("\\")[-1] for r in rows]
    forms = collections.defaultdict(collections.Counter)
    no_extension = 0
    for n in names:
        if "." in n:
            ext = n.rsplit(".", 1)[1]
            forms[ext.lower()][ext] += 1
        else:
            no_extension += 1
    for ext, expected_forms in EXTENSIONS.items():
        expect("rows with extension %s" % ext, sum(expected_forms.values()),
               sum(forms[ext].values()))
        expect("letter-case forms of %s" % ext, expected_forms, dict(forms[ext]))
    expect("other extensions", [], sorted(set(forms) - set(EXTENSIONS)))
    expect("rows without extension", NO_EXTENSION_ROWS, no_extension)
    expect("rows with an extension", ROW_COUNT - NO_EXTENSION_ROWS,
           sum(sum(c.values()) for c in forms.values()))

    cases = collections.Counter(name_case(n) for n in names)
    for case, count in [("upper", 14985), ("lower", 6876), ("mixed", 1233), ("none", 26)]:
        expect("file names in %s case" % case, count, cases[case])
    periods = collections.Counter(n.count(".") for n in names)
    expect("file names with two periods", 2, periods[2])
    expect("file names with more than two periods", 0,
           sum(c for p, c in periods.items() if p > 2))

    for mark, count in MARK_ROWS.items():
        expect("rows containing %r" % mark, count, sum(1 for r in rows if mark in r))
    expect("rows containing both parentheses", 1,
           sum(1 for r in rows if "(" in r and ")" in r))

    expect("neighbouring pairs reversed by folding up", 11,
           reversals(rows, lambda r: fold_up(r).encode("ascii")))
    expect("neighbouring pairs reversed by raw bytes", 636,
           reversals(rows, lambda r: r.encode("ascii")))
    expect("fold-up reverses (11168, 11169) and not (11167, 11168)", (False, True),
           (fold_up(rows[11167]) > fold_up(rows[11168]),
            fold_up(rows[11168]) > fold_up(rows[11169])))
    expect("raw bytes reverse (11167, 11168) and not (11168, 11169)", (True, False),
           (rows[11167] > rows[11168], rows[11168] > rows[11169]))
    return results


def read_rows(path):
    with open(path, "rb") as f:
        data = f.read()
    if b"\r" in data or not data.endswith(b"\n"):
        raise SystemExit("%s: rows must end in LF, with no CR" % path)
    return data.decode("ascii").split("\n")[:-1]


def report(results, out=sys.stdout, only_mismatches=False):
    bad = 0
    for name, expected, actual in results:
        ok = expected == actual
        bad += not ok
        if not ok or not only_mismatches:
            out.write("%-8s %s: expected %r, actual %r\n" % ("ok" if ok else "MISMATCH", name,
                                                            expected, actual))
    out.write("%d checks, %d mismatches\n" % (len(results), bad))
    return bad


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        here, "..", "src", "catalogue", "master_paths.txt")
    return 1 if report(check(read_rows(path))) else 0


if __name__ == "__main__":
    sys.exit(main())
