#!/usr/bin/env python3
"""Checks a path list file against the shipped table's figures and shape.

Run: python3 tools/check_master_paths.py [list [facts]]
     (defaults: src/catalogue/master_paths.txt and src/catalogue/master_paths_facts.txt)
     python3 tools/check_master_paths.py --shape list
     (the shape alone, for a list that is not the shipped one)

The figures live in the facts file alone; this script measures the rows and prints one line
per fact (ok/MISMATCH, expected, actual), and exits 1 on any mismatch. The shape is what the
shipped table keeps beyond the rules of every list: rows ascend with letter case ignored but for
one row out of place, are 9 to 34 bytes of letters, digits, backslash and . _ - space ! # $ & ( )
@, with at most 3 backslashes; top-level folders are in lower case, each folder is spelled one
way, and no row is the beginning of another. Each shape rule prints one line like a fact: the
first row that breaks it, or "every row".

CTest runs it on the shipped list. tests/unit/master_paths_test.cpp measures the table embedded
in the program the same way, against the same file. The rules that every list keeps, the ones
`patchmaker --paths` applies, are checked by the build step embed_path_list, not here. The
generator imports check() and refuses to write a table that fails it. This file shares no code
with the generator on purpose: it recomputes everything from the rows alone.
"""

import collections
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_LIST = os.path.join(HERE, "..", "src", "catalogue", "master_paths.txt")
DEFAULT_FACTS = os.path.join(HERE, "..", "src", "catalogue", "master_paths_facts.txt")

UPPER = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
LOWER = "abcdefghijklmnopqrstuvwxyz"
DIGITS = "0123456789"


FOLD_DOWN = str.maketrans(UPPER, LOWER)
FOLD_UP = str.maketrans(LOWER, UPPER)


def fold_down(text):
    return text.translate(FOLD_DOWN)


def fold_up(text):
    return text.translate(FOLD_UP)


def key(row):
    """The sort key of the table: bytes with A-Z folded to a-z."""
    return fold_down(row).encode("ascii")


def read_facts(path):
    """The facts of a facts file as (line number, name, value), in file order."""
    facts = []
    with open(path, "rb") as f:
        lines = f.read().decode("ascii").split("\n")
    for number, line in enumerate(lines, 1):
        if not line.strip(" \t\r") or line.startswith("#"):
            continue
        name, equals, value = line.partition("=")
        # Blanks around either side do not count, nor the CR of a CR LF checkout.
        name, value = name.strip(" \t\r"), value.strip(" \t\r")
        if not equals or not name:
            raise SystemExit("%s:%d: not a fact: %r" % (path, number, line))
        facts.append((number, name, value))
    if not facts:
        raise SystemExit("%s: no facts" % path)
    return facts


def joined(items):
    return " ".join(sorted(items))


def name_case(name):
    has_upper = any(c in UPPER for c in name)
    has_lower = any(c in LOWER for c in name)
    if has_upper and has_lower:
        return "in mixed case"
    if has_upper:
        return "in upper case"
    if has_lower:
        return "in lower case"
    return "without letters"


def rows_out_of_place(keys):
    """The indices whose removal leaves the other keys strictly ascending, judged at the first
    pair that does not ascend (a second such row would leave none)."""
    breaks = [i for i in range(1, len(keys)) if keys[i - 1] >= keys[i]]
    if not breaks:
        return []
    found = []
    for c in (breaks[0] - 1, breaks[0]):
        rest = keys[:c] + keys[c + 1:]
        if all(rest[j - 1] < rest[j] for j in range(1, len(rest))):
            found.append(c)
    return found


def reversed_around(rows, index, order_key):
    """Which of the pairs before and after rows[index] order_key reverses."""
    before = index > 0 and order_key(rows[index - 1]) > order_key(rows[index])
    after = index + 1 < len(rows) and order_key(rows[index]) > order_key(rows[index + 1])
    return {(False, False): "neither", (True, False): "before", (False, True): "after",
            (True, True): "both"}[(before, after)]


def measure_rows(rows, m):
    lengths = collections.Counter(len(r) for r in rows)
    m["rows"] = len(rows)
    m["bytes of text"] = sum(lengths[n] * n for n in lengths)
    m["shortest row"] = min(lengths)
    m["longest row"] = max(lengths)
    for n in lengths:
        m["rows of %d bytes" % n] = lengths[n]
        m["rows of %d bytes with a directory" % n] = sum(
            1 for r in rows if len(r) == n and "\\" in r)
        m["first row of %d bytes" % n] = next(i for i, r in enumerate(rows) if len(r) == n)
    top = max(lengths.values())
    m["most frequent lengths"] = " ".join(str(n) for n in sorted(lengths) if lengths[n] == top)
    for i, r in enumerate(rows):
        m["row %d" % i] = r
    for r, count in collections.Counter(rows).items():
        m["rows named %s" % r] = count
    m["top-level directory of the first row"] = rows[0].split("\\")[0] if "\\" in rows[0] else ""


def measure_order(rows, m):
    keys = [key(r) for r in rows]
    out_of_place = rows_out_of_place(keys)
    m["rows out of place"] = " ".join(str(i) for i in out_of_place)
    if len(out_of_place) == 1:
        c = out_of_place[0]
        m["sorted place of the row out of place"] = sum(
            1 for i, k in enumerate(keys) if i != c and k < keys[c])
        m["pairs around the row out of place reversed by folding up"] = reversed_around(
            rows, c, fold_up)
        m["pairs around the row out of place reversed by raw bytes"] = reversed_around(
            rows, c, lambda r: r)
    m["neighbours reversed by folding up"] = sum(
        1 for a, b in zip(rows, rows[1:]) if fold_up(a) > fold_up(b))
    m["neighbours reversed by raw bytes"] = sum(1 for a, b in zip(rows, rows[1:]) if a > b)


def measure_directories(rows, m):
    backslashes = collections.Counter(r.count("\\") for r in rows)
    for n, count in backslashes.items():
        m["rows with %d backslashes" % n] = count
    below = collections.Counter()
    children = collections.defaultdict(set)
    spelled_children = collections.defaultdict(set)
    files = collections.Counter()
    for r in rows:
        parts = r.split("\\")
        folded = fold_down(r).split("\\")
        for depth in range(1, len(parts)):
            d = "\\".join(folded[:depth])
            below[d] += 1
            if depth + 1 < len(parts):
                children[d].add(folded[depth])
                spelled_children[d].add(parts[depth])
        if len(parts) > 1:
            files["\\".join(folded[:-1])] += 1
    m["directories"] = len(below)
    for d in below:
        m["directory %s" % d] = "present"
        m["rows below %s" % d] = below[d]
        m["files directly in %s" % d] = files[d]
        m["sub-directories of %s" % d] = joined(children[d])
        m["sub-directory count of %s" % d] = len(children[d])
        m["sub-directories of %s spelled with capitals" % d] = joined(
            s for s in spelled_children[d] if fold_down(s) != s)
        m["directory levels below %s" % d] = max(
            [e.count("\\") - d.count("\\") for e in below if e.startswith(d + "\\")] + [0])


def measure_names(rows, m):
    names = [r.split("\\")[-1] for r in rows]
    for case, count in collections.Counter(name_case(n) for n in names).items():
        m["file names %s" % case] = count
    m["file names with two periods"] = sum(1 for n in names if n.count(".") == 2)
    m["file names with more than two periods"] = sum(1 for n in names if n.count(".") > 2)
    spellings = collections.Counter(n.rsplit(".", 1)[1] for n in names if "." in n)
    folded = collections.Counter()
    for spelling, count in spellings.items():
        m["rows with extension written %s" % spelling] = count
        folded[fold_down(spelling)] += count
    for extension, count in folded.items():
        m["rows with extension %s" % extension] = count
    m["extensions"] = joined(folded)
    m["rows without extension"] = sum(1 for n in names if "." not in n)
    marks = {c for r in rows for c in r if c not in UPPER + LOWER + DIGITS}
    for mark in marks:
        m["rows containing '%s'" % mark] = sum(1 for r in rows if mark in r)
    m["rows containing both parentheses"] = sum(1 for r in rows if "(" in r and ")" in r)


def measure(rows):
    """Every figure the facts file may name, as the text it is written in there."""
    m = {}
    measure_rows(rows, m)
    measure_order(rows, m)
    measure_directories(rows, m)
    measure_names(rows, m)
    return {name: str(value) for name, value in m.items()}


SHAPE_CHARACTERS = set(UPPER + LOWER + DIGITS + "\\._- !#$&()@")


def first_breaking(rows, breaks):
    """'line N: row' for the first row that breaks(row) is true of, or 'every row'."""
    for number, row in enumerate(rows, 1):
        if breaks(row):
            return "line %d: %s" % (number, row)
    return "every row"


def first_second_spelling(rows):
    """The first row that spells a folder otherwise than an earlier row does."""
    spellings = {}
    for number, row in enumerate(rows, 1):
        parts = row.split("\\")
        for depth in range(1, len(parts)):
            folder = "\\".join(parts[:depth])
            first = spellings.setdefault(fold_down(folder), folder)
            if first != folder:
                return "line %d: %s spells %s" % (number, row, first)
    return "every row"


def first_beginning(rows):
    """The first row (in file order) that another row begins with, letter case ignored."""
    first_line = {}
    for number, row in enumerate(rows, 1):
        first_line.setdefault(key(row), number)
    # Sorted, a key that begins others comes right before one of them.
    keys = sorted(first_line)
    found = [first_line[k] for k, following in zip(keys, keys[1:]) if following.startswith(k)]
    return "line %d: %s" % (min(found), rows[min(found) - 1]) if found else "every row"


def first_out_of_order(rows):
    """The row that leaves a second row out of place, or 'every row' when one row at most is."""
    keys = [key(r) for r in rows]
    breaks = [i for i in range(1, len(keys)) if keys[i - 1] >= keys[i]]
    if not breaks or rows_out_of_place(keys):
        return "every row"
    i = breaks[1] if len(breaks) > 1 else breaks[0]
    return "line %d: %s" % (i + 1, rows[i])


def check_shape(rows):
    """Returns (rule, "every row", actual) for every rule of the shipped table's shape."""
    rules = [
        ("rows 9 to 34 bytes long", first_breaking(rows, lambda r: not 9 <= len(r) <= 34)),
        ("rows of letters, digits and \\._- !#$&()@ only", first_breaking(
            rows, lambda r: not SHAPE_CHARACTERS.issuperset(r))),
        ("rows with at most 3 backslashes", first_breaking(rows, lambda r: r.count("\\") > 3)),
        ("top-level folders in lower case", first_breaking(
            rows, lambda r: "\\" in r and fold_down(r.split("\\")[0]) != r.split("\\")[0])),
        ("folders spelled one way", first_second_spelling(rows)),
        ("rows that begin no other row", first_beginning(rows)),
        ("rows ascending but for one", first_out_of_order(rows)),
    ]
    return [(rule, "every row", actual) for rule, actual in rules]


def check(rows, facts_path=DEFAULT_FACTS):
    """Returns (name, expected, actual) for every fact and every rule of the shape; actual is
    None when a fact is not measured."""
    measured = measure(rows)
    facts = [(name, value, measured.get(name)) for _, name, value in read_facts(facts_path)]
    return facts + check_shape(rows)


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
    if sys.argv[1:2] == ["--shape"] and len(sys.argv) == 3:
        return 1 if report(check_shape(read_rows(sys.argv[2]))) else 0
    list_path = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_LIST
    facts_path = sys.argv[2] if len(sys.argv) > 2 else DEFAULT_FACTS
    return 1 if report(check(read_rows(list_path), facts_path)) else 0


if __name__ == "__main__":
    sys.exit(main())
