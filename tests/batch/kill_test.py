#!/usr/bin/env python3
"""sivrane-batch killed at random instants of its run.

A corpus of large and small files (some with a second hard link, which the
run writes in place, one in another folder; one behind a symbolic link) is
worked on again and again; each time the program is killed (SIGKILL) at a
random instant of its run. Afterwards every file must hold its whole old
content or its whole new content (a journal left by a write in place is
first put back by a run that applies no rule, as the next run would; where
the file system keeps the file's mark, that run reaches the file by its
other name), every backup must be the whole old content, a run over the
files must leave none of the stopped run's working files, and nothing else
may have changed.

Files written by several jobs share their flushes: the new files' content
(and their backups' names) before their swaps, their names after. Besides
the random instants, runs are killed at chosen steps of that commit, by
strace stopping the program at a thread's first, second (or third) call
of a step's system call: at the new files' names and the backups' links
(both linkat), at a group's flush (before its swaps, or after them and
before their names are on the disk), during the swaps, and as the old
files are removed.

Then two runs at once, again and again, over the same files: no file a
run reported written may end up with its old content.

    kill_test.py --exe PATH [--kills N] [--races N] [--seed S] [--emulator=WORD ...]

Prints how many kills were tried and what each file was found to be.
"""
import argparse
import hashlib
import json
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
    links = [("f01.txt", "f01-link.txt"), ("f05.txt", os.path.join("other", "f05-link.txt"))]
    os.mkdir(os.path.join(root, "other"))
    for name, other in links:
        os.link(os.path.join(root, name), os.path.join(root, other))
    os.symlink("f02.txt", os.path.join(root, "f02-symlink.txt"))
    with open(os.path.join(root, "s.ini"), "w") as f:
        f.write(SETTINGS)
    listed = sorted(files) + ["f02-symlink.txt"]
    listed.remove("f02.txt")
    return files, listed, links


def wait_for_locks(root, seconds=10):
    """Waits until no file is still locked by the killed run: the kernel lets
    go of a lock held through a mapped view only once the view is torn
    down, which may come a little after the process was reaped."""
    try:
        import fcntl
    except ImportError:
        return  # Windows: nothing of the kind
    deadline = time.monotonic() + seconds
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                continue
            with open(path, "rb") as f:
                while True:
                    try:
                        fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                        fcntl.flock(f, fcntl.LOCK_UN)
                        break
                    except BlockingIOError:
                        if time.monotonic() > deadline:
                            break
                        time.sleep(0.01)


def digest(data):
    return hashlib.sha256(data).hexdigest()[:12]


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Checker:
    def __init__(self, args):
        self.args = args
        self.counts = {"old": 0, "new": 0, "restored from journal": 0, "backups": 0,
                       "journals not yet named by the file": 0}
        self.kills = 0
        self.pinned = 0
        self.races = 0
        self.reported = 0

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

    def check(self, root, old, new, links, listed, backup):
        problems = []
        # A journal beside a file written in place: the next run puts it
        # back, by the file's other name where the mark tells it.
        journals = [name for name in os.listdir(root) if name.endswith(".sivrane-undo")]
        other_names = dict(links)
        for journal in journals:
            target = journal[: -len(".sivrane-undo")]
            if self.args.other_names and target in other_names:
                target = other_names[target]
            if self.run(root, ["--settings", "s.ini", "--server", "None", target]).wait() != 0:
                problems.append(f"the recovery run over {target} failed")
            # Killed before the file was marked (and so before it was
            # touched): only a run by the journal's own name finds it.
            name = journal[: -len(".sivrane-undo")]
            if target != name and os.path.exists(os.path.join(root, journal)):
                self.counts["journals not yet named by the file"] += 1
                self.run(root, ["--settings", "s.ini", "--server", "None", name]).wait()
            if os.path.exists(os.path.join(root, journal)):
                problems.append(f"{journal} is still there after the recovery run over {target}")
        restored = {journal[: -len(".sivrane-undo")] for journal in journals}
        # The next run over the files removes what the stopped one left.
        if self.run(root, ["--settings", "s.ini", "--server", "None"] + listed).wait() != 0:
            problems.append("the run after the kill failed")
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
                # Under Wine a Unix symbolic link looks like a plain file to
                # the program's library, so the run over the link cannot tell
                # which working files beside its target are its own.
                if not (self.args.emulator and entry.startswith("f02.txt.")):
                    problems.append(f"{entry}, left by the kill, is still there after the next run")
            elif entry not in old and entry not in ("s.ini", "f02-symlink.txt", "other") and \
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
        wait_for_locks(root)
        self.kills += 1
        problems = self.check(root, old, new, links, listed, backup)
        shutil.rmtree(root)
        return problems

    def kill_at(self, base, old, new, call, nth, number):
        """Killed at a thread's `nth` call of `call`; whether the kill came."""
        root = os.path.join(base, f"pinned{number}")
        os.mkdir(root)
        _, listed, links = make_corpus(root)
        backup = number % 2 == 0
        arguments = ["--settings", "s.ini", "-j", "4"] + ([] if backup else ["--no-backup"]) + \
            listed
        trace = os.path.join(base, f"pinned{number}.trace")
        run = subprocess.Popen(["strace", "-f", "-q", "-o", trace, "-e", f"trace={call}",
                                "-e", f"inject={call}:signal=KILL:when={nth}",
                                self.args.exe] + arguments, cwd=root,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        status = run.wait()
        with open(trace, encoding="utf-8", errors="replace") as lines:
            killed = "+++ killed by SIGKILL" in lines.read()
        os.remove(trace)
        wait_for_locks(root)
        problems = []
        if status == 0 and killed:
            problems.append("the run was killed, yet it ended well")
        self.pinned += killed
        problems += self.check(root, old, new, links, listed, backup)
        shutil.rmtree(root)
        return killed, problems

    def race_once(self, base, old, new, number):
        """Two runs at once over the same files; what each reported written."""
        root = os.path.join(base, f"race{number}")
        os.mkdir(root)
        _, listed, links = make_corpus(root)
        arguments = ["--settings", "s.ini", "--no-backup", "--json", "-j", "8"] + listed
        runs = [subprocess.Popen(self.args.emulator + [self.args.exe] + arguments, cwd=root,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                for _ in range(2)]
        written = set()
        for run in runs:
            out, _ = run.communicate()
            for line in out.decode("utf-8", "replace").splitlines():
                record = json.loads(line)
                if record.get("type") == "file" and record.get("written"):
                    written.add(record["path"])
        problems = []
        for name in old:
            data = read(os.path.join(root, name))
            listed_as = "f02-symlink.txt" if name == "f02.txt" else name
            if data not in (old[name], new[name]):
                problems.append(f"race {number}: {name} is neither old nor new")
            elif listed_as in written and data != new[name]:
                problems.append(f"race {number}: {name} was reported written and is old again")
        self.races += 1
        self.reported += len(written)
        shutil.rmtree(root)
        return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--kills", type=int, default=40)
    parser.add_argument("--races", type=int, default=5)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--emulator", action="append", default=[])
    args = parser.parse_args()
    args.exe = os.path.abspath(args.exe)
    # Where the file keeps a mark naming its journal (not under Wine), the
    # run after a kill reaches a file written in place by its other name.
    args.other_names = not args.emulator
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
        # The steps of a group's commit, where strace can stop the program
        # (not under an emulator, whose system calls are its own).
        if not args.emulator and shutil.which("strace"):
            number = 0
            # A thread names its new file before it links its backup.
            for call, nths in (("linkat", (1, 2, 3)), ("syncfs", (1, 2)), ("renameat2", (1, 2)),
                               ("unlinkat", (1, 2))):
                hit = 0
                for nth in nths:
                    killed, problems = checker.kill_at(base, old, new, call, nth, number)
                    hit += killed
                    failures += [f"killed at {call} #{nth}: {problem}" for problem in problems]
                    number += 1
                if not hit:
                    failures.append(f"no run was killed at {call}: the commit no longer calls it")
        for number in range(args.races):
            failures += checker.race_once(base, old, new, number)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    counts = ", ".join(f"{value} {key}" for key, value in checker.counts.items())
    print(f"seed {seed}: {checker.kills} kills over runs of {seconds[False]:.2f} s "
          f"(without backups) and {seconds[True]:.2f} s (with), {checker.pinned} at chosen "
          f"steps of a group's commit; files found: {counts}; "
          f"{checker.races} races of two runs, {checker.reported} writes reported")
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
