#!/usr/bin/env python3
"""Real HTML pages: sivrane-batch against parallel perl followed by one sync.

    pages.py --corpus DIR --work DIR --batch EXE [--rounds N]

Every comment is cut (`--cut '<!--' '-->' -r`, default jobs) against
`find -print0 | xargs -0 -P NPROC -n 50 perl -0777 -pi -e 's/<!--.*?-->//gs'`
and then one `sync` (with backups: `--cut ... -r` against `perl -pi.bac`).
Each round: a fresh copy of DIR into WORK for each contender (not timed),
read once and synced; the contenders take turns (each round starts with the
next one). After the first round of each mode the trees must hash the same
(backups left out). Prints a Markdown table: medians, and the median and
range of the per-round ratios to perl; the load average before and after.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from many import fresh_copy, load, tree_hash  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--batch", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    target = os.path.join(args.work, "tree")
    batch = os.path.abspath(args.batch)
    nproc = os.cpu_count()
    ok = True
    notes = []
    print("| backups | contender | time (median) | / perl + sync (median, range) |")
    print("|---|---|---|---|")
    for backup in (False, True):
        suffix = ".bac" if backup else ""
        contenders = [
            ("sivrane-batch", [batch, "--cut", "<!--", "-->", "-r", target]
             + ([] if backup else ["--no-backup"])),
            ("perl, xargs -P + sync",
             ["sh", "-c", f"find '{target}' -type f -print0 | xargs -0 -P {nproc} -n 50 "
              f"perl -0777 -pi{suffix} -e 's/<!--.*?-->//gs' && sync"]),
        ]
        times = {name: [] for name, _ in contenders}
        before = load()
        for r in range(args.rounds):
            order = contenders[r % 2:] + contenders[:r % 2]
            hashes = {}
            for name, command in order:
                fresh_copy(args.corpus, target)
                start = time.perf_counter()
                run = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                times[name].append(time.perf_counter() - start)
                if run.returncode != 0:
                    ok = False
                    notes.append(f"{name}: exit {run.returncode}: {run.stderr[-300:]!r}")
                if r == 0:
                    hashes[name] = tree_hash(target)
            if r == 0:
                same = len(set(hashes.values())) == 1
                ok = ok and same
                notes.append(f"trees ({'backups' if backup else 'no backup'}): "
                             f"{'the same' if same else 'DIFFER'} ({hashes})")
        after = load()
        perl = times["perl, xargs -P + sync"]
        for name, _ in contenders:
            ratios = [t / p for t, p in zip(times[name], perl)]
            print(f"| {'yes' if backup else 'no'} | {name} | {statistics.median(times[name]):.2f} s"
                  f" | {statistics.median(ratios):.2f} ({min(ratios):.2f}-{max(ratios):.2f}) |")
        for name, _ in contenders:
            notes.append(f"{name} ({'backups' if backup else 'no backup'}), each round: "
                         + ", ".join(f"{t:.2f} s" for t in times[name]))
        notes.append(f"load average ({'backups' if backup else 'no backup'}): before {before}, "
                     f"after {after}")
    subprocess.run(["rm", "-rf", target])
    print()
    for note in notes:
        print(f"- {note}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
