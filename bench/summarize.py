#!/usr/bin/env python3
"""Prints the benchmark's table of medians, its ratios against their targets, and peak memory
against the largest file, as Markdown. bench/run.sh calls it; by hand:

    python3 bench/summarize.py build/bench/results build/bench/work/files.txt
"""

import json
import os
import re
import statistics
import sys

PACK_TARGET = 1.10   # patchmaker / single-call baseline
EMPTY_TARGET = 1.5   # patchmaker in an empty folder / bare failed opens
ZLIB_STATE = 256 * 1024  # deflate's window and hash tables at the default settings
SLACK = 64 * 1024    # zlib's own small allocations and the allocator's rounding


def load(results_dir, prefix):
    """Merges the runs of every round's hyperfine export into one result per command."""
    merged = {}
    names = sorted(n for n in os.listdir(results_dir)
                   if n.startswith(prefix + "-") and n.endswith(".json"))
    for name in names:
        with open(os.path.join(results_dir, name)) as f:
            for result in json.load(f)["results"]:
                merged.setdefault(result["command"], []).extend(result["times"])
    return {command: {"command": command, "times": times,
                      "median": statistics.median(times), "mean": statistics.mean(times),
                      "stddev": statistics.stdev(times) if len(times) > 1 else 0.0,
                      "min": min(times)}
            for command, times in merged.items()}


def packed_capacity(size):
    return min((size + size // 10 + 267) & ~0xFF, 0xFFFFFF00)


def peak_kib(path):
    with open(path) as f:
        match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read())
    return int(match.group(1)) if match else None


def row(result, reference, input_size, scale):
    median = result["median"]
    cells = [result["command"], f"{median * scale:.3f}",
             f"{result['mean'] * scale:.3f} ± {result['stddev'] * scale:.3f}",
             f"{result['min'] * scale:.3f}", f"{len(result['times'])}",
             f"{median / reference:.2f}"]
    if input_size:
        cells.append(f"{input_size / median / 1e6:.0f}")
    return "| " + " | ".join(cells) + " |"


def verdict(value, target):
    return "meets" if value <= target else "MISSES"


def main():
    results_dir, files_txt = sys.argv[1], sys.argv[2]
    pack = load(results_dir, "pack")
    empty = load(results_dir, "empty")
    sizes = [int(line.split("\t")[1]) for line in open(files_txt) if line.strip()]
    input_size = sum(sizes)
    largest = max(sizes)

    base = pack["baseline: one compress2 call"]["median"]
    bare = empty["bare failed opens"]["median"]

    print(f"### Packing {len(sizes)} files, {input_size / 1e6:.1f} MB\n")
    print("| command | median (s) | mean ± σ (s) | min (s) | runs | × baseline | MB/s |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for result in pack.values():
        print(row(result, base, input_size, 1))
    print("\n### Empty folder, 23,120 probes\n")
    print("| command | median (ms) | mean ± σ (ms) | min (ms) | runs | × bare opens |")
    print("|---|---:|---:|---:|---:|---:|")
    for result in empty.values():
        print(row(result, bare, 0, 1000))

    print("\n### Ratios\n")
    print("Medians are the figures; the ratio of the fastest runs is shown beside them because "
          "it is the least disturbed by other load on the machine.\n")
    print("| ratio | of medians | of fastest runs | target |")
    print("|---|---:|---:|---|")
    lines = [
        ("patchmaker / one compress2 call", pack["patchmaker"],
         pack["baseline: one compress2 call"], PACK_TARGET),
        ("one byte per call / patchmaker", pack["baseline: one byte per deflate call"],
         pack["patchmaker"], None),
        ("one byte per call / one compress2 call", pack["baseline: one byte per deflate call"],
         pack["baseline: one compress2 call"], None),
        ("zip -1 -r / patchmaker", pack.get("zip -1 -r"), pack["patchmaker"], None),
        ("empty-folder patchmaker / bare failed opens", empty["patchmaker, empty folder"],
         empty["bare failed opens"], EMPTY_TARGET),
    ]
    for name, top, bottom, target in lines:
        if top is None:
            continue
        of_medians = top["median"] / bottom["median"]
        of_mins = top["min"] / bottom["min"]
        goal = f"≤ {target} ({verdict(of_medians, target)})" if target else ""
        print(f"| {name} | {of_medians:.3f} | {of_mins:.3f} | {goal} |")

    peak = peak_kib(os.path.join(results_dir, "time_pack.txt"))
    peak_empty = peak_kib(os.path.join(results_dir, "time_empty.txt"))
    peak_base = peak_kib(os.path.join(results_dir, "time_baseline.txt"))
    if peak is not None and peak_empty is not None:
        expected = largest + packed_capacity(largest) + ZLIB_STATE
        print("\n### Peak memory (maximum resident set size)\n")
        print("| measure | KiB | above the empty run (KiB) |")
        print("|---|---:|---:|")
        print(f"| patchmaker in the empty folder (the program itself) | {peak_empty} | |")
        print(f"| patchmaker on the folder | {peak} | {peak - peak_empty} |")
        if peak_base is not None:
            print(f"| baseline, one compress2 call, on the folder | {peak_base} | |")
        print(f"| expected: largest file {largest} B + packed buffer "
              f"{packed_capacity(largest)} B + 256 KiB zlib state | | {expected // 1024} |")
        growth = (peak - peak_empty) * 1024
        within = "within" if growth <= expected + SLACK else "OVER"
        print(f"\nGrowth / expected: {growth / expected:.3f} ({within} the figure, allowing "
              f"{SLACK // 1024} KiB for zlib's small allocations).")
    return 0


if __name__ == "__main__":
    sys.exit(main())
