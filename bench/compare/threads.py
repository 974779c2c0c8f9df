#!/usr/bin/env python3
"""The threads a run takes with two processors allowed.

    threads.py --corpus DIR --work DIR --batch EXE [--cpus 0,1] [--rounds 3]

Each round on a fresh copy of DIR: `taskset -c CPUS sivrane-batch --cut
BEGIN-CUT END-CUT -r COPY` (default jobs, backups), its thread count read
from /proc/PID/status every half millisecond; the peak is printed. Then
one more run under `strace -f -e trace=clone,clone3` counts the threads it
made in all.
"""
import argparse
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from many import fresh_copy, load  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--batch", required=True)
    parser.add_argument("--cpus", default="0,1")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    target = os.path.join(args.work, "tree")
    os.makedirs(args.work, exist_ok=True)
    command = ["taskset", "-c", args.cpus, os.path.abspath(args.batch), "--cut", "BEGIN-CUT",
               "END-CUT", "-r", target]
    print(f"load average before: {load()}")
    for r in range(args.rounds):
        fresh_copy(args.corpus, target)
        start = time.perf_counter()
        run = subprocess.Popen(command, stdout=subprocess.DEVNULL)
        peak = 0
        while run.poll() is None:
            try:
                with open(f"/proc/{run.pid}/status") as f:
                    peak = max(peak, int(re.search(r"^Threads:\s+(\d+)", f.read(), re.M)[1]))
            except (OSError, TypeError):
                pass
            time.sleep(0.0005)
        print(f"round {r + 1}: exit {run.returncode}, {time.perf_counter() - start:.2f} s, "
              f"peak threads {peak}")
    fresh_copy(args.corpus, target)
    trace = subprocess.run(["strace", "-f", "-e", "trace=clone,clone3", "-o", "/dev/stdout",
                            "-qq"] + command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           text=True)
    made = sum(1 for line in trace.stdout.splitlines()
               if re.search(r"clone3?\(", line) and "CLONE_THREAD" in line)
    print(f"strace: exit {trace.returncode}, threads made in all: {made}")
    print(f"load average after: {load()}")
    subprocess.run(["rm", "-rf", target])
    return 0


if __name__ == "__main__":
    sys.exit(main())
