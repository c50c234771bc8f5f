#!/usr/bin/env python3
"""Measures watch mode on the bench folder (bench/run.sh, part "watch").

Usage: python3 bench/watch.py TOOL TREE LIST RESULTS [--edits N] [--builds N] [--idle S]

TREE is the working folder (bench/make_workdir.py), LIST the list of every row (--paths).
Each edit rewrites the first bytes of one of the folder's files, the files taken in turn
through the folder, the way an editor saves: written beside the folder, then renamed over the
file, so that one change reaches the watcher. Four measures, written to RESULTS/watch.md:
  1. latency: `--watch --paths LIST --settle 0` running, the time from the rename to the build
     line on its standard output, over N edits (median); then, after the same N edits,
     `--paths LIST` re-runs, each timed from its start to its end. With --settle 0 no settle
     time is in the latency.
  2. idle CPU: the watching process's user + system time (/proc/PID/stat) over S seconds with
     nothing changing, with the native watcher and with the stat pass (PATCHMAKER_WATCH=poll).
  3. long life: N builds, one edit each, with VmRSS (/proc/PID/status) and the count of open
     handles (/proc/PID/fd) after the 10th and the last.
Linux only (it reads /proc). Python 3 standard library only.
"""

import argparse
import os
import select
import signal
import statistics
import subprocess
import sys
import time

LINE_LIMIT_S = 60  # the longest a build line may take before the measure is given up


class Watcher:
    """A running `patchmaker --watch`, with its standard output read line by line."""

    def __init__(self, tool, tree, lst, env_extra=None):
        env = dict(os.environ)
        env.update(env_extra or {})
        self.process = subprocess.Popen([tool, "--watch", "--paths", lst, "--settle", "0"],
                                        cwd=tree, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.pending = b""

    def line(self, limit_s=LINE_LIMIT_S):
        """The next line of standard output, or None when none came within limit_s."""
        until = time.monotonic() + limit_s
        while b"\n" not in self.pending:
            left = until - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if not ready:
                return None
            got = os.read(self.process.stdout.fileno(), 4096)
            if not got:
                return None
            self.pending += got
        text, self.pending = self.pending.split(b"\n", 1)
        return text.decode()

    def build_line(self):
        text = self.line()
        if text is None or not (text.startswith("Built ") or text.startswith("Removed ")):
            self.stop()
            sys.exit(f"watch.py: no build line from patchmaker --watch (got {text!r}); "
                     f"stderr: {self.process.stderr.read().decode()!r}")
        return text

    def extra_lines(self, wait_s):
        """How many more lines come within wait_s: builds that one edit should not make."""
        count = 0
        while self.line(wait_s) is not None:
            count += 1
        return count

    def cpu_s(self):
        with open(f"/proc/{self.process.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        # utime and stime, fields 14 and 15 of the whole line, in clock ticks.
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def rss_kib(self):
        with open(f"/proc/{self.process.pid}/status") as f:
            for text in f:
                if text.startswith("VmRSS:"):
                    return int(text.split()[1])
        return 0

    def handles(self):
        return len(os.listdir(f"/proc/{self.process.pid}/fd"))

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.stderr = self.process.stderr.read().decode()


class Editor:
    """Saves edits to the folder's files in turn, each written beside the folder and renamed
    over its file."""

    def __init__(self, tree):
        self.files = []
        for folder, _, names in os.walk(tree):
            for name in names:
                if name not in ("patch000.dat", "00000000.tmp"):
                    self.files.append(os.path.join(folder, name))
        self.files.sort()
        self.spare = os.path.join(os.path.dirname(os.path.abspath(tree)), "watch-edit.tmp")
        self.turn = 0

    def edit(self):
        """Saves one edit; returns the monotonic time at which the rename was done."""
        path = self.files[self.turn * 7919 % len(self.files)]
        self.turn += 1
        with open(path, "rb") as f:
            data = bytearray(f.read())
        data[:64] = os.urandom(min(64, len(data)))
        with open(self.spare, "wb") as f:
            f.write(data)
        os.replace(self.spare, path)
        return time.monotonic()


def build_seconds(text):
    # "Built patch000.dat: P packed, C copied in S.SS s"
    return float(text.rsplit(" in ", 1)[1].split()[0]) if " in " in text else 0.0


def measure_latency(args, editor, out):
    watcher = Watcher(args.tool, args.tree, args.list)
    watcher.build_line()
    latencies, builds, extra = [], [], 0
    for _ in range(args.edits):
        saved = editor.edit()
        text = watcher.build_line()
        latencies.append(time.monotonic() - saved)
        builds.append(build_seconds(text))
        extra += watcher.extra_lines(0.3)
    watcher.stop()
    reruns = []
    editor.turn -= args.edits  # the same files again
    for _ in range(args.edits):
        editor.edit()
        start = time.monotonic()
        subprocess.run([args.tool, "--paths", args.list], cwd=args.tree, check=True,
                       stdout=subprocess.DEVNULL)
        reruns.append(time.monotonic() - start)
    watch_median = statistics.median(latencies)
    rerun_median = statistics.median(reruns)
    out.append(f"## From a saved edit to the build line ({args.edits} edits, --settle 0)\n")
    out.append("| measure | median | min | max |")
    out.append("|---|---:|---:|---:|")
    for name, values in [("watch: rename to build line", latencies),
                         ("watch: the build line's own time", builds),
                         ("--paths re-run after the same kind of edit", reruns)]:
        out.append(f"| {name} | {statistics.median(values) * 1000:.1f} ms | "
                   f"{min(values) * 1000:.1f} ms | {max(values) * 1000:.1f} ms |")
    verdict = "met" if watch_median <= 0.5 * rerun_median else "MISSED"
    out.append(f"\nwatch / re-run: {watch_median / rerun_median:.2f}x (target <= 0.5x: {verdict});"
               f" builds beyond one per edit: {extra}\n")


def measure_idle(args, out):
    out.append(f"## CPU while idle, nothing changing, over {args.idle:g} s\n")
    out.append("| watcher | CPU | share of the wall |")
    out.append("|---|---:|---:|")
    for name, extra_env in [("native", {}), ("stat pass (every 0.5 s)", {"PATCHMAKER_WATCH": "poll"})]:
        watcher = Watcher(args.tool, args.tree, args.list, extra_env)
        watcher.build_line()
        time.sleep(1)  # the first build's last work, out of the measure
        cpu_before, wall_before = watcher.cpu_s(), time.monotonic()
        time.sleep(args.idle)
        cpu = watcher.cpu_s() - cpu_before
        wall = time.monotonic() - wall_before
        watcher.stop()
        out.append(f"| {name} | {cpu * 1000:.0f} ms | {cpu / wall:.5f} |")
    out.append("\nTarget for the native watcher: at most 0.001 of the wall. "
               "CPU is counted in clock ticks of 10 ms.\n")


def measure_long_life(args, editor, out):
    watcher = Watcher(args.tool, args.tree, args.list)
    watcher.build_line()
    built = 1
    at_tenth = None
    start = time.monotonic()
    while built < args.builds:
        editor.edit()
        watcher.build_line()
        built += 1
        built += watcher.extra_lines(0.02)
        if at_tenth is None and built >= 10:
            at_tenth = (built, watcher.rss_kib(), watcher.handles())
    at_last = (built, watcher.rss_kib(), watcher.handles())
    wall = time.monotonic() - start
    watcher.stop()
    growth = (at_last[1] - at_tenth[1]) / at_tenth[1]
    out.append(f"## {built} builds, one edit each ({wall:.0f} s)\n")
    out.append("| after build | VmRSS | open handles |")
    out.append("|---:|---:|---:|")
    for number, rss, handles in (at_tenth, at_last):
        out.append(f"| {number} | {rss} KiB | {handles} |")
    rss_verdict = "met" if growth <= 0.05 else "MISSED"
    fd_verdict = "met" if at_last[2] == at_tenth[2] else "MISSED"
    out.append(f"\nVmRSS growth {growth * 100:+.1f}% (target <= 5%: {rss_verdict}); "
               f"handles the same: {fd_verdict}\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tool")
    parser.add_argument("tree")
    parser.add_argument("list")
    parser.add_argument("results")
    parser.add_argument("--edits", type=int, default=20)
    parser.add_argument("--builds", type=int, default=1000)
    parser.add_argument("--idle", type=float, default=10.0)
    args = parser.parse_args()
    args.tool = os.path.abspath(args.tool)
    args.list = os.path.abspath(args.list)
    editor = Editor(args.tree)
    out = [f"# Watch mode on {len(editor.files)} files\n"]
    measure_latency(args, editor, out)
    measure_idle(args, out)
    measure_long_life(args, editor, out)
    text = "\n".join(out)
    with open(os.path.join(args.results, "watch.md"), "w") as f:
        f.write(text + "\n")
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
