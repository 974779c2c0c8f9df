#!/usr/bin/env python3
"""Many small files: sivrane-batch against the batched durable floor whose
new files are written by one thread a processor.

    many.py --corpus DIR --work DIR --floor BENCH_FLOOR --batch NAME=EXE ...
            [--rounds N] [--settings INI] [--server NAME]

For each of "no backup" and "backups", each round: a fresh copy of DIR's
tree into WORK (not timed), read once and synced, then one timed run of
each contender on it, the contenders taking turns (each round starts with
the next one). The tree before each copy is put aside, not removed, and
all of them go when the tool ends: files removed in the last half minute
slow every file an ext4 without a journal makes. The floor is `bench_floor --batched --threads 0 [--backup]
--cut BEGIN-CUT END-CUT -r`: every new file written by the threads, one
syncfs, [every backup link, one syncfs,] every rename, one syncfs. After
the first round the trees each contender left must hash the same (backups
left out). Prints a Markdown table: median times, and the median (and
range) of the per-round ratios to the floor; the load average before and
after each mode.
"""
import argparse
import atexit
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import time


def tree_hash(root):
    digest = hashlib.sha256()
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if ".bac" in name:
                continue
            path = os.path.join(folder, name)
            digest.update(os.path.relpath(path, root).encode() + b"\0")
            with open(path, "rb") as data:
                digest.update(hashlib.sha256(data.read()).digest())
    return digest.hexdigest()


# Trees a fresh copy put aside, removed when the tool ends.
_retired = []


def remove_retired():
    for path in _retired:
        shutil.rmtree(path, ignore_errors=True)
    _retired.clear()


atexit.register(remove_retired)


def fresh_copy(source, target):
    # The tree before goes aside, not away: on ext4 without a journal every
    # new inode is found only after a walk past those freed in the last half
    # minute, so removing 10,000 files just before a timed run would charge
    # the tool's own removal to whoever makes the most files at once.
    if os.path.exists(target):
        aside = f"{target}.old-{os.getpid()}-{len(_retired)}"
        os.rename(target, aside)
        _retired.append(aside)
    subprocess.run(["cp", "-r", source, target], check=True)
    # Read once, so that every contender starts from the page cache.
    subprocess.run(["sh", "-c", f"find '{target}' -type f -exec cat {{}} + > /dev/null"],
                   check=True)
    subprocess.run(["sync"], check=True)


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--batch", action="append", required=True, help="NAME=EXE")
    parser.add_argument("--settings", required=True)
    parser.add_argument("--server", default="Bench")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--title", default="")
    args = parser.parse_args()
    contenders = [tuple(b.split("=", 1)) for b in args.batch] + [("batched floor, threads",
                                                                   None)]
    os.makedirs(args.work, exist_ok=True)
    target = os.path.join(args.work, "tree")
    settings = os.path.abspath(args.settings)
    ok = True
    print(f"### {args.title}\n")
    print("| backups | contender | time (median) | / floor (median, range) |")
    print("|---|---|---|---|")
    notes = []
    for backup in (False, True):
        times = {name: [] for name, _ in contenders}
        before = load()
        for r in range(args.rounds):
            order = contenders[r % len(contenders):] + contenders[:r % len(contenders)]
            hashes = {}
            for name, exe in order:
                fresh_copy(args.corpus, target)
                if exe is None:
                    command = [os.path.abspath(args.floor), "--batched", "--threads", "0"] + \
                        (["--backup"] if backup else []) + \
                        ["--cut", "BEGIN-CUT", "END-CUT", "-r", target]
                else:
                    command = [os.path.abspath(exe), "--settings", settings, "--server",
                               args.server] + ([] if backup else ["--no-backup"]) + ["-r", target]
                start = time.perf_counter()
                run = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                elapsed = time.perf_counter() - start
                if run.returncode != 0:
                    ok = False
                    notes.append(f"{name}: exit {run.returncode}: {run.stderr[-300:]!r}")
                times[name].append(elapsed)
                if r == 0:
                    hashes[name] = tree_hash(target)
            if r == 0 and len(set(hashes.values())) != 1:
                ok = False
                notes.append(f"trees differ ({'backups' if backup else 'no backup'}): {hashes}")
        after = load()
        floor = times["batched floor, threads"]
        for name, _ in contenders:
            ratios = [t / f for t, f in zip(times[name], floor)]
            median = statistics.median(times[name])
            print(f"| {'yes' if backup else 'no'} | {name} | {median:.2f} s | "
                  f"{statistics.median(ratios):.2f} ({min(ratios):.2f}-{max(ratios):.2f}) |")
        notes.append(f"load average ({'backups' if backup else 'no backup'}): before {before}, "
                     f"after {after}")
    shutil.rmtree(target, ignore_errors=True)
    print()
    for note in notes:
        print(f"- {note}")
    print()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
