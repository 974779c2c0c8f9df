#!/usr/bin/env python3
"""20 rules over prose against `cat`.

    rules20.py --batch EXE --work DIR [--mib 64] [--runs 7]

Makes DIR/prose.txt: `Lorem ipsum` sentences, each followed by `<!--note-NN `
or `<!--note-NN-->` with NN from 21 to 99 (a near miss of every rule's start
marker about every 70 bytes, no region). Times, the file warm in the page
cache, taking turns: `cat FILE > /dev/null`, sivrane-batch with one rule
and with the 20 rules `--cut '<!--note-NN-->' '<!--/note-NN-->'` (NN 01 to
20), `-j 1 --no-backup`. Prints the least and the median of the runs, and
each over `cat`. The file must be left unchanged.
"""
import argparse
import hashlib
import os
import random
import statistics
import subprocess
import sys
import time


def make_prose(path, size):
    rng = random.Random(20)
    words = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
             "incididunt ut labore et dolore magna aliqua").split()
    parts, total = [], 0
    while total < size:
        sentence = " ".join(rng.choice(words) for _ in range(rng.randint(6, 12))).capitalize()
        number = rng.randint(21, 99)
        tail = f"<!--note-{number} " if rng.random() < 0.5 else f"<!--note-{number}-->"
        piece = f"{sentence}. {tail}\n"
        parts.append(piece)
        total += len(piece)
    with open(path, "wb") as out:
        out.write("".join(parts).encode()[:size])


def rules(count):
    args = []
    for n in range(1, count + 1):
        args += ["--cut", f"<!--note-{n:02d}-->", f"<!--/note-{n:02d}-->"]
    return args


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--batch", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--mib", type=int, default=64)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    path = os.path.join(args.work, "prose.txt")
    make_prose(path, args.mib * 1024 * 1024)
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    batch = os.path.abspath(args.batch)
    contenders = [
        ("cat", ["sh", "-c", f"cat '{path}' > /dev/null"]),
        ("one rule, -j 1", [batch, "-j", "1", "--no-backup"] + rules(1) + [path]),
        ("20 rules, -j 1", [batch, "-j", "1", "--no-backup"] + rules(20) + [path]),
        ("20 rules, default jobs", [batch, "--no-backup"] + rules(20) + [path]),
    ]
    times = {name: [] for name, _ in contenders}
    with open("/proc/loadavg") as f:
        before = " ".join(f.read().split()[:3])
    for r in range(args.runs):
        order = contenders[r % len(contenders):] + contenders[:r % len(contenders)]
        for name, command in order:
            start = time.perf_counter()
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
            times[name].append(time.perf_counter() - start)
    with open("/proc/loadavg") as f:
        after = " ".join(f.read().split()[:3])
    with open(path, "rb") as f:
        unchanged = hashlib.sha256(f.read()).hexdigest() == digest
    cat_least, cat_median = min(times["cat"]), statistics.median(times["cat"])
    print("| run | least | / cat (least) | median | / cat (median) |")
    print("|---|---|---|---|---|")
    for name, _ in contenders:
        least, median = min(times[name]), statistics.median(times[name])
        print(f"| {name} | {least * 1000:.1f} ms | {least / cat_least:.1f} | "
              f"{median * 1000:.1f} ms | {median / cat_median:.1f} |")
    print(f"\n- load average: before {before}, after {after}")
    print(f"- file unchanged: {unchanged}")
    return 0 if unchanged else 1


if __name__ == "__main__":
    sys.exit(main())
