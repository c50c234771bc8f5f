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
#   patchmaker --check on 1,000 files in folders 10 deep against crafted .patchignore files
#   and an ordinary one of as many bytes (bench/make_crafted_ignore.py);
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
# BENCH_CHECK_RUNS (--check runs per round, default 5; the .patchignore cases too),
# BENCH_IGNORE_FILES (files of those cases, default 1000), BENCH_SIZE_MB (folder size, default
# 300), BENCH_SEED (generator seed), BENCH_PARTS (what to run, default all of
# "pack rerun empty list folder check checkworst ignore biglist crafted": packing and its memory;
# re-runs of --paths after 1 file, 1% and 10% of the files changed, warm and cold, beside a
# full run (--full); the table in the empty folder; the 100,000-row list; as many rows crafted
# to share one slot of the unkeyed hash table that found repeated rows before
# (make_path_list.py --crafted) beside the ordinary list; the same rows as a folder of empty files, written by
# -a from the folder and from the list file; --check; --check on crafted worst cases beside
# ordinary input of the same size (bench/make_crafted_check.py); --check against crafted
# .patchignore files beside an ordinary one of the same size; the 1,000,000-row list's
# memory; the crafted folder).
# For example, all but the packing and the table, in well under a minute once their inputs
# exist:
#   BENCH_PARTS="list check biglist crafted" bash bench/run.sh
#
# Against another commit: BENCH_BASE=<commit> (anything git names: 434a6af, HEAD~1, a tag) also
# builds that commit's tool, Release, from its files (git archive) into build/bench-base, kept and
# reused while the commit is the same, and times it beside this tree's in every part it runs: each
# timed patchmaker command gets a twin named "... (base)" in the same hyperfine invocation of each
# round (the base first in even rounds, and in every other measure of the re-runs), so a passing
# load falls on both alike. The base re-runs in a copy of the folder with a cache of its own. A
# part whose command the base ends with another status than this tree's tool (an option it lacks)
# is timed without the base, with a note. Peak memory of packing and of re-runs is measured for
# both, and the summary ends with this tree's figures against the base's: wall (median), CPU (user
# + sys), system time and peak memory. For example:
#   BENCH_BASE=434a6af BENCH_PARTS="pack rerun" bash bench/run.sh
#
# Another part is not run by default either, for its minutes: "watch" (bench/watch.py), watch
# mode in the working folder: from a saved edit to the build line (--settle 0) beside --paths
# re-runs after the same edits, BENCH_WATCH_EDITS of each (default 20); CPU while idle over
# BENCH_WATCH_IDLE seconds (default 10) with the native watcher and with the stat pass; and
# BENCH_WATCH_BUILDS builds (default 1000) with resident memory and open handles after the 10th
# and the last. For example, on a small folder:
#   BENCH_SIZE_MB=20 BENCH_PARTS=watch bash bench/run.sh
#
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
parts=" ${BENCH_PARTS:-pack rerun empty list flood folder check checkworst ignore biglist crafted} "
list_rows=100000
big_list_rows=1000000
check_files=10000
crafted_rows=1000
crafted_depth=40
base=${BENCH_BASE:-}
base_root=$root/build/bench-base  # the base's files (src) and its build (build)
base_tool=""                      # the base's patchmaker; empty without a base
base_tree=$build/rerun-base/tree  # the base's copy of the folder, for its re-runs
base_cache=$build/cache-base      # the base's cache folder, for its re-runs' records
base_skipped=" "                  # the parts the base cannot run, between spaces
round=1                           # the round being timed; the base goes first in even ones

# Whether BENCH_PARTS names $1.
runs_part() {
    [[ "$parts" == *" $1 "* ]]
}

# Whether the base is timed in part $1: there is a base, and it can run the part's command.
base_runs() {
    [ -n "$base_tool" ] && [[ "$base_skipped" != *" $1 "* ]]
}
for part in $parts; do
    case $part in
    pack | rerun | empty | list | flood | folder | check | checkworst | ignore | biglist | crafted | \
        watch | fuzz) ;;
    *)
        echo "BENCH_PARTS: unknown part \"$part\"; the parts are" \
            "pack rerun empty list flood folder check checkworst ignore biglist crafted watch" \
            "fuzz" >&2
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

# Builds the tool of commit $1 (Release, the same compiler) into $base_root/build from that
# commit's files, copied to $base_root/src, and sets base_tool. Both are kept and reused while
# the commit is the same, so only the first run against a commit pays for its build.
build_base() {
    local commit
    if ! commit=$(git -C "$root" rev-parse --verify --quiet "$1^{commit}"); then
        echo "BENCH_BASE: \"$1\" names no commit" >&2
        exit 1
    fi
    if [ "$(cat "$base_root/commit" 2>/dev/null)" != "$commit" ]; then
        echo "== copying the base, $1 ($commit), to $base_root/src"
        rm -rf "$base_root"
        mkdir -p "$base_root/src"
        git -C "$root" archive --format=tar "$commit" | tar -x -C "$base_root/src"
        echo "$commit" >"$base_root/commit"
    fi
    echo "== build of the base, $1 (Release), in $base_root/build"
    cmake -S "$base_root/src" -B "$base_root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DPATCHMAKER_BENCH=OFF -DPATCHMAKER_TESTS=OFF >/dev/null
    cmake --build "$base_root/build" -j2 --target patchmaker >/dev/null
    base_tool=$base_root/build/src/driver/patchmaker
}
if [ -n "$base" ]; then
    build_base "$base"
fi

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
if runs_part pack || runs_part rerun || runs_part watch; then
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
ignore=$build/ignore
ignore_files=${BENCH_IGNORE_FILES:-1000}
if runs_part ignore; then
    make_input "the .patchignore cases for --check: $ignore" \
        python3 "$root/bench/make_crafted_ignore.py" "$ignore" --files "$ignore_files"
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
if [ -n "$base_tool" ]; then
    # The summary names the base from this line; the notes of the parts it skips follow.
    echo "base: $base ($(cat "$base_root/commit"))" | tee "$results/base.txt"
fi

# Every packing command starts from a folder holding only the generated files, and writes
# its output afresh: zip would otherwise update an archive left by the previous run.
outputs="$tree/patch000.dat $tree/00000000.tmp"
has_zip=yes
if ! command -v zip >/dev/null; then
    has_zip=""
    echo "note: zip is not installed; its row is skipped (apt-get install zip)"
fi

# The list of every row of the built-in table, for the re-runs' --paths.
table=$build/lists/table.txt
if runs_part rerun || runs_part watch; then
    mkdir -p "$(dirname "$table")"
    (cd "$empty" && "$tool" -a >/dev/null && mv FileList.txt "$table")
fi

# Whether the base ends the command line $3 (the tool's arguments) in folder $2 with the status
# this tree's tool ends it with. If not (it lacks an option, or reads the argument otherwise),
# part $1 is timed without the base, with a note. What the trial runs wrote there is removed.
probe_base() {
    local part=$1 folder=$2 status=0 base_status=0
    local -a arguments
    read -ra arguments <<<"$3"
    (cd "$folder" && "$tool" "${arguments[@]}" >/dev/null 2>&1) || status=$?
    (cd "$folder" && "$base_tool" "${arguments[@]}" >/dev/null 2>&1) || base_status=$?
    rm -f "$folder/patch000.dat" "$folder/00000000.tmp" "$folder/FileList.txt"
    if [ "$status" != "$base_status" ]; then
        base_skipped+="$part "
        echo "note: the base ends \"patchmaker $3\" with $base_status, this tree's tool with" \
            "$status: part $part is timed without the base" | tee -a "$results/base.txt"
    fi
}

# Trial runs, once, of each part's command line of the newer forms: the command lines with no
# argument (pack, empty) are the same in every commit. The re-runs' is tried in the empty
# folder, where it costs nothing.
if [ -n "$base_tool" ]; then
    echo "== trial runs of the base"
    if runs_part rerun; then probe_base rerun "$empty" "--paths $table --full"; fi
    if runs_part list; then probe_base list "$empty" "--paths $list"; fi
    if runs_part flood; then probe_base flood "$empty" "--paths $flood"; fi
    if runs_part folder; then probe_base folder "$empty" "--paths $list_folder/tree -a"; fi
    if runs_part check; then probe_base check "$check/tree" "--check"; fi
    if runs_part checkworst; then
        for case in long-names short-names; do
            probe_base checkworst "$worst/$case/mod" "--check --paths ../list.txt"
        done
        for case in deep shallow; do
            probe_base checkworst "$worst/$case/mod" "--check"
        done
    fi
    if runs_part crafted; then probe_base crafted "$crafted/tree" "--paths $crafted/rows.txt"; fi
fi

# The command line of template $2 for tool $1 (head: this tree's; base: the base's): @tool@
# becomes that tool, @tree@ the folder it packs in, @cache@ its cache folder.
fill() {
    local text=$2
    if [ "$1" = head ]; then
        text=${text//@tool@/$tool}
        text=${text//@tree@/$tree}
        text=${text//@cache@/$build/cache}
    else
        text=${text//@tool@/$base_tool}
        text=${text//@tree@/$base_tree}
        text=${text//@cache@/$base_cache}
    fi
    printf '%s' "$text"
}

# Adds to the hyperfine arguments in the array named $1 the command of template $4 (see fill)
# named $3, with --prepare template $5 when given; and when the base is timed in part $2, its
# twin named "$3 (base)". In even rounds the base goes first, so that neither tool always runs
# in the other's wake.
twin() {
    local -n into=$1
    local part=$2 name=$3 template=$4 prepare=${5:-} which
    local -a order=(head)
    if base_runs "$part"; then
        order=(head base)
        if [ $((round % 2)) = 0 ]; then order=(base head); fi
    fi
    # The names go in one argument with their option: hyperfine takes a name given apart
    # that starts with "--" (--check, ...) for an option of its own.
    for which in "${order[@]}"; do
        if [ -n "$prepare" ]; then
            into+=("--prepare=$(fill "$which" "$prepare")")
        fi
        if [ "$which" = head ]; then
            into+=("--command-name=$name" "$(fill head "$template")")
        else
            into+=("--command-name=$name (base)" "$(fill base "$template")")
        fi
    done
}

# Sets pack_commands to the packing commands of this round: patchmaker (and the base) on every
# core and on one thread, the two baselines, and zip.
set_pack_commands() {
    pack_commands=()
    twin pack_commands pack "patchmaker, all cores" "@tool@" "rm -f $outputs"
    twin pack_commands pack "patchmaker, one thread" "env PATCHMAKER_THREADS=1 @tool@" \
        "rm -f $outputs"
    pack_commands+=(
        --prepare "rm -f $out/single.out" -n "baseline: one deflate call per file"
        "$baseline single $out/single.out"
        --prepare "rm -f $out/bytewise.out" -n "baseline: one byte per deflate call"
        "$baseline bytewise $out/bytewise.out"
    )
    if [ -n "$has_zip" ]; then
        pack_commands+=(--prepare "rm -f $out/files.zip $outputs" -n "zip -1 -r"
            "zip -1 -r -q $out/files.zip .")
    fi
}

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
        set_pack_commands
        (cd "$tree" && hyperfine -N --warmup "$warmup" --runs "$runs" \
            --export-json "$results/pack-$round.json" "${pack_commands[@]}")
        rm -f $outputs
    fi

    if runs_part empty; then
        echo "== round $round of $rounds, empty folder: 23,120 probes, $probe_runs runs each"
        timed=()
        twin timed empty "patchmaker, empty folder" "@tool@"
        (cd "$empty" && hyperfine -N --warmup 3 --runs "$probe_runs" \
            --export-json "$results/empty-$round.json" "${timed[@]}" \
            -n "bare failed opens" "$baseline probe")
    fi

    if runs_part list; then
        echo "== round $round of $rounds, empty folder: $list_rows listed rows," \
            "$list_runs runs each"
        timed=()
        twin timed list "patchmaker --paths, empty folder" "@tool@ --paths $list"
        (cd "$empty" && hyperfine -N --warmup 2 --runs "$list_runs" \
            --export-json "$results/list-$round.json" "${timed[@]}" \
            -n "bare failed opens of the list" "$baseline probe $list")
    fi

    if runs_part flood; then
        echo "== round $round of $rounds, empty folder: $list_rows crafted rows beside as many" \
            "ordinary ones, $list_runs runs each"
        timed=()
        twin timed flood "patchmaker --paths, crafted rows" "@tool@ --paths $flood"
        twin timed flood "patchmaker --paths, ordinary rows" "@tool@ --paths $list"
        (cd "$empty" && hyperfine -N --warmup 2 --runs "$list_runs" \
            --export-json "$results/flood-$round.json" "${timed[@]}")
    fi

    if runs_part folder; then
        echo "== round $round of $rounds, the list of $list_rows rows written by -a from the" \
            "folder and from the list file, $list_runs runs each"
        timed=()
        twin timed folder "patchmaker --paths FOLDER -a" "@tool@ --paths $list_folder/tree -a"
        twin timed folder "patchmaker --paths LIST -a" "@tool@ --paths $list -a"
        (cd "$empty" && hyperfine -N --warmup 2 --runs "$list_runs" \
            --export-json "$results/folder-$round.json" "${timed[@]}")
        rm -f "$empty/FileList.txt"
    fi

    if runs_part checkworst; then
        echo "== round $round of $rounds, --check on crafted cases and ordinary ones," \
            "$check_runs runs each"
        for case in long-names short-names; do
            timed=()
            twin timed checkworst "--check, 12,000 rows of $case" \
                "@tool@ --check --paths ../list.txt"
            (cd "$worst/$case/mod" && hyperfine -N --ignore-failure --warmup 1 \
                --runs "$check_runs" --export-json "$results/checkworst-$case-$round.json" \
                "${timed[@]}")
        done
        for case in deep shallow; do
            timed=()
            twin timed checkworst "--check, four $case files" "@tool@ --check"
            (cd "$worst/$case/mod" && hyperfine -N --ignore-failure --warmup 1 \
                --runs "$check_runs" --export-json "$results/checkworst-$case-$round.json" \
                "${timed[@]}")
        done
    fi

    if runs_part ignore; then
        # Each case's files are left out (status 1) but for the patterns' matches, by design.
        echo "== round $round of $rounds, --check on $ignore_files files against crafted" \
            ".patchignore files and an ordinary one of as many bytes, $check_runs runs each"
        (cd "$ignore" && hyperfine -N --ignore-failure --warmup 1 --runs "$check_runs" \
            --export-json "$results/ignore-$round.json" \
            -n "patchmaker --check, crafted .patchignore" \
            "sh -c 'cd crafted/mod && exec $tool --check --paths list.txt'" \
            -n "patchmaker --check, crafted .patchignore, runs sought inside names" \
            "sh -c 'cd searched/mod && exec $tool --check --paths list.txt'" \
            -n "patchmaker --check, ordinary .patchignore" \
            "sh -c 'cd ordinary/mod && exec $tool --check --paths list.txt'")
    fi

    if runs_part check; then
        # --check ends with 1 when it finds files left out, as it does here by design.
        echo "== round $round of $rounds, --check on $check_files files, $check_runs runs"
        timed=()
        twin timed check "patchmaker --check" "@tool@ --check"
        (cd "$check/tree" && hyperfine -N --ignore-failure --warmup 1 --runs "$check_runs" \
            --export-json "$results/check-$round.json" "${timed[@]}")
    fi

    if runs_part crafted; then
        echo "== round $round of $rounds, crafted folder: $crafted_rows rows of" \
            "$crafted_depth components, $list_runs runs each"
        timed=()
        twin timed crafted "patchmaker --paths, crafted folder" \
            "@tool@ --paths $crafted/rows.txt"
        (cd "$crafted/tree" && hyperfine -N --warmup 1 --runs "$list_runs" \
            --export-json "$results/crafted-$round.json" "${timed[@]}" \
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
    if base_runs pack; then
        # The base's peaks, on every core and on one thread. Whether it made the same patch
        # file is told, not checked: a change of the file's bytes is not a fault of the bench.
        (cd "$tree" && /usr/bin/time -v "$base_tool" >/dev/null \
            2>"$results/time_pack_base.txt")
        same=no
        if cmp -s "$tree/patch000.dat" "$out/all-cores.dat"; then same=yes; fi
        echo "the base's patch file equals this tree's: $same" | tee -a "$results/checks.txt"
        rm -f $outputs
        (cd "$tree" && PATCHMAKER_THREADS=1 /usr/bin/time -v "$base_tool" >/dev/null \
            2>"$results/time_pack_one_base.txt")
        rm -f $outputs
    fi
    (cd "$tree" && /usr/bin/time -v "$baseline" single "$out/single.out" >/dev/null \
        2>"$results/time_baseline.txt")
    rm -f "$out"/*.out "$out"/*.zip "$out"/*.dat
fi

if runs_part rerun; then
    # Re-runs of the newer forms copy the entries of unchanged files from the last patch. Each
    # timed re-run follows a change of the same files (bench/modify_files.py), made by
    # hyperfine's --prepare, and leaves the record the next one starts from; the full runs are
    # timed apart, as --full leaves no record.
    export XDG_CACHE_HOME=$build/cache
    rm -rf "$XDG_CACHE_HOME"
    rm -f $outputs
    # A re-run trusts only the patch file and the record its own tool's last run left, so the
    # base re-runs in a copy of the folder, with a cache folder of its own. hyperfine starts
    # every command in one folder: with a base, each tool's command enters its own (env -C),
    # both alike, so that they pay the same.
    run_in_tree="@tool@"
    if base_runs rerun; then
        rm -rf "$base_tree" "$base_cache"
        mkdir -p "$(dirname "$base_tree")"
        cp -a "$tree" "$base_tree"
        run_in_tree="env -C @tree@ XDG_CACHE_HOME=@cache@ @tool@"
    fi
    # One invocation for each measure, of all its runs: the base goes first in every other.
    round=1
    rerun_runs=${BENCH_RERUN_RUNS:-5}
    echo "== full runs of --paths on every core, $rerun_runs runs"
    timed=()
    twin timed rerun "full run (--full)" "$run_in_tree --paths $table --full"
    (cd "$tree" && hyperfine -N --warmup 1 --runs "$rerun_runs" \
        --export-json "$results/rerun-full.json" "${timed[@]}")
    # The record the re-runs start from.
    (cd "$tree" && "$tool" --paths "$table" >/dev/null)
    if base_runs rerun; then
        (cd "$base_tree" && XDG_CACHE_HOME=$base_cache "$base_tool" --paths "$table" >/dev/null)
    fi
    file_count=$(wc -l <"$work/files.txt")
    for changed in 1 $((file_count / 100)) $((file_count / 10)); do
        for cache in warm cold; do
            evict=""
            [ "$cache" = cold ] && evict="--evict"
            echo "== re-runs after $changed changed files, $cache cache, $rerun_runs runs"
            round=$((round + 1))
            timed=()
            twin timed rerun "re-run, $changed changed, $cache" "$run_in_tree --paths $table" \
                "python3 $root/bench/modify_files.py @tree@ --count $changed $evict"
            (cd "$tree" && hyperfine -N --runs "$rerun_runs" \
                --export-json "$results/rerun-$changed-$cache.json" "${timed[@]}")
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
    # Peak memory of a full run and of a re-run after one change, of each tool in its folder.
    # --full leaves the record as it was, which then no longer describes the patch file: a run
    # writes a record again before the re-run, which would otherwise be a full run.
    (cd "$tree" && /usr/bin/time -v "$tool" --paths "$table" --full >/dev/null \
        2>"$results/time_rerun_full.txt")
    (cd "$tree" && "$tool" --paths "$table" >/dev/null)
    python3 "$root/bench/modify_files.py" "$tree" --count 1
    (cd "$tree" && /usr/bin/time -v "$tool" --paths "$table" >/dev/null \
        2>"$results/time_rerun_one.txt")
    if base_runs rerun; then
        (cd "$base_tree" && XDG_CACHE_HOME=$base_cache /usr/bin/time -v "$base_tool" \
            --paths "$table" --full >/dev/null 2>"$results/time_rerun_full_base.txt")
        (cd "$base_tree" && XDG_CACHE_HOME=$base_cache "$base_tool" --paths "$table" >/dev/null)
        python3 "$root/bench/modify_files.py" "$base_tree" --count 1
        (cd "$base_tree" && XDG_CACHE_HOME=$base_cache /usr/bin/time -v "$base_tool" \
            --paths "$table" >/dev/null 2>"$results/time_rerun_one_base.txt")
    fi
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
        # This tree's command; its twin, named "... (base)", is in the summary.
        r = next(r for r in json.load(f)["results"] if not r["command"].endswith(" (base)"))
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
    rm -rf "$(dirname "$base_tree")" # the base's copy of the folder, made again each run
fi

if runs_part watch; then
    # Watch mode re-uses the record as a re-run does: one in a cache folder of its own.
    export XDG_CACHE_HOME=$build/cache-watch
    rm -rf "$XDG_CACHE_HOME"
    rm -f $outputs
    (cd "$tree" && "$tool" --paths "$table" >/dev/null)
    echo "== watch mode: ${BENCH_WATCH_EDITS:-20} edits, ${BENCH_WATCH_IDLE:-10} s idle twice," \
        "${BENCH_WATCH_BUILDS:-1000} builds"
    python3 "$root/bench/watch.py" "$tool" "$tree" "$table" "$results" \
        --edits "${BENCH_WATCH_EDITS:-20}" --idle "${BENCH_WATCH_IDLE:-10}" \
        --builds "${BENCH_WATCH_BUILDS:-1000}"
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
    if runs_part ignore; then
        for case in crafted searched ordinary; do
            status=0
            (cd "$ignore/$case/mod" && "$tool" --check --paths list.txt \
                >"$out/ignore.transcript") || status=$?
            echo "--check with the $case .patchignore ended with $status (1: files left" \
                "out) and said: $(tail -1 "$out/ignore.transcript")"
        done
        status=0
        (cd "$ignore/oversized/mod" && "$tool" --check --paths list.txt >/dev/null \
            2>"$out/ignore.transcript") || status=$?
        echo "--check with the crafted .patchignore of 1 MB ended with $status (2: refused)" \
            "and said: $(cat "$out/ignore.transcript")"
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
