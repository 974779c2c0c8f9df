"""The Windows build under Wine against its own durable floor.

Run inside the build's Wine environment:

    scripts/wine-env.sh build/win32 python3 bench/compare/wine.py build/win32/bin

Cases, each on a fresh copy of one corpus (FILES files of about 4 KiB,
most with a few regions), the contenders taking turns for ROUNDS rounds:

- sivrane-batch.exe -j 1 (backups), and with --no-backup;
- bench_floor_win32.exe --backup (bench/floor_win32.cpp): per changed file
  read, cut, new file, FlushFileBuffers, hard link NAME.bac, MoveFileEx
  written through; the same with the folder flushed after the rename
  (--flush-folder, as sivrane-batch does); and without the link;
- sivrane-batch.exe --dry-run -j 1.

Both contenders start one Wine process, so the ratio holds that start-up
on both sides; wineserver is kept running between runs (`wineserver -p`).
With --server, each contender also runs once under WINEDEBUG=+server and
the wineserver requests it made are counted, per file. With --before, an
earlier sivrane-batch.exe takes its turns in the same rounds.
"""
import argparse
import collections
import hashlib
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

START, END = "BEGIN-CUT", "END-CUT"
WORDS = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
         "incididunt ut labore et dolore magna aliqua").split()


def text(rng, length):
    out = []
    while sum(len(w) + 1 for w in out) < length:
        out.append(rng.choice(WORDS))
    return (" ".join(out) + "\r\n").encode()


def make_corpus(folder, files, seed=24):
    rng = random.Random(seed)
    os.makedirs(folder)
    for i in range(files):
        pieces = [text(rng, rng.randrange(100, 800))]
        for _ in range(rng.choice([0, 1, 2, 3, 4])):
            start = rng.choice([START, START.lower(), "Begin-Cut"])
            pieces.append(start.encode() + text(rng, rng.randrange(20, 300)) + END.encode())
            pieces.append(text(rng, rng.randrange(100, 800)))
        data = b"".join(pieces)
        while len(data) < 4096:
            data += text(rng, 200)
        with open(os.path.join(folder, f"f{i:04d}.txt"), "wb") as f:
            f.write(data)


def write_ini(path):
    with open(path, "w") as f:
        f.write("[ServerName]\nSNo=1\nSName00=Bench\n")
        f.write(f"[Bench]\nSNo=1\nFChar00={START}\nTChar00={END}\nLChar00=\n")


def tree_hash(folder):
    h = hashlib.sha256()
    for name in sorted(os.listdir(folder)):
        if name.endswith(".bac") or name.endswith(".bak"):
            continue
        h.update(name.encode())
        with open(os.path.join(folder, name), "rb") as f:
            h.update(f.read())
    return h.hexdigest()


def contenders(bin_dir, ini, files, before=None):
    batch = ["wine", os.path.join(bin_dir, "sivrane-batch.exe"), "--settings", ini,
             "--server", "Bench", "-j", "1"]
    earlier = ["wine", before, "--settings", ini, "--server", "Bench", "-j", "1"] if before else []
    floor = ["wine", os.path.join(bin_dir, "bench_floor_win32.exe"), "--cut", START, END]
    return collections.OrderedDict([
        ("sivrane-batch, backups", batch + files),
        ("floor, backups", floor + ["--backup"] + files),
        ("floor, backups, folder flushed", floor + ["--backup", "--flush-folder"] + files),
        ("sivrane-batch --no-backup", batch + ["--no-backup"] + files),
        ("floor, no backup", floor + files),
        ("sivrane-batch --dry-run", batch + ["--dry-run"] + files),
    ] + ([
        ("earlier sivrane-batch, backups", earlier + files),
        ("earlier sivrane-batch --no-backup", earlier + ["--no-backup"] + files),
        ("earlier sivrane-batch --dry-run", earlier + ["--dry-run"] + files),
    ] if before else []))


def run(command, cwd, env=None):
    began = time.perf_counter()
    done = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    took = time.perf_counter() - began
    if done.returncode not in (0, 1):  # sivrane-batch: 1 when a file was left alone
        sys.exit(f"{command[1]} failed ({done.returncode}): {done.stderr.decode()[-2000:]}")
    return took, done.stderr


def server_requests(command, work, source, files):
    """The wineserver's requests while `command` ran over the first `files`
    files; the server is started afresh, by this run, so that its trace
    (which the server prints) comes out here."""
    subprocess.run(["wineserver", "-k"])
    copy = os.path.join(work, "c")
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(source, copy)
    listed = [a for a in command if not a.startswith("c" + os.sep)]
    listed += sorted(a for a in command if a.startswith("c" + os.sep))[:files]
    _, stderr = run(listed, work, dict(os.environ, WINEDEBUG="+server"))
    subprocess.run(["wineserver", "-w"])
    return collections.Counter(k.decode() for k in
                               re.findall(rb"^[0-9a-f]{4,8}: (\w+)\( ", stderr, re.M))


def server_counts(command, work, source, files):
    """Requests a file: the run over every file less one over a tenth of
    them, so that the start-up of Wine and of the program drops out."""
    few = max(1, files // 10)
    many = server_requests(command, work, source, files)
    some = server_requests(command, work, source, few)
    per = {k: (many[k] - some.get(k, 0)) / (files - few) for k in many}
    return dict(sorted(per.items(), key=lambda kv: -kv[1]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", help="the Windows build's bin folder")
    parser.add_argument("--files", type=int, default=300)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--server", action="store_true", help="count wineserver requests")
    parser.add_argument("--work", default=None)
    parser.add_argument("--before", default=None,
                        help="an earlier sivrane-batch.exe, timed in the same rounds")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    work = args.work or tempfile.mkdtemp(prefix="sivrane-wine-bench-")
    source = os.path.join(work, "source")
    make_corpus(source, args.files)
    ini = os.path.join(work, "bench.ini")
    write_ini(ini)
    names = [os.path.join("c", n) for n in sorted(os.listdir(source))]
    cases = contenders(bin_dir, ini, names,
                       os.path.abspath(args.before) if args.before else None)
    subprocess.run(["wineserver", "-p"], check=True)
    subprocess.run(["wine", "cmd", "/c", "exit"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)  # a warm start for all
    times = collections.defaultdict(list)
    hashes = {}
    load = os.getloadavg()
    for _ in range(args.rounds):
        for label, command in cases.items():
            copy = os.path.join(work, "c")
            shutil.rmtree(copy, ignore_errors=True)
            shutil.copytree(source, copy)
            took, _ = run(command, work)
            times[label].append(took)
            hashes.setdefault(label, tree_hash(copy))
    load = [max(a, b) for a, b in zip(load, os.getloadavg())]
    cut = {hashes[k] for k in hashes if "dry-run" not in k}
    print(f"{args.files} files of about 4 KiB, one job, {args.rounds} rounds, medians; "
          f"load average up to {load[0]:.1f}")
    print("outputs agree" if len(cut) == 1 else "OUTPUTS DIFFER: " + repr(hashes))
    medians = {k: statistics.median(v) for k, v in times.items()}
    for label, m in medians.items():
        print(f"  {label:34s} {m:6.2f} s  ({min(times[label]):.2f}-{max(times[label]):.2f})")

    def ratio(label, floor, what):
        print(f"  {label}: {medians[what] / medians[floor]:.2f}x {floor}")

    ratio("backups", "floor, backups", "sivrane-batch, backups")
    ratio("backups", "floor, backups, folder flushed", "sivrane-batch, backups")
    ratio("no backup", "floor, no backup", "sivrane-batch --no-backup")
    if args.before:
        ratio("earlier, backups", "floor, backups", "earlier sivrane-batch, backups")
    subprocess.run(["wineserver", "-k"])
    if args.server:
        labels = ["sivrane-batch, backups", "floor, backups", "sivrane-batch --dry-run"]
        if args.before:
            labels += ["earlier sivrane-batch, backups", "earlier sivrane-batch --dry-run"]
        for label in labels:
            counts = server_counts(cases[label], work, source, args.files)
            top = ", ".join(f"{k} {v:.1f}" for k, v in list(counts.items())[:12])
            print(f"  requests a file, {label}: {sum(counts.values()):.0f} in all; {top}")
    if not args.work:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
