#!/usr/bin/env python3
"""Prints the benchmark's table of medians, its ratios against their targets, peak memory
against its formula, and an estimate for more cores, as Markdown. bench/run.sh calls it; by
hand:

    python3 bench/summarize.py build/bench/results build/bench/work/files.txt "$(nproc)"

A part that bench/run.sh skipped (BENCH_PARTS) has no results, and its sections are left out.
With a base commit (BENCH_BASE), every command timed beside its twin "... (base)" is compared
with it at the end: wall time, CPU time, system time and, where measured, peak memory.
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
LIST_TARGET = 1.5         # patchmaker --paths in an empty folder / bare failed opens of the rows
CHECK_TARGET = 1.0        # patchmaker --check on the generated folder, seconds
LIST_ROW_COST = 28        # bytes a row that loading a list takes beside the file's own bytes
                          # (src/catalogue/path_list.h)
MEMORY_BUDGET = 64 << 20  # raw and packed bytes in flight at once (src/driver/work_queue.h)
ZLIB_STATE = 256 * 1024   # deflate's window and hash tables at the default settings
THREAD_SLACK = 192 * 1024  # per worker: zlib's small allocations, the stack it touches
SLACK = 64 * 1024         # the allocator's rounding

ALL = "patchmaker, all cores"
ONE = "patchmaker, one thread"
FLOOR = "baseline: one deflate call per file"
BYTEWISE = "baseline: one byte per deflate call"
LISTED = "patchmaker --paths, empty folder"
LISTED_BARE = "bare failed opens of the list"
CHECK = "patchmaker --check"
FLOODED = "patchmaker --paths, crafted rows"
ORDINARY = "patchmaker --paths, ordinary rows"
FLOOD_TARGET = 1.5        # crafted rows / as many ordinary ones: no worse than linear
IGNORE_CRAFTED = "patchmaker --check, crafted .patchignore"
IGNORE_SEARCHED = "patchmaker --check, crafted .patchignore, runs sought inside names"
IGNORE_ORDINARY = "patchmaker --check, ordinary .patchignore"
IGNORE_TARGET = 2.0       # --check, crafted .patchignore / an ordinary one of as many bytes
CRAFTED = "patchmaker --paths, crafted folder"
CRAFTED_BARE = "bare failed opens of the crafted rows"
BASE = " (base)"          # the name of a command's twin run by the base commit's tool
# The /usr/bin/time -v files of the commands whose peak memory bench/run.sh measures; the
# base's end in "_base".
PEAK_FILES = {ALL: "time_pack", ONE: "time_pack_one", "full run (--full)": "time_rerun_full",
              "re-run, 1 changed, warm": "time_rerun_one"}
# The parts in the order of the comparison with the base, as bench/run.sh names their files.
BASE_PARTS = ["pack", "rerun", "empty", "list", "flood", "folder", "check", "checkworst",
              "crafted"]


def load(results_dir, prefix):
    """Merges the runs of every round's hyperfine export into one result per command."""
    merged = {}
    cpu = {}
    system = {}
    names = sorted(n for n in os.listdir(results_dir)
                   if n.startswith(prefix + "-") and n.endswith(".json"))
    for name in names:
        with open(os.path.join(results_dir, name)) as f:
            for result in json.load(f)["results"]:
                merged.setdefault(result["command"], []).extend(result["times"])
                cpu.setdefault(result["command"], []).append(result["user"] + result["system"])
                system.setdefault(result["command"], []).append(result["system"])
    return {command: {"command": command, "times": times,
                      "median": statistics.median(times), "mean": statistics.mean(times),
                      "stddev": statistics.stdev(times) if len(times) > 1 else 0.0,
                      "min": min(times), "cpu": statistics.mean(cpu[command]),
                      "system": statistics.mean(system[command])}
            for command, times in merged.items()}


def packed_capacity(size):
    return min((size + size // 10 + 267) & ~0xFF, 0xFFFFFF00)


def peak_kib(path):
    with open(path) as f:
        match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read())
    return int(match.group(1)) if match else None


def run_times(path):
    """(wall, user + sys) seconds of the run that /usr/bin/time -v measured into `path`."""
    with open(path) as f:
        text = f.read()
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): ([\d:.]+)", text)
    user = re.search(r"User time \(seconds\): ([\d.]+)", text)
    system = re.search(r"System time \(seconds\): ([\d.]+)", text)
    seconds = 0.0
    for field in wall.group(1).split(":"):
        seconds = seconds * 60 + float(field)
    return seconds, float(user.group(1)) + float(system.group(1))


def read_inputs(results_dir):
    """What run.sh generated: {"list rows": 100000, ...}, from inputs.txt."""
    inputs = {}
    with open(os.path.join(results_dir, "inputs.txt")) as f:
        for line in f:
            name, value = line.rsplit(":", 1)
            inputs[name.strip()] = int(value)
    return inputs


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


def print_flood(flood, inputs):
    if not flood:
        return
    print(f"### --paths with {inputs.get('list rows', 0):,} rows crafted to share one slot of "
          "the old unkeyed hash table, beside as many ordinary rows, empty folder\n")
    print("| command | median (ms) | mean ± σ (ms) | min (ms) | CPU (ms) | runs "
          "| × ordinary |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for result in flood.values():
        print(row(result, flood[ORDINARY]["median"], 0, 1000))
    ratio = flood[FLOODED]["median"] / flood[ORDINARY]["median"]
    print(f"\nCrafted / ordinary: {ratio:.2f} against a target of at most {FLOOD_TARGET}: "
          f"{verdict(ratio, FLOOD_TARGET)} it.\n")


def print_ignore(ignore):
    if not ignore:
        return
    print("### --check against crafted .patchignore files beside an ordinary one of as many "
          "bytes of patterns, the same folder\n")
    print("| command | median (ms) | mean ± σ (ms) | min (ms) | CPU (ms) | runs "
          "| × ordinary |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for result in ignore.values():
        print(row(result, ignore[IGNORE_ORDINARY]["median"], 0, 1000))
    ratio = ignore[IGNORE_CRAFTED]["median"] / ignore[IGNORE_ORDINARY]["median"]
    print(f"\nCrafted / ordinary: {ratio:.2f} against a target of at most {IGNORE_TARGET}: "
          f"{verdict(ratio, IGNORE_TARGET)} it.")
    if IGNORE_SEARCHED in ignore:
        ratio = ignore[IGNORE_SEARCHED]["median"] / ignore[IGNORE_ORDINARY]["median"]
        print(f"Runs sought inside names / ordinary: {ratio:.2f} (bounded by the patterns' "
              "bytes, not by a target).")
    print()


def print_timings(pack, empty, listed, check, crafted, inputs, input_size, file_count, cores):
    if pack:
        floor = pack[FLOOR]["median"]
        print(f"### Packing {file_count} files, {input_size / 1e6:.1f} MB, on {cores} cores\n")
        print("| command | median (s) | mean ± σ (s) | min (s) | CPU, user + sys (s) | runs "
              "| × floor | MB/s |")
        print("|---|---:|---:|---:|---:|---:|---:|---:|")
        for result in pack.values():
            print(row(result, floor, input_size, 1))
        print()
    for title, results, bare in [
            ("Empty folder, 23,120 probes", empty, "bare failed opens"),
            (f"Empty folder, --paths with {inputs.get('list rows', 0):,} rows "
             f"({inputs.get('list bytes', 0) / 1e6:.1f} MB)", listed, LISTED_BARE),
            (f"Crafted folder (a -> . and A -> .), --paths with "
             f"{inputs.get('crafted rows', 0):,} rows of {inputs.get('crafted depth', 0)} "
             f"components", crafted, CRAFTED_BARE)]:
        if not results:
            continue
        print(f"### {title}\n")
        print("| command | median (ms) | mean ± σ (ms) | min (ms) | CPU (ms) | runs "
              "| × bare opens |")
        print("|---|---:|---:|---:|---:|---:|---:|")
        for result in results.values():
            print(row(result, results[bare]["median"], 0, 1000))
        print()
    if check:
        result = check[CHECK]
        print(f"### --check on {inputs.get('check files', 0):,} files that no row names\n")
        print("| command | median (s) | mean ± σ (s) | min (s) | CPU, user + sys (s) | runs "
              "| × target |")
        print("|---|---:|---:|---:|---:|---:|---:|")
        print(row(result, CHECK_TARGET, 0, 1))
        print(f"\nMedian {result['median']:.3f} s against a target of {CHECK_TARGET:.1f} s: "
              f"{verdict(result['median'], CHECK_TARGET)} it.\n")


def print_ratios(pack, empty, listed, crafted):
    lines = []
    if pack:
        lines += [
            ("all cores / one-thread floor, wall", pack[ALL], pack[FLOOR], ALL_CORES_TARGET),
            ("one thread / one-thread floor, wall", pack[ONE], pack[FLOOR], ONE_THREAD_TARGET),
            ("one byte per call / one thread", pack[BYTEWISE], pack[ONE], None),
            ("zip -1 -r / one thread", pack.get("zip -1 -r"), pack[ONE], None),
        ]
    if empty:
        lines.append(("empty-folder patchmaker / bare failed opens",
                      empty["patchmaker, empty folder"], empty["bare failed opens"],
                      EMPTY_TARGET))
    if listed:
        lines.append(("empty-folder patchmaker --paths / bare failed opens of the list",
                      listed[LISTED], listed[LISTED_BARE], LIST_TARGET))
    if crafted:
        lines.append(("crafted-folder patchmaker --paths / bare failed opens of the rows",
                      crafted[CRAFTED], crafted[CRAFTED_BARE], None))
    if not lines:
        return
    print("### Ratios\n")
    print("Medians are the figures; the ratio of the fastest runs is shown beside them because "
          "it is the least disturbed by other load on the machine.\n")
    print("| ratio | of medians | of fastest runs | target |")
    print("|---|---:|---:|---|")
    for name, top, bottom, target in lines:
        if top is None:
            continue
        of_medians = top["median"] / bottom["median"]
        of_mins = top["min"] / bottom["min"]
        goal = f"≤ {target} ({verdict(of_medians, target)})" if target else ""
        print(f"| {name} | {of_medians:.3f} | {of_mins:.3f} | {goal} |")
    if pack:
        cpu_ratio = pack[ALL]["cpu"] / pack[ONE]["cpu"]
        print(f"| all cores / one thread, CPU time (user + sys, mean) | {cpu_ratio:.3f} | "
              f"| ≤ {CPU_TARGET} ({verdict(cpu_ratio, CPU_TARGET)}) |")
    if listed:
        cpu_ratio = listed[LISTED]["cpu"] / listed[LISTED_BARE]["cpu"]
        print(f"| --paths / bare failed opens of the list, CPU time (user + sys, mean) "
              f"| {cpu_ratio:.3f} | | |")
    print()


def print_amdahl(pack, cores):
    share = amdahl(pack[ONE]["median"], pack[ALL]["median"], cores)
    if share is None:
        return
    print(f"### Estimate for more cores (Amdahl)\n")
    print(f"From the medians on one thread and on {cores}: parallel share "
          f"p = {share:.3f}, serial share {1 - share:.3f}.\n")
    print("| cores | estimated wall time (s) | × one thread |")
    print("|---:|---:|---:|")
    for n in (4, 8, 16):
        estimate = pack[ONE]["median"] * ((1 - share) + share / n)
        print(f"| {n} | {estimate:.2f} | {estimate / pack[ONE]['median']:.2f} |")
    print()


def print_pack_memory(results_dir, peak_empty, largest, cores):
    peak = peak_kib(os.path.join(results_dir, "time_pack.txt"))
    peak_one = peak_kib(os.path.join(results_dir, "time_pack_one.txt"))
    peak_base = peak_kib(os.path.join(results_dir, "time_baseline.txt"))
    largest_need = largest + packed_capacity(largest)
    one_expected = largest_need + ZLIB_STATE
    all_expected = max(MEMORY_BUDGET, largest_need) + cores * (ZLIB_STATE + THREAD_SLACK)
    print("### Peak memory (maximum resident set size)\n")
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
    print()


def print_list_memory(results_dir, peak_empty, inputs):
    """Peak memory of the runs with a list file, against what loading a list may take."""
    lists = [("time_list.txt", inputs["list rows"], inputs["list bytes"]),
             ("time_big_list.txt", inputs["big list rows"], inputs["big list bytes"])]
    lists = [(os.path.join(results_dir, name), rows, size) for name, rows, size in lists
             if os.path.exists(os.path.join(results_dir, name))]
    check_path = os.path.join(results_dir, "time_check.txt")
    bare_path = os.path.join(results_dir, "time_big_list_bare.txt")
    if not lists and not os.path.exists(check_path):
        return
    print("### Peak memory with a list file, and of --check (maximum resident set size)\n")
    print("| measure | KiB | above the empty run (KiB) | bound (KiB) |")
    print("|---|---:|---:|---:|")
    print(f"| patchmaker in the empty folder (the program itself) | {peak_empty} | | |")
    verdicts = []
    for path, rows, size in lists:
        peak = peak_kib(path)
        bound = size + LIST_ROW_COST * rows
        growth = (peak - peak_empty) * 1024
        print(f"| patchmaker --paths, {rows:,} rows ({size / 1e6:.1f} MB), empty folder "
              f"| {peak} | {peak - peak_empty} | {bound // 1024} |")
        within = "within" if growth <= bound + SLACK else "OVER"
        verdicts.append(f"{rows:,} rows, growth / bound: {growth / bound:.3f} ({within} it).")
    if os.path.exists(bare_path):
        print(f"| bare failed opens of the {inputs['big list rows']:,} rows (the file and the "
              f"row pointers) | {peak_kib(bare_path)} | | |")
    if os.path.exists(check_path):
        peak = peak_kib(check_path)
        print(f"| patchmaker --check on {inputs['check files']:,} files | {peak} "
              f"| {peak - peak_empty} | |")
    if lists:
        print(f"\nBound: the list file's size + {LIST_ROW_COST} B a row (the row pointers and "
              "the hash table of the rows, as src/catalogue/path_list.h says).")
        print("\n" + "\n".join(verdicts))
    big = os.path.join(results_dir, "time_big_list.txt")
    if os.path.exists(big) and os.path.exists(bare_path):
        wall, cpu = run_times(big)
        bare_wall, bare_cpu = run_times(bare_path)
        print(f"\nThat one run with {inputs['big list rows']:,} rows took {wall:.2f} s "
              f"(CPU {cpu:.2f} s); the bare failed opens of the same rows {bare_wall:.2f} s "
              f"(CPU {bare_cpu:.2f} s).")
    print()


def read_base(results_dir):
    """The lines bench/run.sh wrote about the base ("base: NAME (COMMIT)", then a note for each
    part the base could not run), or None when there was no base."""
    path = os.path.join(results_dir, "base.txt")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return [line.rstrip("\n") for line in f if line.strip()]


def pair(value, base_value, unit=""):
    """The cells "value / base" and "× base" of one measure."""
    ratio = f"{value / base_value:.2f}" if base_value else ""
    return f"{value:.3g} / {base_value:.3g}{unit}", ratio


def print_base(results_dir):
    """Each command timed beside the base's twin, against it: this tree / the base."""
    lines = read_base(results_dir)
    if lines is None:
        return
    print(f"### Against the {lines[0]}\n")
    print("Both tools were timed alternately in the same hyperfine invocation of each round. "
          "Each cell holds this tree's figure / the base's, and the ratio this tree / the base "
          "follows it: below 1 is faster or smaller. Wall: median; CPU and system: mean.\n")
    print("| command | wall (s) | × base | CPU, user + sys (s) | × base | system (s) | × base "
          "| peak (KiB) | × base |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    has_peaks = False
    for part in BASE_PARTS:
        results = load(results_dir, part)
        for command, result in results.items():
            base = results.get(command + BASE)
            if command.endswith(BASE) or base is None:
                continue
            cells = [command]
            cells += pair(result["median"], base["median"])
            cells += pair(result["cpu"], base["cpu"])
            cells += pair(result["system"], base["system"])
            peak_file = PEAK_FILES.get(command)
            peaks = None
            if peak_file and os.path.exists(os.path.join(results_dir, peak_file + "_base.txt")):
                peaks = (peak_kib(os.path.join(results_dir, peak_file + ".txt")),
                         peak_kib(os.path.join(results_dir, peak_file + "_base.txt")))
            if peaks and None not in peaks:
                cells += [f"{peaks[0]} / {peaks[1]}", f"{peaks[0] / peaks[1]:.2f}"]
                has_peaks = True
            else:
                cells += ["", ""]
            print("| " + " | ".join(cells) + " |")
    if has_peaks:
        print("\nPeaks are of one run of each tool under /usr/bin/time -v; the re-run's is after "
              "one change, warm.")
    for note in lines[1:]:
        print(f"\n{note[0].upper()}{note[1:]}")
    print()


def main():
    results_dir, files_txt = sys.argv[1], sys.argv[2]
    cores = int(sys.argv[3]) if len(sys.argv) > 3 else os.cpu_count()
    pack = load(results_dir, "pack")
    empty = load(results_dir, "empty")
    listed = load(results_dir, "list")
    check = load(results_dir, "check")
    crafted = load(results_dir, "crafted")
    flood = load(results_dir, "flood")
    ignore = load(results_dir, "ignore")
    inputs = read_inputs(results_dir)
    sizes = []
    if pack:
        sizes = [int(line.split("\t")[1]) for line in open(files_txt) if line.strip()]

    print_timings(pack, empty, listed, check, crafted, inputs, sum(sizes), len(sizes), cores)
    print_flood(flood, inputs)
    print_ignore(ignore)
    print_ratios(pack, empty, listed, crafted)
    if pack:
        print_amdahl(pack, cores)
    peak_empty = peak_kib(os.path.join(results_dir, "time_empty.txt"))
    if os.path.exists(os.path.join(results_dir, "time_pack.txt")):
        print_pack_memory(results_dir, peak_empty, max(sizes), cores)
    print_list_memory(results_dir, peak_empty, inputs)
    print_base(results_dir)
    # Watch mode's measures (bench/watch.py) are written as they are shown.
    watch = os.path.join(results_dir, "watch.md")
    if os.path.exists(watch):
        print(open(watch).read())
    return 0


if __name__ == "__main__":
    sys.exit(main())
