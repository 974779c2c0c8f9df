#!/usr/bin/env python3
"""sivrane-batch killed at random instants of its run.

A corpus of large and small files (some with a second hard link, which the
run writes in place, one behind a symbolic link) is worked on again and
again; each time the program is killed (SIGKILL) at a random instant of
its run. Afterwards every file must hold its whole old content or its
whole new content (a journal left by a write in place is first put back by
a run that applies no rule, as the next run would), every backup must be
the whole old content, and nothing else may have changed.

    kill_test.py --exe PATH [--kills N] [--seed S] [--emulator=WORD ...]

Prints how many kills were tried and what each file was found to be.
"""
import argparse
import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SETTINGS = (
    "[ServerName]\nSNo=2\nSName00=Cut\nSName01=None\n"
    "[Cut]\nSNo=2\n"
    "FChar00=<cut>\nTChar00=</cut>\nLChar00=\n"
    "FChar01=[\nTChar01=]\nLChar01=(replaced)\n"
    # A rule that finds nothing in these files: a run that only recovers.
    "[None]\nSNo=1\nFChar00=<none>\nTChar00=</none>\nLChar00=\n"
)

OWN_FILES = (".sivrane-new-", ".sivrane-old-")


def content(seed, size):
    """Text with regions of both rules, `size` bytes or a little more."""
    rng = random.Random(seed)
    words = [b"plain", b"text", b"<cut>gone</cut>", b"[x]", b"more", b"\r\n"]
    parts, total = [], 0
    while total < size:
        word = rng.choice(words)
        parts.append(word + b" ")
        total += len(word) + 1
    return b"".join(parts)


SIZES = [8 << 20, 4 << 20, 2 << 20, 1 << 20] + [4096] * 12 + [64 << 10] * 4
CONTENTS = {}


def make_corpus(root):
    """Files by name -> old content; the paths to list; hard link pairs."""
    if not CONTENTS:
        for i, size in enumerate(SIZES):
            CONTENTS[f"f{i:02}.txt"] = content(i, size)
    files = dict(CONTENTS)
    for name in files:
        with open(os.path.join(root, name), "wb") as f:
            f.write(files[name])
    # Two files with a second name: written in place.
    links = [("f01.txt", "f01-link.txt"), ("f05.txt", "f05-link.txt")]
    for name, other in links:
        os.link(os.path.join(root, name), os.path.join(root, other))
    os.symlink("f02.txt", os.path.join(root, "f02-symlink.txt"))
    with open(os.path.join(root, "s.ini"), "w") as f:
        f.write(SETTINGS)
    listed = sorted(files) + ["f02-symlink.txt"]
    listed.remove("f02.txt")
    return files, listed, links


def digest(data):
    return hashlib.sha256(data).hexdigest()[:12]


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Checker:
    def __init__(self, args):
        self.args = args
        self.counts = {"old": 0, "new": 0, "restored from journal": 0, "backups": 0}
        self.kills = 0

    def run(self, cwd, arguments, **kwargs):
        return subprocess.Popen(self.args.emulator + [self.args.exe] + arguments, cwd=cwd,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)

    def reference(self, base, backup):
        """The new contents, from a run that is not killed, and its length."""
        root = os.path.join(base, "reference")
        os.mkdir(root)
        old, listed, _ = make_corpus(root)
        started = time.monotonic()
        run = self.run(root, ["--settings", "s.ini"] + ([] if backup else ["--no-backup"]) +
                       listed)
        if run.wait() != 0:
            raise SystemExit("the reference run failed")
        seconds = time.monotonic() - started
        new = {name: read(os.path.join(root, name)) for name in old}
        for name in old:
            assert new[name] != old[name], name
        shutil.rmtree(root)
        return old, new, seconds

    def check(self, root, old, new, links, backup):
        problems = []
        # A journal beside a file written in place: the next run puts it back.
        journals = [name for name in os.listdir(root) if name.endswith(".sivrane-undo")]
        for journal in journals:
            target = journal[: -len(".sivrane-undo")]
            if self.run(root, ["--settings", "s.ini", "--server", "None", target]).wait() != 0:
                problems.append(f"the recovery run over {target} failed")
            if os.path.exists(os.path.join(root, journal)):
                problems.append(f"{journal} is still there after the recovery run")
        restored = {journal[: -len(".sivrane-undo")] for journal in journals}
        for name in old:
            data = read(os.path.join(root, name))
            if data == old[name]:
                self.counts["old"] += 1
            elif data == new[name]:
                self.counts["new"] += 1
            else:
                problems.append(f"{name} is neither old nor new ({len(data)} bytes, "
                                f"{digest(data)}; old {digest(old[name])}, new "
                                f"{digest(new[name])})")
            if name in restored:
                self.counts["restored from journal"] += 1
        for name, other in links:
            if os.stat(os.path.join(root, name)).st_ino != os.stat(os.path.join(root, other)).st_ino:
                problems.append(f"{other} is no longer a second name of {name}")
        if os.readlink(os.path.join(root, "f02-symlink.txt")) != "f02.txt":
            problems.append("the symbolic link changed")
        for entry in sorted(os.listdir(root)):
            full = os.path.join(root, entry)
            base, dot, rest = entry.rpartition(".bac")
            if dot and (rest == "" or rest.isdigit()):
                owner = "f02.txt" if base == "f02-symlink.txt" else base
                if read(full) != old.get(owner):
                    problems.append(f"{entry} is not the whole old content of {owner}")
                self.counts["backups"] += 1
                if not backup:
                    problems.append(f"{entry} made without backups")
            elif any(marker in entry for marker in OWN_FILES):
                # Left by the kill: a new file not yet in place, or the old
                # file's second name; never a changed file.
                owner = entry.split(".sivrane-")[0]
                if ".sivrane-old-" in entry and read(full) != old.get(owner):
                    problems.append(f"{entry} is not the whole old content of {owner}")
            elif entry not in old and entry not in ("s.ini", "f02-symlink.txt") and \
                    entry not in {other for _, other in links}:
                problems.append(f"unexpected {entry}")
        return problems

    def kill_once(self, base, old, new, seconds, rng, number):
        root = os.path.join(base, f"run{number}")
        os.mkdir(root)
        _, listed, links = make_corpus(root)
        backup = number % 2 == 0
        seconds = seconds[backup]
        arguments = ["--settings", "s.ini"] + ([] if backup else ["--no-backup"]) + listed
        run = self.run(root, arguments)
        time.sleep(rng.uniform(0, seconds * 1.1))
        run.send_signal(signal.SIGKILL)
        run.wait()
        self.kills += 1
        problems = self.check(root, old, new, links, backup)
        shutil.rmtree(root)
        return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--kills", type=int, default=40)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--emulator", action="append", default=[])
    args = parser.parse_args()
    args.exe = os.path.abspath(args.exe)
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    checker = Checker(args)
    base = tempfile.mkdtemp(prefix="sivrane-kill-")
    try:
        old, new, without = checker.reference(base, False)
        _, _, with_backups = checker.reference(base, True)
        seconds = {False: without, True: with_backups}
        failures = []
        for number in range(args.kills):
            for problem in checker.kill_once(base, old, new, seconds, rng, number):
                failures.append(f"kill {number}: {problem}")
    finally:
        shutil.rmtree(base, ignore_errors=True)
    counts = ", ".join(f"{value} {key}" for key, value in checker.counts.items())
    print(f"seed {seed}: {checker.kills} kills over runs of {seconds[False]:.2f} s "
          f"(without backups) and {seconds[True]:.2f} s (with); files found: {counts}")
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
