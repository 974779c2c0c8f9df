#!/usr/bin/env python3
"""sivrane-batch against the tools a user would otherwise pick.

Generates corpora from a seed, then times, side by side and in one run:
sivrane-batch (as it is, and under eatmydata, which turns its fsync into
nothing), perl -0777 -pi, a Python re.subn script (pycut.py), cp as the
floor and cp followed by sync as the floor of a durable copy. Every timing
starts from a fresh copy of the corpus (the copy is not timed) that has
been read once and synced, and the tools take turns within each round. The
files left by sivrane-batch, perl and Python must be identical (a hash over
the tree). Also times the engine's loop of the Linux build against the
i686 Windows build under Wine. Prints a report and, with --markdown and
--json, writes it as Markdown and its figures as JSON (for bench/plot.py).
See README.md.
"""
import argparse
import hashlib
import json
import os
import platform
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

WORDS = ("the of and to in is was for on that with as by at from his her are this have "
         "not but had they which one you were all she there would their we him been has "
         "when who will more no if out so said what up its about into than them can only "
         "other new some could time these two may then do first any my now such like our "
         "over man me even most made after also did many before must through years where "
         "much your way well down should because each just those people how too little "
         "state good very make world still own see men work long get here between both "
         "life being under never day same another know while last might us great old year "
         "off come since against go came right used take three file server text region "
         "replace backup folder window list marker").split()
# A few Japanese words in Shift-JIS: bytes from 0x80, and ASCII-range trail
# bytes, which every tool must treat as plain bytes.
JAPANESE = [w.encode("cp932") for w in ("置換", "ファイル", "サーバー", "設定", "日本語")]

MIB = 1 << 20
# The markers of case (F): one that nearly matches at every byte of a file
# of 'a's, and one of the same length whose first byte never occurs.
NEAR = "a" * 254 + "b"
NEVER = "b" + "a" * 254


# ---- corpora

def filler_pool(rng, size):
    """Text of words, capitals, punctuation and CR LF line ends; it never
    holds a marker, whose hyphen it never uses."""
    out = bytearray()
    line = 0
    while len(out) < size:
        r = rng.random()
        if r < 0.02:
            word = rng.choice(JAPANESE)
        else:
            word = rng.choice(WORDS).encode()
            if r < 0.10:
                word = word.capitalize()
            elif r < 0.11:
                word = word.upper()
        out += word
        line += len(word) + 1
        if line > 70:
            out += b".\r\n" if rng.random() < 0.5 else b",\r\n"
            line = 0
        else:
            out += b" "
    return bytes(out[:size])


def variants(m):
    """The marker in five cases; every tool must match them all."""
    return [m.upper().encode(), m.lower().encode(), m.capitalize().encode(),
            m.swapcase().encode(), m.encode()]


class Generator:
    def __init__(self, seed, start, end):
        self.rng = random.Random(seed)
        self.pool = filler_pool(self.rng, 4 * MIB)
        self.starts = variants(start)
        self.ends = variants(end)

    def filler(self, length):
        at = self.rng.randrange(0, len(self.pool) - length)
        return self.pool[at:at + length]

    def region(self, body):
        return self.rng.choice(self.starts) + self.filler(body) + self.rng.choice(self.ends)

    def small_file(self, size):
        """About `size` bytes with a few regions; some files have none, some
        a nested start marker or one that is never closed."""
        regions = self.rng.choice([0, 1, 2, 3, 3, 4, 5, 6])
        pieces = [self.filler(self.rng.randrange(50, 2000))]
        for _ in range(regions):
            body = self.rng.randrange(10, 400)
            if self.rng.random() < 0.1:
                pieces.append(self.rng.choice(self.starts) + self.filler(20) + self.region(body))
            else:
                pieces.append(self.region(body))
            pieces.append(self.filler(self.rng.randrange(50, 2000)))
        data = b"".join(pieces)
        if len(data) < size:
            data += self.filler(size - len(data))
        if self.rng.random() < 0.05:
            data += self.rng.choice(self.starts) + self.filler(100)  # never closed
        return data

    def spread(self, size, regions):
        """`size` bytes exactly with `regions` regions spread evenly; bodies
        of 100 bytes on average, shorter where the regions are dense."""
        if not regions:
            chunk = 256 * 1024
            return b"".join(self.filler(min(chunk, size - at)) for at in range(0, size, chunk))
        marker = len(self.starts[0]) + len(self.ends[0])
        # Room for the tail, and for gaps and bodies that come out longer
        # than their mean (many regions in a small file).
        room = (size - max(0.005 * size, 64 * regions ** 0.5)) / regions
        mean_body = int(min(100, room / 4))
        shortest = max(1, min(10, mean_body // 2))
        mean_gap = room - mean_body - marker
        low = int(min(20, mean_gap / 2))
        high = int(2 * mean_gap - low)
        if mean_body < 2 or high <= low:
            raise SystemExit(f"corpus generator: {regions} regions do not fit in {size} bytes")
        pieces = []
        for _ in range(regions):
            pieces.append(self.filler(self.rng.randrange(low, high)))
            pieces.append(self.region(self.rng.randrange(shortest, 2 * mean_body - shortest)))
        excess = sum(len(p) for p in pieces) - size
        if excess > 0:
            # Few regions far apart: the gaps can add up to more than the
            # file. Shorten each by the same share.
            keep = 1 - excess / sum(len(p) for p in pieces[0::2])
            for i in range(0, len(pieces), 2):
                pieces[i] = pieces[i][:int(len(pieces[i]) * keep)]
        data = b"".join(pieces)
        tail = []
        left = size - len(data)
        while left:
            n = min(left, 256 * 1024)
            tail.append(self.filler(n))
            left -= n
        return data + b"".join(tail)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_corpus(root, name, key, make):
    """corpus/NAME, made by make(folder) -> regions (None when not known
    beforehand); made again only when its parameters change."""
    folder = os.path.join(root, "corpus", name)
    stamp = folder + ".stamp"
    key = repr(key)
    if os.path.exists(stamp):
        with open(stamp) as f:
            saved = json.load(f)
        if saved["key"] == key:
            return saved["regions"]
        os.remove(stamp)
    shutil.rmtree(folder, ignore_errors=True)
    print(f"  making corpus {name}", flush=True)
    regions = make(folder)
    with open(stamp, "w") as f:
        json.dump({"key": key, "regions": regions}, f)
    return regions


def make_corpora(args):
    """Every corpus the run needs: {name: regions generated, or None}."""
    s, e = args.start, args.end
    made = {}

    def tree(folder, small, files=None):
        # The same generator as the first comparison's corpus (a), so that
        # (E) is that corpus byte for byte, and the first files of (H) are (E).
        gen = Generator(args.seed if small else f"{args.seed}/D", s, e)
        total = 0
        for i in range(files or args.files):
            path = os.path.join(folder, f"dir{i % 50:02d}", f"file{i:05d}.txt")
            if small:
                write(path, gen.small_file(args.file_size))
            else:
                n = gen.rng.randint(args.dense_regions - 30, args.dense_regions + 30)
                write(path, gen.spread(args.file_size, n))
                total += n
        return None if small else total

    def one_file(name, size, regions):
        def make(folder):
            gen = Generator(f"{args.seed}/{name}", s, e)
            write(os.path.join(folder, "big.txt"), gen.spread(size, regions))
            return regions
        made[name] = make_corpus(args.work, name, (args.seed, s, e, size, regions, 3), make)

    if wanted(args, "A"):
        one_file("A", args.mid_mib * MIB, args.mid_regions)
    if wanted(args, "B"):
        one_file("B", args.big_mib * MIB, args.big_regions)
    if wanted(args, "C"):
        one_file("C", args.big_mib * MIB, 0)
    made["D"] = make_corpus(args.work, "D", (args.seed, s, e, args.files, args.file_size,
                                             args.dense_regions, 3),
                            lambda folder: tree(folder, False))
    made["E"] = make_corpus(args.work, "E", (args.seed, s, e, args.files, args.file_size, 3),
                            lambda folder: tree(folder, True))
    if wanted(args, "H"):
        many = DRY_RUN_SCALE * args.files
        made["H"] = make_corpus(args.work, "H", (args.seed, s, e, many, args.file_size, 3),
                                lambda folder: tree(folder, True, many))

    def near(folder):
        write(os.path.join(folder, "big.txt"), b"a" * (args.near_mib * MIB))
        return 0
    if wanted(args, "F"):
        made["F"] = make_corpus(args.work, "F", (args.near_mib, 3), near)
    if wanted(args, "sweep"):
        for regions in args.sweep_regions:
            one_file(f"sweep-{regions}", args.sweep_mib * MIB, regions)
    return made


# The dry-run case runs on (E) and on a tree this many times its size.
DRY_RUN_SCALE = 4
CASE_KEYS = ("A", "B", "C", "D", "E", "F", "G", "H", "J", "sweep", "memory", "engine")


def wanted(args, key):
    return args.only is None or key in args.only


# ---- runs

def tree_files(folder):
    found = []
    for base, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            found.append(os.path.join(base, name))
    return found


def tree_hash(folder, skip_backups=False):
    """SHA-256 over every file's relative path and bytes, in sorted order."""
    h = hashlib.sha256()
    for path in tree_files(folder):
        rel = os.path.relpath(path, folder)
        if skip_backups and re.search(r"\.bac\d*$", rel):
            continue
        h.update(rel.encode() + b"\0")
        with open(path, "rb") as f:
            while True:
                block = f.read(MIB)
                if not block:
                    break
                h.update(block)
        h.update(b"\0")
    return h.hexdigest()


def warm(folder):
    for path in tree_files(folder):
        with open(path, "rb") as f:
            while f.read(8 * MIB):
                pass


def fresh_copy(source, target):
    shutil.rmtree(target, ignore_errors=True)
    subprocess.run(["cp", "-r", source, target], check=True)
    warm(target)
    os.sync()


def run_timed(commands, cwd):
    """Runs the commands one after another; (wall seconds, user + system CPU
    seconds, standard output of the last). wait4 gives each one's CPU time."""
    cpu = 0.0
    out = b""
    started = time.perf_counter()
    for command in commands:
        with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
            child = subprocess.Popen(command, cwd=cwd, stdout=stdout, stderr=stderr)
            _, status, usage = os.wait4(child.pid, 0)
            child.returncode = os.waitstatus_to_exitcode(status)
            cpu += usage.ru_utime + usage.ru_stime
            if child.returncode != 0:
                stderr.seek(0)
                raise SystemExit(f"failed ({child.returncode}): {' '.join(command)[:300]}\n"
                                 f"{stderr.read().decode(errors='replace')}")
            stdout.seek(0)
            out = stdout.read()
    return time.perf_counter() - started, cpu, out


def peak_memory_kib(command, cwd):
    """Peak resident size by GNU time (%M, KiB)."""
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, cwd=cwd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise SystemExit(f"failed under /usr/bin/time: {' '.join(command)[:300]}")
    return int(done.stderr.decode().strip().splitlines()[-1])


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Contender:
    """One way of running a case: a tool and its options."""

    def __init__(self, tool, backup=False, eat=False, jobs=None, server="Bench",
                 markers=None, label=None, corpus=None, dry=False, listed=False):
        self.tool, self.backup, self.eat, self.jobs = tool, backup, eat, jobs
        self.server, self.markers = server, markers
        # A corpus of its own (else the case's); a dry run reads the corpus
        # itself, which it must leave as it was.
        self.corpus, self.dry = corpus, dry
        self.listed = listed  # every file as a PATH, not -r on the folder
        if label is None:
            if tool in FLOORS:
                label = FLOORS[tool] + (", backups" if backup else "")
            elif tool == "batch":
                label = "sivrane-batch" + ("" if backup else " --no-backup")
                if jobs:
                    label += f" -j {jobs}"
                if eat:
                    label += ", eatmydata"
            else:
                label = tool
        self.label = label

    @property
    def flushes(self):
        return (self.tool in ("batch", "window", "cp + sync", "cp -r + syncfs") + tuple(FLOORS)
                and not self.eat and not self.dry)

    @property
    def checked(self):
        return not self.tool.startswith("cp") and not self.dry


# The durable floor (bench/floor.cpp): per file, write a new file beside
# it, fsync it, rename it over, fsync the folder; batched, every new file,
# one syncfs, every rename, one syncfs. With backups a hard link NAME.bac
# to the old file comes before the rename (plain: then an fsync of the
# folder; batched: every link, then one syncfs).
FLOORS = {"floor": "durable floor", "floor batched": "durable floor, batched"}


def floor_contenders(batched=True, backups=True):
    found = []
    for backup in ((False, True) if backups else (False,)):
        for tool in (("floor", "floor batched") if batched else ("floor",)):
            found.append(Contender(tool, backup=backup))
    return found


def floor_label(tool, backup):
    return FLOORS[tool] + (", backups" if backup else "")


def batch_contenders(backups=True, jobs=None):
    """sivrane-batch without and with backups, each as is and under
    eatmydata."""
    found = []
    for backup in ((False, True) if backups else (False,)):
        for eat in (False, True):
            found.append(Contender("batch", backup=backup, eat=eat, jobs=jobs))
    return found


def peers(tree):
    found = [Contender("perl"), Contender("python"), Contender("cp"), Contender("cp + sync")]
    if tree:
        found.append(Contender("cp -r + syncfs"))
    return found


class Case:
    def __init__(self, key, title, corpus, tree, contenders, rounds, size, files, regions,
                 root=None):
        self.key, self.title, self.corpus, self.tree = key, title, corpus, tree
        self.root = root  # the folder the copies go to, when not the work folder
        self.contenders, self.rounds = contenders, rounds
        self.size, self.files, self.regions = size, files, regions
        self.times = {c.label: [] for c in contenders}
        self.cpu = {c.label: [] for c in contenders}
        self.load = None

    def median(self, label):
        return statistics.median(self.times[label])

    def ratio(self, a, b):
        """Median of the per-round ratios a / b."""
        return statistics.median(x / y for x, y in zip(self.times[a], self.times[b]))

    def by_label(self, label):
        return next(c for c in self.contenders if c.label == label)

    def floor_ratio(self, label, batched):
        """The ratio of `label` to the durable floor with the same backups,
        or None when that floor did not run."""
        backup = self.by_label(label).backup
        floor = floor_label("floor batched" if batched else "floor", backup)
        return self.ratio(label, floor) if floor in self.times else None


class Bench:
    def __init__(self, args):
        self.args = args
        self.root = args.work
        self.ini = os.path.join(self.root, "bench.ini")
        servers = [("Bench", [(args.start, args.end)]), ("Near", [(NEAR, args.end)]),
                   ("Never", [(NEVER, args.end)]),
                   ("Two", [(args.start, args.end), SECOND_RULE])]
        with open(self.ini, "w") as f:
            f.write(f"[ServerName]\nSNo={len(servers)}\n")
            for i, (name, _) in enumerate(servers):
                f.write(f"SName{i:02d}={name}\n")
            for name, rules in servers:
                f.write(f"[{name}]\nSNo={len(rules)}\n")
                for i, (start, end) in enumerate(rules):
                    f.write(f"FChar{i:02d}={start}\nTChar{i:02d}={end}\nLChar{i:02d}=\n")
        self.floor = os.path.join(os.path.dirname(args.batch), "bench_floor")
        self.window = os.path.join(os.path.dirname(args.batch), "bench_window")
        self.servers = [name for name, _ in servers]
        self.source_hashes = {}
        self.problems = []

    def source_hash(self, corpus):
        if corpus not in self.source_hashes:
            self.source_hashes[corpus] = tree_hash(os.path.join(self.root, "corpus", corpus))
        return self.source_hashes[corpus]

    def commands(self, case, c, target, root=None):
        """The commands of contender `c` on the copy `target` (relative to
        `root`, by default the work folder), run one after another."""
        work = os.path.join(root or self.root, target)
        if case.tree:
            files = [os.path.relpath(p, self.root) for p in tree_files(work)]
            batch_paths = ["-r", target]
            copy = ["cp", "-r", target, target + "-cp"]
            copied = [target + "-cp" + f[len(target):] for f in files]
        else:
            files = [os.path.join(target, "big.txt")]
            batch_paths = files
            copy = ["cp", files[0], files[0] + ".cp"]
            copied = [files[0] + ".cp"]
        start, end = c.markers or (self.args.start, self.args.end)
        if c.tool == "batch":
            command = [self.args.batch, "--settings", self.ini, "--server", c.server]
            if not c.backup:
                command.append("--no-backup")
            if c.jobs:
                command += ["-j", str(c.jobs)]
            if c.dry:
                command.append("--dry-run")
            return [(["eatmydata"] if c.eat else []) + command +
                    (files if c.listed else batch_paths)]
        if c.tool == "window":  # the window's run, every file listed as the window lists them
            return [[self.window, self.ini, str(self.servers.index(c.server))] +
                    ([] if c.backup else ["--no-backup"]) + files]
        if c.tool in FLOORS:
            command = [self.floor] + (["--batched"] if c.tool == "floor batched" else [])
            if c.backup:
                command.append("--backup")
            return [command + ["--cut", start, end] + batch_paths]
        if c.tool == "perl":
            return [["perl", "-0777", "-pi", "-e", perl_pattern(start, end)] + files]
        if c.tool == "python":
            return [[sys.executable, os.path.join(HERE, "pycut.py"), start, end] + files]
        if c.tool == "cp":
            return [copy]
        if c.tool == "cp + sync":  # fsync of each file of the copy
            return [copy, ["sync", "--"] + copied]
        if c.tool == "cp -r + syncfs":  # one flush of the whole file system
            return [copy, ["sync", "-f", target + "-cp"]]
        raise ValueError(c.tool)

    def run_case(self, case):
        """Fills case.times and case.cpu; checks the outputs after the first
        round."""
        root = case.root or self.root
        hashes, counts = {}, {}
        targets = set()
        before = load_average()
        for rep in range(case.rounds):
            # Each round starts with another contender, so none is always
            # first after the copies.
            shift = rep % len(case.contenders)
            for c in case.contenders[shift:] + case.contenders[:shift]:
                corpus = c.corpus or case.corpus
                source = os.path.join(self.root, "corpus", corpus)
                if c.dry:
                    # Nothing to copy: it reads the corpus, warm like a copy.
                    target = os.path.relpath(source, root)
                    if rep == 0:
                        self.source_hash(corpus)
                    warm(source)
                else:
                    target = "run-" + corpus
                    targets.add(target)
                    fresh_copy(source, os.path.join(root, target))
                    shutil.rmtree(os.path.join(root, target + "-cp"), ignore_errors=True)
                elapsed, cpu, out = run_timed(self.commands(case, c, target, root), root)
                case.times[c.label].append(elapsed)
                case.cpu[c.label].append(cpu)
                work = os.path.join(root, target)
                if rep == 0 and c.dry and tree_hash(work) != self.source_hash(corpus):
                    self.problems.append(f"{case.title}: {c.label} changed the files")
                if rep == 0 and c.checked:
                    hashes[c.label] = tree_hash(work, skip_backups=True)
                    if c.tool == "batch":
                        counts[c.label] = sum(int(n) for n in re.findall(
                            r"^(\d+)(?:回)?\t", out.decode(errors="replace"), re.M))
                    elif c.tool == "python" or c.tool in FLOORS:
                        counts[c.label] = int(out.decode().strip() or 0)
                    if c.tool == "batch" or c.tool in FLOORS:
                        self.check_backups(case, source, work, c.backup)
                print(f"  {case.key} {c.label:38s} round {rep + 1}/{case.rounds}: "
                      f"{elapsed:8.3f} s", flush=True)
        for target in targets:
            shutil.rmtree(os.path.join(root, target), ignore_errors=True)
            shutil.rmtree(os.path.join(root, target + "-cp"), ignore_errors=True)
        case.load = (before, load_average())
        if hashes and len(set(hashes.values())) != 1:
            self.problems.append(f"{case.title}: the outputs differ: {hashes}")
        if case.regions == 0 and set(hashes.values()) != {self.source_hash(case.corpus)}:
            self.problems.append(f"{case.title}: the file changed")
        if counts and len(set(counts.values())) != 1 or counts and (
                case.regions is not None and set(counts.values()) != {case.regions}):
            self.problems.append(f"{case.title}: region counts {counts}, "
                                 f"generated {case.regions}")
        case.hashes, case.counts = hashes, counts

    def check_backups(self, case, source, work, backup):
        """Each backup holds the original; without backups there is none."""
        for path in tree_files(work):
            if re.search(r"\.bac\d*$", path):
                if not backup:
                    self.problems.append(f"{case.title}: a backup without backups: {path}")
                    return
                original = os.path.join(source, os.path.relpath(path[:-4], work))
                with open(path, "rb") as a, open(original, "rb") as b:
                    if a.read() != b.read():
                        self.problems.append(f"{case.title}: backup differs: {path}")
                        return

    def memory(self, corpus, contenders):
        """{label: peak KiB} of one run each."""
        source = os.path.join(self.root, "corpus", corpus)
        target = "run-" + corpus
        case = Case(corpus, corpus, corpus, False, contenders, 1, 0, 1, None)
        result = {}
        for c in contenders:
            fresh_copy(source, os.path.join(self.root, target))
            result[c.label] = peak_memory_kib(self.commands(case, c, target)[0], self.root)
        shutil.rmtree(os.path.join(self.root, target), ignore_errors=True)
        return result


# The second rule of the server "Two" (the dry-run case): its markers never
# occur, so it scans every file and cuts nothing.
SECOND_RULE = ("OPEN-NOTE", "CLOSE-NOTE")


def perl_pattern(start, end):
    return r"s/\Q" + start + r"\E.*?\Q" + end + r"\E//gsi"


# ---- the engine, Linux against Windows (Wine)

def engine_loop(args):
    """The engine's timing loop of the Linux build (SSE2 and portable scan)
    and of the i686 Windows build under Wine, interleaved: {build: {figure:
    MiB/s, the median over the rounds}}, or None without the programs."""
    linux = os.path.join(os.path.dirname(args.batch), "bench_engine_loop")
    builds = {"Linux x86-64 (SSE2)": [linux],
              "Linux x86-64, portable scan": [linux + "_portable"]}
    exe = os.path.join(args.win32_build, "bin", "bench_engine_loop.exe")
    if os.path.exists(exe):
        builds["Windows i686 under Wine"] = [os.path.join(ROOT, "scripts", "wine-env.sh"),
                                             args.win32_build, "wine", exe]
    builds = {k: v for k, v in builds.items() if os.access(v[0], os.X_OK)}
    if not builds:
        return None
    for command in builds.values():  # the Wine prefix is made on first use
        subprocess.run(command + ["1"], check=True, capture_output=True)
    figures = {build: {} for build in builds}
    for _ in range(args.runs_engine):
        for build, command in builds.items():
            out = subprocess.run(command + [str(args.engine_repetitions)], check=True,
                                 capture_output=True, text=True).stdout
            for line in out.splitlines():
                if line.startswith("{"):
                    row = json.loads(line)
                    figures[build].setdefault(row["name"], []).append(row["mib_per_s"])
    return {build: {name: statistics.median(v) for name, v in rows.items()}
            for build, rows in figures.items()}


# ---- the machine

def machine():
    info = {}
    info["nproc"] = str(os.cpu_count())
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    info["CPU"] = model
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal"):
                info["memory"] = f"{int(line.split()[1]) / MIB:.1f} GiB"
    info["kernel"] = platform.release()
    return info


def disk(folder):
    out = subprocess.run(["df", "-T", "-h", folder], capture_output=True, text=True).stdout
    fields = out.strip().splitlines()[-1].split()
    return f"{fields[0]}, {fields[1]}, mounted on {fields[-1]} ({fields[2]} total)"


def file_system(folder):
    """`uname -r`, `findmnt -no FSTYPE,OPTIONS` of the folder and, on ext4,
    whether it has a journal: from `dumpe2fs -h` when the device can be
    read, else from /proc/fs/jbd2 (a journal has an entry there)."""
    fstype, options = (output_of(["findmnt", "-no", "FSTYPE,OPTIONS", "-T", folder]).split()
                       + ["?", "?"])[:2]
    source = output_of(["findmnt", "-no", "SOURCE", "-T", folder])
    text = f"`uname -r` {platform.release()}; `findmnt -no FSTYPE,OPTIONS`: {fstype} {options}"
    if fstype == "ext4":
        features = ""
        for line in output_of(["dumpe2fs", "-h", source]).splitlines():
            if line.startswith("Filesystem features:"):
                features = line.split(":", 1)[1].split()
        if features:
            journal = ("with a journal" if "has_journal" in features else "without a journal")
            text += f"; {journal} (`dumpe2fs -h {source}`)"
        else:
            dev = os.path.basename(os.path.realpath(source))
            jbd2 = os.path.isdir("/proc/fs/jbd2") and any(
                name.startswith(dev + "-") for name in os.listdir("/proc/fs/jbd2"))
            text += (f"; {'with' if jbd2 else 'without'} a journal (`dumpe2fs -h {source}` "
                     f"cannot read the device here; /proc/fs/jbd2 "
                     f"{'has' if jbd2 else 'has no'} entry for {dev})")
    return text


class LoopExt4:
    """A journaled ext4 made in an image file and mounted by loop, for the
    case of an ordinary disk (the machine's own may have no journal)."""

    def __init__(self, args):
        self.image = os.path.join(args.work, "ext4-journal.img")
        self.mount = os.path.join(args.work, "ext4-journal")
        self.mib = args.ext4_mib
        self.mounted = False
        self.why = None

    def __enter__(self):
        def run(command):
            done = subprocess.run(command, capture_output=True, text=True)
            if done.returncode != 0:
                raise OSError(f"{' '.join(command)}: {done.stderr.strip() or done.returncode}")
        try:
            if os.geteuid() != 0:
                raise OSError("mounting an image needs root")
            if os.path.ismount(self.mount):
                run(["umount", self.mount])
            if os.path.exists(self.image):
                os.remove(self.image)
            os.makedirs(self.mount, exist_ok=True)
            run(["truncate", "-s", f"{self.mib}M", self.image])
            run(["mkfs.ext4", "-F", "-q", "-O", "has_journal", self.image])
            run(["mount", "-o", "loop", self.image, self.mount])
            self.mounted = True
        except OSError as e:
            self.why = str(e)
            print(f"  no journaled ext4 image, its case is skipped: {self.why}", flush=True)
        return self

    def __exit__(self, *_):
        if self.mounted:
            subprocess.run(["umount", self.mount])
        if os.path.exists(self.image):
            os.remove(self.image)


def output_of(command):
    try:
        return subprocess.run(command, capture_output=True, text=True).stdout.strip()
    except OSError:
        return ""


def versions(args):
    build = "unknown"
    cache = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(args.batch))),
                         "CMakeCache.txt")
    if os.path.exists(cache):
        for line in open(cache):
            if line.startswith("CMAKE_BUILD_TYPE:"):
                build = line.split("=", 1)[1].strip()
    commit = output_of(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"])
    dirty = output_of(["git", "-C", ROOT, "status", "--porcelain"])

    def package(name):
        return output_of(["dpkg-query", "-W", "-f", "${Version}", name]) or "?"
    found = {
        "sivrane-batch": f"{args.batch} (CMAKE_BUILD_TYPE={build}; commit {commit or '?'}"
                         f"{' with uncommitted changes' if dirty else ''})",
        "GNU time": f"/usr/bin/time (Debian package time {package('time')})",
        "eatmydata": f"Debian package eatmydata {package('eatmydata')}",
        "perl": output_of(["perl", "-e", "print $^V"]),
        "python": platform.python_version(),
        "cp": (output_of(["cp", "--version"]).splitlines() or ["?"])[0],
    }
    if os.path.exists(os.path.join(args.win32_build, "bin", "bench_engine_loop.exe")):
        gcc = output_of(["i686-w64-mingw32-g++-posix", "-dumpfullversion"])
        found["Windows build"] = (f"{args.win32_build} (i686-w64-mingw32-g++-posix {gcc}), "
                                  f"{output_of(['wine', '--version'])}")
    return found


# ---- main

def parse_args():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--batch", default=os.path.join(ROOT, "build-batch", "bin",
                                                        "sivrane-batch"))
    parser.add_argument("--win32-build", default=os.path.join(ROOT, "build-win32"),
                        help="the cross build holding bin/bench_engine_loop.exe")
    parser.add_argument("--work", default="/work/bench-tmp",
                        help="folder for the corpora and the copies (a real disk, not tmpfs)")
    parser.add_argument("--quick", action="store_true",
                        help="small corpora and one or two rounds, for a look in a minute")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--start", default="BEGIN-CUT")
    parser.add_argument("--end", default="END-CUT")
    parser.add_argument("--files", type=int, help="files of (D) and (E) (5000)")
    parser.add_argument("--file-size", type=int, default=20 * 1024)
    parser.add_argument("--dense-regions", type=int, default=370,
                        help="regions per file of (D), on average")
    parser.add_argument("--mid-mib", type=int, help="size of (A) (64)")
    parser.add_argument("--mid-regions", type=int, help="regions of (A) (140000)")
    parser.add_argument("--big-mib", type=int, help="size of (B) and (C) (256)")
    parser.add_argument("--big-regions", type=int, help="regions of (B) (500000)")
    parser.add_argument("--near-mib", type=int, help="size of (F) (10)")
    parser.add_argument("--sweep-mib", type=int, help="size of each file of the sweep (64)")
    parser.add_argument("--sweep-regions", help="regions of the sweep's files "
                        "(0,1000,10000,100000,1000000, scaled with --sweep-mib)")
    parser.add_argument("--jobs", default="1,2,4,8,16", help="the -j values of the jobs table")
    parser.add_argument("--runs-a", "--runs-small", dest="runs_a", type=int,
                        help="rounds of (D) and (E) (3)")
    parser.add_argument("--runs-big", type=int, help="rounds of (A), (B), (C), (F) (3)")
    parser.add_argument("--runs-jobs", type=int, help="rounds of the jobs table (3)")
    parser.add_argument("--runs-sweep", type=int, help="rounds of the sweep (3)")
    parser.add_argument("--runs-engine", type=int, default=3,
                        help="rounds of the engine loop, each build in turn")
    parser.add_argument("--engine-repetitions", type=int, default=41)
    parser.add_argument("--once", action="store_true",
                        help="one round of every case (the corpora keep their sizes)")
    parser.add_argument("--only", help="run only these cases, comma-separated, of " +
                        ",".join(CASE_KEYS))
    parser.add_argument("--ext4-mib", type=int, default=1024,
                        help="size of the journaled ext4 image of (G)")
    parser.add_argument("--markdown", help="write the results as Markdown to this file")
    parser.add_argument("--json", help="write the figures as JSON to this file (bench/plot.py)")
    args = parser.parse_args()
    full = dict(files=5000, mid_mib=64, mid_regions=140000, big_mib=256, big_regions=500000,
                near_mib=10, sweep_mib=64, runs_a=3, runs_big=3, runs_jobs=3, runs_sweep=3)
    quick = dict(files=200, mid_mib=4, mid_regions=8750, big_mib=8, big_regions=15000,
                 near_mib=1, sweep_mib=4, runs_a=2, runs_big=2, runs_jobs=1, runs_sweep=1)
    if args.once:
        for name in ("runs_a", "runs_big", "runs_jobs", "runs_sweep"):
            full[name] = quick[name] = 1
        if args.runs_engine == 3:
            args.runs_engine = 1
    for name, value in (quick if args.quick else full).items():
        if getattr(args, name) is None:
            setattr(args, name, value)
    if args.only is not None:
        args.only = args.only.split(",")
        unknown = set(args.only) - set(CASE_KEYS)
        if unknown:
            parser.error(f"no such case: {', '.join(sorted(unknown))}")
    if args.sweep_regions is None:
        scale = args.sweep_mib / 64
        args.sweep_regions = ",".join(str(round(n * scale)) for n in
                                      (0, 1000, 10000, 100000, 1000000))
    args.sweep_regions = [int(n) for n in args.sweep_regions.split(",")]
    args.jobs = [int(n) for n in args.jobs.split(",")]
    args.batch = os.path.abspath(args.batch)
    args.work = os.path.abspath(args.work)
    args.win32_build = os.path.abspath(args.win32_build)
    return args


def main():
    args = parse_args()
    # A kill still unmounts the loop image (the finally blocks run).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    for marker in (args.start, args.end):
        # The filler never holds a hyphen, so a marker with one never turns up
        # by chance.
        if not marker.isascii() or "-" not in marker:
            raise SystemExit(f"markers must be ASCII and hold a hyphen: {marker!r}")
    if not os.access(args.batch, os.X_OK):
        raise SystemExit(f"no sivrane-batch at {args.batch}: build it first (see README.md)")
    for helper in ("bench_floor", "bench_window"):
        found = os.path.join(os.path.dirname(args.batch), helper)
        if not os.access(found, os.X_OK):
            raise SystemExit(f"no {helper} at {found}: build it first (see README.md)")
    for program, package in (("/usr/bin/time", "time"), ("eatmydata", "eatmydata")):
        if not shutil.which(program):
            raise SystemExit(f"{program} is missing: apt-get install {package}")
    os.makedirs(args.work, exist_ok=True)
    started = time.time()

    print(f"corpora in {args.work} (seed {args.seed})", flush=True)
    regions = make_corpora(args)
    bench = Bench(args)
    args.load_before = load_average()
    mid, big = args.mid_mib * MIB, args.big_mib * MIB
    nfiles, fsize = args.files, args.file_size
    cases = {}

    def add(key, title, corpus, tree, contenders, rounds, size, files=1, root=None):
        if wanted(args, key if key in CASE_KEYS else "sweep"):
            cases[key] = Case(key, title, corpus, tree, contenders, rounds, size, files,
                              regions[corpus], root)

    add("A", f"(A) {args.mid_mib} MiB, {args.mid_regions:,} regions", "A", False,
        batch_contenders(backups=False) + floor_contenders(False, False) + peers(False),
        args.runs_big, mid)
    add("B", f"(B) {args.big_mib} MiB, {args.big_regions:,} regions", "B", False,
        batch_contenders() + floor_contenders(False) + peers(False), args.runs_big, big)
    add("C", f"(C) {args.big_mib} MiB, no region", "C", False,
        batch_contenders(backups=False) + floor_contenders(False, False) + peers(False),
        args.runs_big, big)
    # The window lists every file; sivrane-batch given the same list is its
    # measure.
    window = [Contender("window", backup=True, label=S_WINDOW),
              Contender("batch", backup=True, listed=True, label=S_B_LISTED)]
    add("D", f"(D) {nfiles:,} files of {fsize // 1024} KiB, about {args.dense_regions} "
        "regions each", "D", True,
        batch_contenders() + floor_contenders() + peers(True) + window,
        args.runs_a, nfiles * fsize, nfiles)
    add("E", f"(E) {nfiles:,} files of {fsize // 1024} KiB, 0 to 6 regions each", "E", True,
        batch_contenders() + floor_contenders() + peers(True), args.runs_a, nfiles * fsize,
        nfiles)
    near = [Contender("batch", server="Near", label="sivrane-batch, near-matching marker"),
            Contender("batch", server="Never", label="sivrane-batch, never-starting marker"),
            Contender("perl", markers=(NEAR, args.end), label="perl, near-matching marker"),
            Contender("perl", markers=(NEVER, args.end), label="perl, never-starting marker"),
            Contender("python", markers=(NEAR, args.end),
                      label="python, near-matching marker"),
            Contender("python", markers=(NEVER, args.end),
                      label="python, never-starting marker")]
    add("F", f"(F) {args.near_mib} MiB of `a`", "F", False, near, args.runs_big,
        args.near_mib * MIB)
    loop = LoopExt4(args) if wanted(args, "G") else None
    if loop:
        loop.__enter__()
    if loop and loop.mounted:
        # Only the tools that flush: the file system's journal is the point.
        add("G", f"(G) (D) on a journaled ext4 (loop image of {args.ext4_mib} MiB)", "D",
            True, [Contender("batch"), Contender("batch", backup=True)] +
            floor_contenders() + [Contender("cp"), Contender("cp -r + syncfs")],
            args.runs_a, nfiles * fsize, nfiles, root=loop.mount)
    many = DRY_RUN_SCALE * nfiles
    add("H", f"(H) dry run, two rules, one job: {many:,} files against {nfiles:,}", "E", True,
        [Contender("batch", server="Two", jobs=1, dry=True, corpus=corpus, listed=listed,
                   label=f"sivrane-batch -n -j 1, two rules, {n:,} files"
                         f"{' listed' if listed else ', -r'}")
         for listed in (False, True) for corpus, n in (("E", nfiles), ("H", many))],
        args.runs_a, nfiles * fsize, nfiles)
    jobs = []
    for j in args.jobs:
        jobs += batch_contenders(jobs=j)
    add("J", f"(D) by jobs, {nfiles:,} files", "D", True, jobs + [Contender("cp")],
        args.runs_jobs, nfiles * fsize, nfiles)
    sweep = []
    for n in args.sweep_regions:
        key = f"sweep-{n}"
        add(key, f"{args.sweep_mib} MiB, {n:,} regions", key, False,
            batch_contenders(backups=False) + [Contender("perl"), Contender("python"),
                                               Contender("cp")],
            args.runs_sweep, args.sweep_mib * MIB)
        if key in cases:
            sweep.append(key)

    args.file_systems = {args.work: file_system(args.work)}
    try:
        if "G" in cases:
            args.file_systems[loop.mount] = file_system(loop.mount)
        elif loop:
            args.file_systems["journaled ext4 image"] = f"not made: {loop.why}"
        for case in cases.values():
            print(f"{case.title}", flush=True)
            bench.run_case(case)
    finally:
        if loop:
            loop.__exit__()
    memory = {}
    if wanted(args, "memory") and all(k in cases for k in "ABC"):
        print("peak memory", flush=True)
        memory = {
            "A": bench.memory("A", [Contender("batch"), Contender("perl"),
                                    Contender("python")]),
            "B": bench.memory("B", [Contender("batch"), Contender("batch", backup=True),
                                    Contender("perl"), Contender("python")]),
            "C": bench.memory("C", [Contender("batch"), Contender("perl"),
                                    Contender("python")]),
        }
    engine = None
    if wanted(args, "engine"):
        print("engine loop, Linux and Windows", flush=True)
        engine = engine_loop(args)
    args.load_after = load_average()
    args.minutes = (time.time() - started) / 60

    report = Report(args, cases, sweep, memory, engine, bench.problems)
    text = report.markdown()
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(text)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(report.data(), f, indent=1)
            f.write("\n")
    if bench.problems:
        raise SystemExit("\n".join(bench.problems))


# ---- report

S_NB, S_NB_EAT = "sivrane-batch --no-backup", "sivrane-batch --no-backup, eatmydata"
S_B, S_B_EAT = "sivrane-batch", "sivrane-batch, eatmydata"
S_WINDOW = "the window's run (bench_window), backups"
S_B_LISTED = "sivrane-batch, every file listed"


def verdict(ok):
    return "met" if ok else "**missed**"


class Report:
    def __init__(self, args, cases, sweep, memory, engine, problems):
        self.args, self.cases, self.sweep = args, cases, sweep
        self.memory, self.engine, self.problems = memory, engine, problems
        self.targets = self.evaluate()

    # -- targets

    def evaluate(self):
        """[(target, case, contender pair, limit, (ratio as is, ratio under
        eatmydata), why)]."""
        c = self.cases
        found = []

        def timed(text, key, plain, eat, ref, limit):
            if key not in c or ref not in c[key].times:
                return
            case = c[key]
            ratios = (case.ratio(plain, ref), case.ratio(eat, ref) if eat else None)
            found.append(dict(target=text, case=case.title, limit=limit, ratios=ratios,
                              why=self.why(case, plain, eat, ref, limit, ratios)))

        for key in ("A", "B"):
            timed("large file, many regions, no backup: at most 2x cp", key, S_NB, S_NB_EAT,
                  "cp", 2)
            timed("large file, many regions, no backup: at most 1/4 of perl", key, S_NB,
                  S_NB_EAT, "perl", 0.25)
        timed("large file, many regions, backups: at most 2.5x cp", "B", S_B, S_B_EAT, "cp",
              2.5)
        for key in ("D", "E"):
            timed("many small files, no backup, default jobs: at most 0.7x cp -r", key, S_NB,
                  S_NB_EAT, "cp", 0.7)
            timed("many small files, backups, default jobs: at most 1x cp -r", key, S_B,
                  S_B_EAT, "cp", 1)
        timed("near-matching marker: at most 3x the never-starting one", "F",
              "sivrane-batch, near-matching marker", None,
              "sivrane-batch, never-starting marker", 3)
        timed("one large file, no backup: at most 1.0x the durable floor", "B", S_NB, None,
              floor_label("floor", False), 1.0)
        timed("one large file, no backup: at most 0.3x perl", "B", S_NB, None, "perl", 0.3)
        timed("the window's run over the same files, backups: at most 1.2x sivrane-batch's",
              "D", S_WINDOW, None, S_B_LISTED, 1.2)
        for key, limit, where in (("D", 1.2, "this disk"), ("G", 1.5, "journaled ext4")):
            timed(f"many small files, -r, default jobs, no backup, {where}: at most {limit}x "
                  "the batched durable floor", key, S_NB, None,
                  floor_label("floor batched", False), limit)
            timed(f"many small files, -r, default jobs, backups, {where}: at most {limit}x "
                  "the batched durable floor with backups", key, S_B, None,
                  floor_label("floor batched", True), limit)
        if "H" in c:
            labels = [x.label for x in c["H"].contenders]
            for few, many, way in ((labels[0], labels[1], "-r on the folder"),
                                   (labels[2], labels[3], "every file listed")):
                timed(f"dry run, two rules, one job, {way}: {DRY_RUN_SCALE}x the files in at "
                      "most 4.4x the time", "H", many, None, few, 4.4)
        for key, label in self.memory and (("A", S_NB), ("B", S_NB), ("B", S_B)) or ():
            factor = self.memory[key][label] * 1024 / c[key].size
            found.append(dict(target=f"peak memory, large file with regions, {label}: "
                                     "at most 1.2x its size",
                              case=c[key].title, limit=1.2, ratios=(factor, None),
                              why=None if factor <= 1.2 else
                              f"{label} peaked at {self.memory[key][label] / 1024:.0f} MiB for "
                              f"a file of {c[key].size / MIB:.0f} MiB"))
        return found

    def why(self, case, plain, eat, ref, limit, ratios):
        """Why a timed target was missed, from the figures of the run."""
        asis, without = ratios
        if asis <= limit:
            return None
        t, t_ref = case.median(plain), case.median(ref)
        cpu = statistics.median(case.cpu[plain])
        if eat is None:
            return (f"{plain} took {t:.3f} s against {t_ref:.3f} s ({cpu:.2f} s of CPU)")
        t_eat = case.median(eat)
        cpu_eat = statistics.median(case.cpu[eat])
        flush = t - t_eat
        text = []
        if without <= limit:
            text.append(f"missed only because of the flush: under eatmydata {without:.2f}x "
                        f"(met). The fsync costs about {flush:.3f} s of the {t:.3f} s")
        else:
            text.append(f"missed also without the flush ({without:.2f}x under eatmydata, "
                        f"{t_eat:.3f} s against {t_ref:.3f} s for {ref}; "
                        f"{cpu_eat:.2f} s of CPU in all threads)")
            if flush > 0.02 * t:
                text.append(f"the fsync adds {flush:.3f} s more")
        if ref == "cp":
            sync = case.median("cp + sync")
            text.append(f"cp never flushes: cp + sync takes {sync:.3f} s "
                        f"({case.ratio('cp + sync', 'cp'):.1f}x cp), and sivrane-batch as is "
                        f"is {case.ratio(plain, 'cp + sync'):.2f}x that")
            # The cheapest durable copy: one flush of the file system for a
            # folder, the file's fsync for a file.
            cheapest = "cp -r + syncfs" if "cp -r + syncfs" in case.times else "cp + sync"
            floor = case.ratio(cheapest, "cp")
            if floor > limit:
                text.append(f"no write that reaches the disk can meet it here: the cheapest "
                            f"durable copy ({cheapest}) is already {floor:.2f}x cp")
        return "; ".join(text)

    # -- Markdown

    def markdown(self):
        a = self.args
        c = self.cases
        out = ["# sivrane-batch against perl, Python and cp", ""]
        options = " ".join(x for x in ("--once" if a.once else "",
                                       "--quick" if a.quick else "",
                                       f"--only {','.join(a.only)}" if a.only else "") if x)
        out += ["Made by `bench/compare/compare.py` (see `bench/compare/README.md`)"
                f"{f' with `{options}`' if options else ''}; every figure below comes from "
                f"one run of it, which took {a.minutes:.1f} minutes."]
        if self.sweep and "J" in c:
            out[-1] += (" The plot `bench/plot.png` is drawn from the same run's "
                        "`bench/results.json` by `bench/plot.py`.")
            out += ["", "![time per MiB against regions per MiB; time against jobs](plot.png)"]
        out.append("")
        out += self.machine_section()
        out += self.method_section()
        out += self.targets_section()
        if any(k in c for k in "ABC"):
            out += ["## Large files", ""]
            out += ["Time is the median over the rounds; each ratio is the median of the "
                    "per-round ratios (below 1: faster than the other tool). \"Flushes\": "
                    "whether the new content is on the disk when the tool ends; perl, Python "
                    "and cp never flush, eatmydata turns sivrane-batch's fsync into nothing. "
                    "\"/ floor\" is the ratio to the durable floor (bench/floor.cpp) with the "
                    "same backups: write a new file, fsync it, [link the old one as NAME.bac, "
                    "fsync the folder,] rename it over, fsync the folder.", ""]
        for key in ("A", "B", "C"):
            if key in c:
                out += self.case_table(c[key])
        if any(k in c for k in "DEG"):
            out += ["## Many small files", ""]
            out += ["`-r` on the folder with the default jobs (one per processor, "
                    f"{os.cpu_count()} here); perl and Python get every file on their command "
                    "line; cp is `cp -r` of the folder. `cp + sync` is `cp -r` followed by "
                    "`sync FILE...` (an fsync of each file, one after another); "
                    "`cp -r + syncfs` is `cp -r` followed by `sync -f` (one flush of the whole "
                    "file system).", ""]
            out += ["The durable floor (bench/floor.cpp) runs on one thread; \"durable floor\" "
                    "flushes file by file as above, \"durable floor, batched\" writes every "
                    "new file without a flush, then one `syncfs`, [every link NAME.bac, one "
                    "`syncfs`,] every rename, one `syncfs`. \"/ floor\" and \"/ batched "
                    "floor\" are the ratios to the floor with the same backups.", ""]
        for key in ("D", "E", "G"):
            if key in c:
                out += self.case_table(c[key])
        if "H" in c:
            out += self.dry_run_section()
        if "J" in c:
            out += self.jobs_section()
        if "F" in c:
            out += self.near_section()
        if self.sweep:
            out += self.sweep_section()
        if self.memory:
            out += self.memory_section()
        if wanted(self.args, "engine"):
            out += self.engine_section()
        out += ["## Checks", ""]
        if self.problems:
            out += [f"- **{p}**" for p in self.problems]
        else:
            out.append("- On every case, the files left by sivrane-batch (each way it ran), "
                       "perl and Python hash the same (SHA-256 over the tree, backups left "
                       "out); every backup equals its original, and runs without backups "
                       "made none; (C) and (F) were left unchanged; sivrane-batch and Python "
                       "counted the same regions, the number generated where it is known.")
        out.append("")
        return "\n".join(out)

    def machine_section(self):
        a = self.args
        out = ["## Machine", ""]
        for k, v in machine().items():
            out.append(f"- {k}: {v}")
        out.append(f"- corpus folder: {a.work} on {disk(a.work)}")
        for folder, text in a.file_systems.items():
            out.append(f"- file system of {folder}: {text}")
        out.append(f"- load average (1, 5, 15 min) before the timings: {a.load_before}; "
                   f"after: {a.load_after}. The machine is shared with other work, which shows "
                   "here; each case's own load is in its heading.")
        for k, v in versions(a).items():
            out.append(f"- {k}: {v}")
        out.append("")
        return out

    def method_section(self):
        a = self.args
        return [
            "## Method", "",
            f"- Corpora generated from seed {a.seed}: English-like text with CR LF line ends "
            f"and a few Shift-JIS words; markers `{a.start}` .. `{a.end}` in five mixed "
            "cases. (E) is the corpus of the first comparison, with some regions nested or "
            "never closed; the other corpora spread their regions evenly, bodies of 100 "
            "bytes on average, or a quarter of the room per region where that is less (about "
            "13 bytes in (D)). (D) and (E) have 50 folders.",
            "- sivrane-batch: one server, one rule, empty replacement; `-r` on the folder "
            "of (D) and (E), the file otherwise. Each sivrane-batch run is timed as it is "
            "(its new files reach the disk before they are renamed into place, and their "
            "folders after: a flush a file with one job, one `syncfs` a group of files with "
            "several) and under "
            "`eatmydata`, which turns fsync into nothing, so that the cost of durability "
            "shows. perl: `perl -0777 -pi -e '" + perl_pattern(a.start, a.end) + "'` on the "
            "files; Python: `pycut.py` (`re.subn` with `re.I | re.S`, written back only when "
            "changed); cp: `cp` of the file or `cp -r` of the folder; cp + sync: the same, "
            "then `sync` of the copied files (fsync).",
            "- Each timing on a fresh copy of the corpus (copy not timed), read once "
            "beforehand and `sync`ed. Rounds: "
            f"{a.runs_big} for (A), (B), (C), (F); {a.runs_a} for (D), (E); {a.runs_jobs} "
            f"for the jobs table; {a.runs_sweep} for the sweep. Within a round the "
            "contenders take turns, each round starting with the next one. Times are "
            "medians; ratios are medians of the per-round ratios. CPU is user + system time "
            "of the process and its threads (wait4), the median.",
            "- After the first round the outputs are compared by a SHA-256 over the tree "
            "(see Checks).", ""]

    def targets_section(self):
        out = ["## Targets", "",
               "Each target on the figures of sivrane-batch as it is (with its fsync) and "
               "under eatmydata (no flush; the tools it is measured against never flush).", "",
               "| target | case | as is (fsync) | under eatmydata |", "|---|---|---|---|"]
        for t in self.targets:
            asis, without = t["ratios"]
            unit = "x" if "memory" not in t["target"] else "x the file"
            cells = [f"{asis:.2f}{unit}: {verdict(asis <= t['limit'])}"]
            cells.append(f"{without:.2f}{unit}: {verdict(without <= t['limit'])}"
                         if without is not None else "—")
            out.append(f"| {t['target']} | {t['case']} | " + " | ".join(cells) + " |")
        out.append("")
        missed = [t for t in self.targets if t["why"]]
        if missed:
            out += ["Why the missed ones were missed (figures of this run):", ""]
            for t in missed:
                out.append(f"- {t['target']}, {t['case']}: {t['why']}.")
            out.append("")
        return out

    def case_table(self, case):
        refs = [r for r in ("cp", "cp + sync", "cp -r + syncfs", "perl", "python")
                if r in case.times]
        floors = [(name, batched) for name, batched in (("floor", False),
                                                          ("batched floor", True))
                  if floor_label("floor batched" if batched else "floor", False) in case.times]
        mib = case.size / MIB
        out = [f"### {case.title}", "",
               f"Load average before and after: {case.load[0]}; {case.load[1]}.", "",
               "| contender | flushes | time | MiB/s | CPU | " +
               " | ".join(f"/ {r}" for r in refs + [name for name, _ in floors]) + " |",
               "|---" * (5 + len(refs) + len(floors)) + "|"]
        for x in case.contenders:
            t = case.median(x.label)
            ratios = [f"{case.ratio(x.label, r):.2f}" for r in refs]
            for _, batched in floors:
                r = case.floor_ratio(x.label, batched)
                ratios.append("—" if r is None else f"{r:.2f}")
            out.append(f"| {x.label} | {'yes' if x.flushes else 'no'} | {t:.3f} s | "
                       f"{mib / t:.0f} | {statistics.median(case.cpu[x.label]):.2f} s | " +
                       " | ".join(ratios) + " |")
        out.append("")
        return out

    def dry_run_section(self):
        case = self.cases["H"]
        labels = [x.label for x in case.contenders]
        n = case.files
        out = ["## " + case.title, "",
               f"sivrane-batch `-n -j 1` with a server of two rules (the second, "
               f"`{SECOND_RULE[0]}` .. `{SECOND_RULE[1]}`, never matches) on (E) and on a tree "
               f"of {DRY_RUN_SCALE * n:,} files made the same way (its first {n:,} are (E)), "
               "given as `-r` on the folder and as every file listed on the command line. "
               "A dry run changes nothing, so it reads the corpus itself (warm in the page "
               f"cache). Load average before and after: {case.load[0]}; {case.load[1]}.", "",
               "| contender | time | per file | CPU |", "|---|---|---|---|"]
        for x, files in zip(case.contenders, (n, DRY_RUN_SCALE * n) * 2):
            t = case.median(x.label)
            out.append(f"| {x.label} | {t:.3f} s | {t * 1e6 / files:.0f} µs | "
                       f"{statistics.median(case.cpu[x.label]):.2f} s |")
        out.append("")
        for few, many, way in ((labels[0], labels[1], "-r on the folder"),
                               (labels[2], labels[3], "every file listed")):
            out.append(f"- {way}: the time of {DRY_RUN_SCALE * n:,} files over the time of "
                       f"{n:,}: {case.ratio(many, few):.2f}x (linear: {DRY_RUN_SCALE}x).")
        out.append("")
        return out

    def jobs_section(self):
        case = self.cases["J"]
        cp = case.median("cp")
        out = ["## Jobs: " + case.title, "",
               f"sivrane-batch `-r -j N` on (D), with and without backups, as it is and under "
               f"eatmydata. Each cell: the median time and, in brackets, the median ratio to "
               f"`cp -r` of the same rounds ({cp:.3f} s). Load average before and after: "
               f"{case.load[0]}; {case.load[1]}.", "",
               "| -j | --no-backup, fsync | --no-backup, eatmydata | backups, fsync | "
               "backups, eatmydata |", "|---|---|---|---|---|"]
        for j in self.args.jobs:
            cells = []
            for backup, eat in ((False, False), (False, True), (True, False), (True, True)):
                label = Contender("batch", backup=backup, eat=eat, jobs=j).label
                cells.append(f"{case.median(label):.3f} s ({case.ratio(label, 'cp'):.2f}x)")
            out.append(f"| {j} | " + " | ".join(cells) + " |")
        out.append("")
        return out

    def near_section(self):
        case = self.cases["F"]
        out = ["## " + case.title + ": a linear-time check", "",
               f"A file of {case.size // MIB} MiB of `a` and no region, against the start "
               "marker `a`×254 + `b` (nearly matches at every byte) and against `b` + `a`×254 "
               "(the same length; its first byte never occurs). No tool changes the file. "
               "Time of the whole program, median; the ratio is near / never, median of the "
               f"per-round ratios. Load average before and after: {case.load[0]}; "
               f"{case.load[1]}.", "",
               "| tool | near-matching | never-starting | near / never |", "|---|---|---|---|"]
        for tool in ("sivrane-batch", "perl", "python"):
            n, v = f"{tool}, near-matching marker", f"{tool}, never-starting marker"
            out.append(f"| {tool} | {case.median(n):.3f} s | {case.median(v):.3f} s | "
                       f"{case.ratio(n, v):.2f} |")
        out += ["", "Both sivrane-batch runs are mostly the program's start; what counts is "
                "that the near-matching marker costs no more than a few scans of the file "
                "(Python's regex compares up to the whole marker at every byte).", ""]
        return out

    def sweep_section(self):
        out = ["## Time per MiB against regions per MiB", "",
               f"Files of {self.args.sweep_mib} MiB with the regions spread evenly; "
               "milliseconds per MiB of the file, median (the left half of the plot).", "",
               "| regions | per MiB | " + " | ".join(self.sweep_tools()) + " |",
               "|---" * (2 + len(self.sweep_tools())) + "|"]
        for key in self.sweep:
            case = self.cases[key]
            mib = case.size / MIB
            cells = [f"{case.median(t) * 1000 / mib:.2f}" for t in self.sweep_tools()]
            out.append(f"| {case.regions:,} | {case.regions / mib:,.0f} | " +
                       " | ".join(cells) + " |")
        out.append("")
        return out

    def sweep_tools(self):
        return [x.label for x in self.cases[self.sweep[0]].contenders]

    def memory_section(self):
        out = ["## Peak memory (GNU time %M)", "",
               "One run each; the factor is the peak over the file's size. A file without a "
               "region is only mapped and scanned.", "",
               "| case | contender | peak | x file |", "|---|---|---|---|"]
        for key, rows in self.memory.items():
            size = self.cases[key].size
            for label, kib in rows.items():
                out.append(f"| {self.cases[key].title} | {label} | {kib / 1024:.0f} MiB | "
                           f"{kib * 1024 / size:.2f} |")
        out.append("")
        return out

    def engine_section(self):
        out = ["## The engine: Linux against the Windows build under Wine", ""]
        if not self.engine:
            return out + ["Not measured: no bench_engine_loop next to sivrane-batch (see "
                          "bench/compare/README.md).", ""]
        builds = list(self.engine)
        out += ["`bench_engine_loop` (bench/engine_loop.cpp), the same source in each build: "
                "a scan of 16 MiB in which the start marker never occurs (`CutRegions` and "
                "`HasRegion`), `memchr` over the same text as the yardstick of the C library, "
                "and a cut of 65,536 regions out of 16 MiB (a fresh copy each time, not "
                f"timed). MiB/s, the median of {self.args.engine_repetitions} repetitions, "
                f"then the median of {self.args.runs_engine} rounds in which the builds take "
                "turns. The i686 build has no SSE2, so it ships the word-at-a-time scan "
                "(`SIVRANE_PORTABLE_SCAN`); the second Linux column is that scan built for "
                "x86-64. Wine runs the program's own instructions natively, but its C "
                "library (msvcrt: `memchr`, `strlen`, `memmove`) is Wine's.", "",
                "| figure | " + " | ".join(f"{b}, MiB/s" for b in builds) +
                (" | Windows / Linux | Windows / Linux portable |" if len(builds) == 3 else " |"),
                "|---" * (1 + len(builds) + (2 if len(builds) == 3 else 0)) + "|"]
        for name in self.engine[builds[0]]:
            cells = [f"{self.engine[b].get(name, float('nan')):.0f}" for b in builds]
            if len(builds) == 3:
                w = self.engine[builds[2]][name]
                cells += [f"{w / self.engine[builds[0]][name]:.2f}",
                          f"{w / self.engine[builds[1]][name]:.2f}"]
            out.append(f"| {name} | " + " | ".join(cells) + " |")
        out.append("")
        if len(builds) < 3:
            out += ["The Windows build was not measured: no bench_engine_loop.exe in "
                    f"{self.args.win32_build}/bin (see bench/compare/README.md).", ""]
        return out

    # -- JSON for the plot

    def data(self):
        a = self.args
        cases = {}
        for key, case in self.cases.items():
            cases[key] = {
                "title": case.title, "bytes": case.size, "files": case.files,
                "regions": case.regions, "load": case.load,
                "contenders": {x.label: {"times": case.times[x.label],
                                         "median": case.median(x.label),
                                         "cpu": case.cpu[x.label], "flushes": x.flushes,
                                         "tool": x.tool, "backup": x.backup, "eat": x.eat,
                                         "jobs": x.jobs}
                               for x in case.contenders}}
        return {"machine": machine(), "load_before": a.load_before,
                "load_after": a.load_after, "minutes": a.minutes, "cases": cases,
                "sweep": self.sweep, "jobs": a.jobs, "memory_kib": self.memory,
                "engine_mib_per_s": self.engine,
                "targets": [dict(t, ratios=list(t["ratios"])) for t in self.targets],
                "problems": self.problems}


if __name__ == "__main__":
    main()
