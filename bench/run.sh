#!/usr/bin/env bash
# The benchmark in one command, from anywhere in a clone:
#
#   bash bench/run.sh
#
# Builds the Release tool and the baseline program into build/bench (PATCHMAKER_BENCH=ON),
# generates the working folder under build/bench/work (kept between runs; made again when the
# table, the generator or its settings change), then times with hyperfine, side by side:
#   patchmaker on the folder on every core, the same with PATCHMAKER_THREADS=1, the one-thread
#   floor (one deflate call per file on one reused stream), the one-byte-per-call feeding of
#   zlib, zip -1 -r over the same files, and, in an empty folder, patchmaker against 23,120
#   bare failed opens;
#   in an empty folder, patchmaker --paths with a generated list of 100,000 rows
#   (bench/make_path_list.py) against bare failed opens of the same rows read from the file;
#   patchmaker --check in a generated folder of 10,000 files that no row names
#   (bench/make_check_folder.py), which it lists with the rows each was likely meant for;
#   in a folder crafted against the case-ignoring lookup (bench/make_crafted_folder.py: the
#   links a -> . and A -> .), patchmaker --paths with 1,000 rows of 40 components, each level
#   offering two paths to one folder, against bare failed opens of the same rows.
# Then it measures peak memory with /usr/bin/time -v (packing, and --paths with a generated
# list of 1,000,000 rows, the most a list may hold, in the empty folder) and prints medians,
# CPU times, ratios, targets and an estimate for more cores. Results: build/bench/results/.
# The lists and the check folder are kept under build/bench/lists and build/bench/check.
#
# The commands are timed in rounds, each command a few runs per round, so that a passing load
# on a shared machine spreads over all of them instead of falling on one; the medians are
# taken over the runs of all rounds.
#
# Settings (environment): BENCH_ROUNDS (default 3), BENCH_RUNS (timed runs per packing command
# and round, default 2), BENCH_PROBE_RUNS (per empty-folder command and round, default 40),
# BENCH_LIST_RUNS (per command and round with the 100,000-row list, default 6),
# BENCH_CHECK_RUNS (--check runs per round, default 5), BENCH_SIZE_MB (folder size, default
# 300), BENCH_SEED (generator seed), BENCH_PARTS (what to run, default all of
# "pack rerun empty list folder check checkworst biglist crafted": packing and its memory;
# re-runs of --paths after 1 file, 1% and 10% of the files changed, warm and cold, beside a
# full run (--full); the table in the empty folder; the 100,000-row list; as many rows crafted
# to share one slot of the unkeyed hash table that found repeated rows before
# (make_path_list.py --crafted) beside the ordinary list; the same rows as a folder of empty files, written by
# -a from the folder and from the list file; --check; --check on crafted worst cases beside
# ordinary input of the same size (bench/make_crafted_check.py); the 1,000,000-row list's
# memory; the crafted folder).
# For example, all but the packing and the table, in well under a minute once their inputs
# exist:
#   BENCH_PARTS="list check biglist crafted" bash bench/run.sh
# One more part is never run by default: "fuzz", the long fuzz runs of the patch reader, the path
# list parser and the ignore patterns, BENCH_FUZZ_SECONDS each (default 600; needs clang), of
# which the test command in CI runs 20 seconds each:
#   BENCH_PARTS=fuzz bash bench/run.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/bench
rounds=${BENCH_ROUNDS:-3}
runs=${BENCH_RUNS:-2}
probe_runs=${BENCH_PROBE_RUNS:-40}
list_runs=${BENCH_LIST_RUNS:-6}
check_runs=${BENCH_CHECK_RUNS:-5}
size_mb=${BENCH_SIZE_MB:-300}
seed=${BENCH_SEED:-20240611}
parts=" ${BENCH_PARTS:-pack rerun empty list flood folder check checkworst biglist crafted} "
list_rows=100000
big_list_rows=1000000
check_files=10000
crafted_rows=1000
crafted_depth=40

# Whether BENCH_PARTS names $1.
runs_part() {
    [[ "$parts" == *" $1 "* ]]
}
for part in $parts; do
    case $part in
    pack | rerun | empty | list | flood | folder | check | checkworst | biglist | crafted | fuzz) ;;
    *)
        echo "BENCH_PARTS: unknown part \"$part\"; the parts are" \
            "pack rerun empty list flood folder check checkworst biglist crafted fuzz" >&2
        exit 1
        ;;
    esac
done

missing=()
for tool in cmake ninja g++ python3 hyperfine; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
    packages=$(printf '%s\n' "${missing[@]}" | sed 's/^ninja$/ninja-build/' | tr '\n' ' ')
    echo "missing: ${missing[*]}; install with: sudo apt-get install -y $packages zlib1g-dev libxxhash-dev" >&2
    exit 1
fi

if runs_part fuzz; then
    for target in patch_reader path_list ignore_patterns; do
        echo "== fuzzing $target for ${BENCH_FUZZ_SECONDS:-600} s"
        bash "$root/tools/fuzz_reader.sh" "${BENCH_FUZZ_SECONDS:-600}" "$target"
    done
    [ "$parts" = " fuzz " ] && exit 0
fi

echo "== build (Release, PATCHMAKER_BENCH=ON) in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPATCHMAKER_BENCH=ON \
    -DPATCHMAKER_TESTS=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null
tool=$build/src/driver/patchmaker
baseline=$build/bench/bench_baseline

# Runs a generator ($2...) with --check first, and for real when what it made is out of date.
make_input() {
    local what=$1
    shift
    if "$@" --check; then
        echo "== $what (cached)"
    else
        echo "== generating $what"
        "$@"
    fi
}

work=$build/work
if runs_part pack || runs_part rerun; then
    make_input "the working folder: $work" \
        python3 "$root/bench/make_workdir.py" "$work" --size-mb "$size_mb" --seed "$seed"
fi
list=$build/lists/list100k.txt
big_list=$build/lists/list1m.txt
flood=$build/lists/crafted100k.txt
if runs_part list || runs_part folder || runs_part flood; then
    make_input "the list of $list_rows rows: $list" \
        python3 "$root/bench/make_path_list.py" "$list" --rows "$list_rows" --seed "$seed"
fi
if runs_part flood; then
    make_input "the crafted list of $list_rows rows: $flood" \
        python3 "$root/bench/make_path_list.py" "$flood" --rows "$list_rows" --seed "$seed" \
        --crafted
fi
list_folder=$build/list-folder
if runs_part folder; then
    make_input "a folder with a file at each of the list's rows: $list_folder" \
        python3 "$root/bench/make_list_folder.py" "$list" "$list_folder"
fi
if runs_part biglist; then
    make_input "the list of $big_list_rows rows: $big_list" \
        python3 "$root/bench/make_path_list.py" "$big_list" --rows "$big_list_rows" --seed "$seed"
fi
check=$build/check
if runs_part check; then
    make_input "the folder for --check: $check" \
        python3 "$root/bench/make_check_folder.py" "$check" --files "$check_files" --seed "$seed"
fi
worst=$build/check-worst
if runs_part checkworst; then
    make_input "the crafted cases for --check: $worst" \
        python3 "$root/bench/make_crafted_check.py" "$worst" --seed "$seed"
fi
crafted=$build/crafted
if runs_part crafted; then
    make_input "the crafted folder: $crafted" python3 "$root/bench/make_crafted_folder.py" \
        "$crafted" --rows "$crafted_rows" --depth "$crafted_depth"
fi
tree=$work/tree
empty=$build/empty
out=$build/out
results=$build/results
rm -rf "$empty" "$out" "$results"
mkdir -p "$empty" "$out" "$results"

echo "== machine"
{
    echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
    echo "nproc: $(nproc)"
    echo "kernel: $(uname -r)"
    echo "compiler: $(g++ --version | head -1)"
    echo "hyperfine: $(hyperfine --version)"
    # The tree that was built: "-dirty" when it had changes not yet committed.
    echo "commit: $(git -C "$root" describe --always --dirty 2>/dev/null || echo unknown)"
    echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$results/machine.txt"

# Every packing command starts from a folder holding only the generated files, and writes
# its output afresh: zip would otherwise update an archive left by the previous run.
outputs="$tree/patch000.dat $tree/00000000.tmp"
pack_commands=(
    --prepare "rm -f $outputs" -n "patchmaker, all cores" "$tool"
    --prepare "rm -f $outputs" -n "patchmaker, one thread" "env PATCHMAKER_THREADS=1 $tool"
    --prepare "rm -f $out/single.out" -n "baseline: one deflate call per file"
    "$baseline single $out/single.out"
    --prepare "rm -f $out/bytewise.out" -n "baseline: one byte per deflate call"
    "$baseline bytewise $out/bytewise.out"
)
if command -v zip >/dev/null; then
    pack_commands+=(--prepare "rm -f $out/files.zip $outputs" -n "zip -1 -r"
        "zip -1 -r -q $out/files.zip .")
else
    echo "note: zip is not installed; its row is skipped (apt-get install zip)"
fi

{
    echo "list rows: $list_rows"
    echo "list bytes: $( (runs_part list && stat -c %s "$list") || echo 0)"
    echo "big list rows: $big_list_rows"
    echo "big list bytes: $( (runs_part biglist && stat -c %s "$big_list") || echo 0)"
    echo "check files: $check_files"
    echo "crafted rows: $crafted_rows"
    echo "crafted depth: $crafted_depth"
} >"$results/inputs.txt"

for round in $(seq "$rounds"); do
    if runs_part pack; then
        # The first round warms the page cache; later rounds find it warm.
        warmup=$([ "$round" = 1 ] && echo 1 || echo 0)
        echo "== round $round of $rounds, packing: $(wc -l <"$work/files.txt") files," \
            "$runs runs each"
        (cd "$tree" && hyperfine -N --warmup "$warmup" --runs "$runs" \
            --export-json "$results/pack-$round.json" "${pack_commands[@]}")
        rm -f $outputs
    fi

    if runs_part empty; then
        echo "== round $round of $rounds, empty folder: 23,120 probes, $probe_runs runs each"
        (cd "$empty" && hyperfine -N --warmup 3 --runs "$probe_runs" \
            --export-json "$results/empty-$round.json" \
            -n "patchmaker, empty folder" "$tool" \
            -n "bare failed opens" "$baseline probe")
    fi

    if runs_part list; then
        echo "== round $round of $rounds, empty folder: $list_rows listed rows," \
            "$list_runs runs each"
        (cd "$empty" && hyperfine -N --warmup 2 --runs "$list_runs" \
            --export-json "$results/list-$round.json" \
            -n "patchmaker --paths, empty folder" "$tool --paths $list" \
            -n "bare failed opens of the list" "$baseline probe $list")
    fi

    if runs_part flood; then
        echo "== round $round of $rounds, empty folder: $list_rows crafted rows beside as many" \
            "ordinary ones, $list_runs runs each"
        (cd "$empty" && hyperfine -N --warmup 2 --runs "$list_runs" \
            --export-json "$results/flood-$round.json" \
            -n "patchmaker --paths, crafted rows" "$tool --paths $flood" \
            -n "patchmaker --paths, ordinary rows" "$tool --paths $list")
    fi

    if runs_part folder; then
        echo "== round $round of $rounds, the list of $list_rows rows written by -a from the" \
            "folder and from the list file, $list_runs runs each"
        (cd "$empty" && hyperfine -N --warmup 2 --runs "$list_runs" \
            --export-json "$results/folder-$round.json" \
            -n "patchmaker --paths FOLDER -a" "$tool --paths $list_folder/tree -a" \
            -n "patchmaker --paths LIST -a" "$tool --paths $list -a")
        rm -f "$empty/FileList.txt"
    fi

    if runs_part checkworst; then
        echo "== round $round of $rounds, --check on crafted cases and ordinary ones," \
            "$check_runs runs each"
        # The names go in one argument with their option: hyperfine takes a name given apart
        # that starts with "--" for an option of its own.
        for case in long-names short-names; do
            (cd "$worst/$case/mod" && hyperfine -N --ignore-failure --warmup 1 \
                --runs "$check_runs" --export-json "$results/checkworst-$case-$round.json" \
                "--command-name=--check, 12,000 rows of $case" \
                "$tool --check --paths ../list.txt")
        done
        for case in deep shallow; do
            (cd "$worst/$case/mod" && hyperfine -N --ignore-failure --warmup 1 \
                --runs "$check_runs" --export-json "$results/checkworst-$case-$round.json" \
                "--command-name=--check, four $case files" "$tool --check")
        done
    fi

    if runs_part check; then
        # --check ends with 1 when it finds files left out, as it does here by design.
        echo "== round $round of $rounds, --check on $check_files files, $check_runs runs"
        (cd "$check/tree" && hyperfine -N --ignore-failure --warmup 1 --runs "$check_runs" \
            --export-json "$results/check-$round.json" \
            -n "patchmaker --check" "$tool --check")
    fi

    if runs_part crafted; then
        echo "== round $round of $rounds, crafted folder: $crafted_rows rows of" \
            "$crafted_depth components, $list_runs runs each"
        (cd "$crafted/tree" && hyperfine -N --warmup 1 --runs "$list_runs" \
            --export-json "$results/crafted-$round.json" \
            -n "patchmaker --paths, crafted folder" "$tool --paths $crafted/rows.txt" \
            -n "bare failed opens of the crafted rows" "$baseline probe $crafted/rows.txt")
    fi
done

# Packing's peaks and checks, before the re-runs change files of the folder: the baselines'
# output of the rounds is compared with what patchmaker makes of the same files.
if runs_part pack; then
    echo "== packing: peak memory (/usr/bin/time -v), and a check of what was timed"
    (cd "$tree" && /usr/bin/time -v "$tool" >"$out/transcript.txt" 2>"$results/time_pack.txt" \
        || { cat "$results/time_pack.txt" >&2; exit 1; })
    {
        # The timed programs did the same work: every generated file was added, and one call
        # and one-byte feeding made the same streams, which patchmaker's data region holds
        # byte for byte.
        added=$(sed -n 's/^Succesfully added \([0-9]*\) files$/\1/p' "$out/transcript.txt")
        echo "files added by patchmaker: $added of $(wc -l <"$work/files.txt") generated"
        if cmp -s "$out/single.out" "$out/bytewise.out"; then
            echo "one-byte feeding and one deflate call give identical output: yes"
        else
            echo "one-byte feeding and one deflate call give identical output: NO"
        fi
        cp "$tree/patch000.dat" "$out/all-cores.dat"
        (cd "$tree" && PATCHMAKER_THREADS=1 "$tool" >/dev/null)
        if cmp -s "$tree/patch000.dat" "$out/all-cores.dat"; then
            echo "patchmaker on every core and on one thread give identical patch files: yes"
        else
            echo "patchmaker on every core and on one thread give identical patch files: NO"
        fi
        single_size=$(stat -c %s "$out/single.out")
        if cmp -s -n "$single_size" "$tree/patch000.dat" "$out/single.out"; then
            echo "patchmaker's data region equals the baseline's output: yes"
        else
            echo "patchmaker's data region equals the baseline's output: NO"
        fi
    } | tee -a "$results/checks.txt"
    rm -f $outputs
    (cd "$tree" && PATCHMAKER_THREADS=1 /usr/bin/time -v "$tool" >/dev/null \
        2>"$results/time_pack_one.txt")
    rm -f $outputs
    (cd "$tree" && /usr/bin/time -v "$baseline" single "$out/single.out" >/dev/null \
        2>"$results/time_baseline.txt")
    rm -f "$out"/*.out "$out"/*.zip "$out"/*.dat
fi

if runs_part rerun; then
    # Re-runs of the newer forms copy the entries of unchanged files from the last patch. Each
    # timed re-run follows a change of the same files (bench/modify_files.py), made by
    # hyperfine's --prepare, and leaves the record the next one starts from; the full runs are
    # timed apart, as --full leaves no record.
    table=$build/lists/table.txt
    mkdir -p "$(dirname "$table")"
    (cd "$empty" && "$tool" -a >/dev/null && mv FileList.txt "$table")
    export XDG_CACHE_HOME=$build/cache
    rm -rf "$XDG_CACHE_HOME"
    rm -f $outputs
    rerun_runs=${BENCH_RERUN_RUNS:-5}
    echo "== full runs of --paths on every core, $rerun_runs runs"
    (cd "$tree" && hyperfine -N --warmup 1 --runs "$rerun_runs" \
        --export-json "$results/rerun-full.json" \
        -n "full run (--full)" "$tool --paths $table --full")
    (cd "$tree" && "$tool" --paths "$table" >/dev/null) # the record the re-runs start from
    file_count=$(wc -l <"$work/files.txt")
    for changed in 1 $((file_count / 100)) $((file_count / 10)); do
        for cache in warm cold; do
            evict=""
            [ "$cache" = cold ] && evict="--evict"
            echo "== re-runs after $changed changed files, $cache cache, $rerun_runs runs"
            (cd "$tree" && hyperfine -N --runs "$rerun_runs" \
                --prepare "python3 $root/bench/modify_files.py $tree --count $changed $evict" \
                --export-json "$results/rerun-$changed-$cache.json" \
                -n "re-run, $changed changed, $cache" "$tool --paths $table")
        done
    done
    # The same bytes as a full run of the folder as it is now.
    cp "$tree/patch000.dat" "$out/rerun.dat"
    (cd "$tree" && "$tool" --paths "$table" --full >/dev/null)
    if cmp -s "$tree/patch000.dat" "$out/rerun.dat"; then
        echo "the last re-run's patch file equals a full run's: yes"
    else
        echo "the last re-run's patch file equals a full run's: NO"
    fi | tee -a "$results/checks.txt"
    (cd "$tree" && "$tool" --paths "$table" >/dev/null)
    record=$(ls "$XDG_CACHE_HOME"/patchmaker/*.record)
    echo "record: $(stat -c %s "$record") bytes for $file_count files" |
        tee -a "$results/checks.txt"
    # --full leaves the record as it was, which then no longer describes the patch file: a run
    # writes a record again before the re-run, which would otherwise be a full run.
    (cd "$tree" && /usr/bin/time -v "$tool" --paths "$table" --full >/dev/null \
        2>"$results/time_rerun_full.txt")
    (cd "$tree" && "$tool" --paths "$table" >/dev/null)
    python3 "$root/bench/modify_files.py" "$tree" --count 1
    (cd "$tree" && /usr/bin/time -v "$tool" --paths "$table" >/dev/null \
        2>"$results/time_rerun_one.txt")
    for what in full one; do
        echo "peak of a ${what/one/re-run after one change}" \
            "$(sed -n 's/.*Maximum resident set size (kbytes): //p' \
                "$results/time_rerun_$what.txt") KiB" | tee -a "$results/checks.txt"
    done
    python3 - "$results" <<'PYTHON' | tee "$results/rerun.md"
import json, os, sys
results = sys.argv[1]
def load(name):
    with open(os.path.join(results, name)) as f:
        r = json.load(f)["results"][0]
    times = sorted(r["times"])
    return times[len(times) // 2], r["user"] + r["system"]
full_wall, full_cpu = load("rerun-full.json")
print("| re-run after | cache | wall | x full | CPU | x full |")
print("|---|---|---:|---:|---:|---:|")
print(f"| (full run) | warm | {full_wall:.2f} s | 1.00 | {full_cpu:.2f} s | 1.00 |")
for name in sorted(n for n in os.listdir(results) if n.startswith("rerun-") and n != "rerun-full.json"):
    changed, cache = name[len("rerun-"):-len(".json")].split("-")
    wall, cpu = load(name)
    print(f"| {changed} changed | {cache} | {wall:.3f} s | {wall / full_wall:.3f} | "
          f"{cpu:.3f} s | {cpu / full_cpu:.3f} |")
PYTHON
    unset XDG_CACHE_HOME
    rm -f $outputs
fi

echo "== peak memory (/usr/bin/time -v), and a check of what was timed"
# The program itself, with the built-in table and nothing found: what every other peak is
# measured above.
(cd "$empty" && /usr/bin/time -v "$tool" >/dev/null 2>"$results/time_empty.txt")

# Runs patchmaker in the empty folder with list $1 under /usr/bin/time -v into $results/$2,
# and tells whether it ran as timed: it found no file and ended with 0.
time_empty_list() {
    local status=0
    (cd "$empty" && /usr/bin/time -v "$tool" --paths "$1" >"$out/$2.transcript" \
        2>"$results/$2") || status=$?
    if [ "$status" = 0 ] && grep -q "^No files found" "$out/$2.transcript"; then
        echo "patchmaker --paths with $(wc -l <"$1") rows in the empty folder found none: yes"
    else
        echo "patchmaker --paths with $(wc -l <"$1") rows in the empty folder found none: NO"
    fi
}

{
    if runs_part list; then
        time_empty_list "$list" time_list.txt
        echo "bare probe of the list: $(cd "$empty" && "$baseline" probe "$list")"
    fi
    if runs_part folder; then
        for source in "$list_folder/tree" "$list"; do
            (cd "$empty" && /usr/bin/time -v "$tool" --paths "$source" -a >/dev/null \
                2>"$results/time_folder.txt")
            echo "patchmaker --paths $(basename "$source") -a: peak" \
                "$(sed -n 's/.*Maximum resident set size (kbytes): //p' \
                    "$results/time_folder.txt") KiB"
        done
        if (cd "$empty" && "$tool" --paths "$list_folder/tree" -a >/dev/null &&
            LC_ALL=C sort <FileList.txt | cmp -s - <(tr -d '\r' <"$list" | LC_ALL=C sort |
                sed 's/$/\r/')); then
            echo "the list written from the folder holds the list's rows: yes"
        else
            echo "the list written from the folder holds the list's rows: NO"
        fi
        rm -f "$empty/FileList.txt"
    fi
    if runs_part checkworst; then
        for case in long-names short-names; do
            (cd "$worst/$case/mod" && { /usr/bin/time -v "$tool" --check --paths ../list.txt \
                >/dev/null 2>"$results/time_checkworst.txt" || true; })
            echo "--check, 12,000 rows of $case: peak" \
                "$(sed -n 's/.*Maximum resident set size (kbytes): //p' \
                    "$results/time_checkworst.txt") KiB"
        done
    fi
    if runs_part biglist; then
        time_empty_list "$big_list" time_big_list.txt
        (cd "$empty" && /usr/bin/time -v "$baseline" probe "$big_list" >/dev/null \
            2>"$results/time_big_list_bare.txt")
    fi
    if runs_part check; then
        status=0
        (cd "$check/tree" && /usr/bin/time -v "$tool" --check >"$out/check.transcript" \
            2>"$results/time_check.txt") || status=$?
        echo "patchmaker --check ended with $status (1: files left out) and said:" \
            "$(tail -1 "$out/check.transcript")"
    fi
    if runs_part crafted; then
        status=0
        (cd "$crafted/tree" && "$tool" --paths "$crafted/rows.txt" >"$out/crafted.transcript") ||
            status=$?
        echo "patchmaker --paths in the crafted folder ended with $status (0: ran as timed) and" \
            "said: $(tail -1 "$out/crafted.transcript")"
    fi
} | tee -a "$results/checks.txt"
rm -f "$out"/*.transcript
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$results/machine.txt"

python3 "$root/bench/summarize.py" "$results" "$work/files.txt" "$(nproc)" |
    tee "$results/summary.md"
