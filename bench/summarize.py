#!/usr/bin/env python3
"""Prints the benchmark's table of medians, its ratios against their targets, peak memory
against its formula, and an estimate for more cores, as Markdown. bench/run.sh calls it; by
hand:

    python3 bench/summarize.py build/bench/results build/bench/work/files.txt "$(nproc)"
"""

import json
import os
import re
import statistics
import sys

ALL_CORES_TARGET = 0.60  # patchmaker on every core / the one-thread floor, wall time
ONE_THREAD_TARGET = 1.05  # patchmaker on one thread / the one-thread floor
CPU_TARGET = 1.10         # CPU time of the all-core run / the one-thread run's
EMPTY_TARGET = 1.5        # patchmaker in an empty folder / bare failed opens
MEMORY_BUDGET = 64 << 20  # raw and packed bytes in flight at once (src/driver/work_queue.h)
ZLIB_STATE = 256 * 1024   # deflate's window and hash tables at the default settings
THREAD_SLACK = 192 * 1024  # per worker: zlib's small allocations, the stack it touches
SLACK = 64 * 1024         # the allocator's rounding

ALL = "patchmaker, all cores"
ONE = "patchmaker, one thread"
FLOOR = "baseline: one deflate call per file"
BYTEWISE = "baseline: one byte per deflate call"


def load(results_dir, prefix):
    """Merges the runs of every round's hyperfine export into one result per command."""
    merged = {}
    cpu = {}
    names = sorted(n for n in os.listdir(results_dir)
                   if n.startswith(prefix + "-") and n.endswith(".json"))
    for name in names:
        with open(os.path.join(results_dir, name)) as f:
            for result in json.load(f)["results"]:
                merged.setdefault(result["command"], []).extend(result["times"])
                cpu.setdefault(result["command"], []).append(result["user"] + result["system"])
    return {command: {"command": command, "times": times,
                      "median": statistics.median(times), "mean": statistics.mean(times),
                      "stddev": statistics.stdev(times) if len(times) > 1 else 0.0,
                      "min": min(times), "cpu": statistics.mean(cpu[command])}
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
             f"{result['min'] * scale:.3f}", f"{result['cpu'] * scale:.3f}",
             f"{len(result['times'])}", f"{median / reference:.2f}"]
    if input_size:
        cells.append(f"{input_size / median / 1e6:.0f}")
    return "| " + " | ".join(cells) + " |"


def verdict(value, target):
    return "meets" if value <= target else "MISSES"


def amdahl(one, many, cores):
    """The parallel share p of a run from its times on one thread and on `cores` threads."""
    if cores < 2:
        return None
    return max(0.0, min(1.0, (1 - many / one) * cores / (cores - 1)))


def main():
    results_dir, files_txt = sys.argv[1], sys.argv[2]
    cores = int(sys.argv[3]) if len(sys.argv) > 3 else os.cpu_count()
    pack = load(results_dir, "pack")
    empty = load(results_dir, "empty")
    sizes = [int(line.split("\t")[1]) for line in open(files_txt) if line.strip()]
    input_size = sum(sizes)
    largest = max(sizes)

    floor = pack[FLOOR]["median"]
    bare = empty["bare failed opens"]["median"]

    print(f"### Packing {len(sizes)} files, {input_size / 1e6:.1f} MB, on {cores} cores\n")
    print("| command | median (s) | mean ± σ (s) | min (s) | CPU, user + sys (s) | runs "
          "| × floor | MB/s |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for result in pack.values():
        print(row(result, floor, input_size, 1))
    print("\n### Empty folder, 23,120 probes\n")
    print("| command | median (ms) | mean ± σ (ms) | min (ms) | CPU (ms) | runs | × bare opens |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for result in empty.values():
        print(row(result, bare, 0, 1000))

    print("\n### Ratios\n")
    print("Medians are the figures; the ratio of the fastest runs is shown beside them because "
          "it is the least disturbed by other load on the machine.\n")
    print("| ratio | of medians | of fastest runs | target |")
    print("|---|---:|---:|---|")
    lines = [
        ("all cores / one-thread floor, wall", pack[ALL], pack[FLOOR], ALL_CORES_TARGET),
        ("one thread / one-thread floor, wall", pack[ONE], pack[FLOOR], ONE_THREAD_TARGET),
        ("one byte per call / one thread", pack[BYTEWISE], pack[ONE], None),
        ("zip -1 -r / one thread", pack.get("zip -1 -r"), pack[ONE], None),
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
    cpu_ratio = pack[ALL]["cpu"] / pack[ONE]["cpu"]
    print(f"| all cores / one thread, CPU time (user + sys, mean) | {cpu_ratio:.3f} | "
          f"| ≤ {CPU_TARGET} ({verdict(cpu_ratio, CPU_TARGET)}) |")

    share = amdahl(pack[ONE]["median"], pack[ALL]["median"], cores)
    if share is not None:
        print(f"\n### Estimate for more cores (Amdahl)\n")
        print(f"From the medians on one thread and on {cores}: parallel share "
              f"p = {share:.3f}, serial share {1 - share:.3f}.\n")
        print("| cores | estimated wall time (s) | × one thread |")
        print("|---:|---:|---:|")
        for n in (4, 8, 16):
            estimate = pack[ONE]["median"] * ((1 - share) + share / n)
            print(f"| {n} | {estimate:.2f} | {estimate / pack[ONE]['median']:.2f} |")

    peak = peak_kib(os.path.join(results_dir, "time_pack.txt"))
    peak_one = peak_kib(os.path.join(results_dir, "time_pack_one.txt"))
    peak_empty = peak_kib(os.path.join(results_dir, "time_empty.txt"))
    peak_base = peak_kib(os.path.join(results_dir, "time_baseline.txt"))
    if peak is not None and peak_empty is not None:
        largest_need = largest + packed_capacity(largest)
        one_expected = largest_need + ZLIB_STATE
        all_expected = max(MEMORY_BUDGET, largest_need) + cores * (ZLIB_STATE + THREAD_SLACK)
        print("\n### Peak memory (maximum resident set size)\n")
        print("| measure | KiB | above the empty run (KiB) | formula (KiB) |")
        print("|---|---:|---:|---:|")
        print(f"| patchmaker in the empty folder (the program itself) | {peak_empty} | | |")
        print(f"| patchmaker on the folder, all cores | {peak} | {peak - peak_empty} "
              f"| {all_expected // 1024} |")
        if peak_one is not None:
            print(f"| patchmaker on the folder, one thread | {peak_one} | "
                  f"{peak_one - peak_empty} | {one_expected // 1024} |")
        if peak_base is not None:
            print(f"| baseline, one deflate call per file, on the folder | {peak_base} | | |")
        print(f"\nFormula, all cores: max(budget {MEMORY_BUDGET >> 20} MiB, largest file "
              f"{largest} B + its packed buffer {packed_capacity(largest)} B) + {cores} workers "
              f"× (256 KiB zlib state + {THREAD_SLACK // 1024} KiB). One thread: the largest "
              f"file + its packed buffer + 256 KiB zlib state.")
        growth = (peak - peak_empty) * 1024
        within = "within" if growth <= all_expected + SLACK else "OVER"
        print(f"\nAll cores, growth / formula: {growth / all_expected:.3f} ({within} it).")
        if peak_one is not None:
            growth_one = (peak_one - peak_empty) * 1024
            within = "within" if growth_one <= one_expected + SLACK else "OVER"
            print(f"One thread, growth / formula: {growth_one / one_expected:.3f} ({within} it).")
    return 0


if __name__ == "__main__":
    sys.exit(main())
