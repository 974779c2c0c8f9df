#!/usr/bin/env python3
"""sivrane-batch against the tools a user would otherwise pick.

Generates three corpora from a seed, then times, side by side and in one
run: sivrane-batch, perl -0777 -pi, a Python re.subn script (pycut.py) and
cp -r as the floor. Every timing starts from a fresh copy of the corpus
(the copy is not timed) that has been read once, so the files are in the
page cache. The outputs of sivrane-batch, perl and Python after one run
must be identical (a hash over the tree). Prints a table and, with
--markdown, writes it as Markdown. See README.md.
"""
import argparse
import hashlib
import os
import platform
import random
import re
import shutil
import statistics
import subprocess
import sys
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

    def big_file(self, size, regions):
        """`size` bytes exactly with `regions` regions spread evenly."""
        if not regions:
            chunk = 256 * 1024
            return b"".join(self.filler(min(chunk, size - at)) for at in range(0, size, chunk))
        marker = len(self.starts[0]) + len(self.ends[0])
        mean_body = 100
        mean_gap = (size * 0.995) / regions - mean_body - marker  # room for the tail
        low = 20
        high = int(2 * mean_gap - low)
        pieces = []
        for _ in range(regions):
            pieces.append(self.filler(self.rng.randrange(low, high)))
            pieces.append(self.region(self.rng.randrange(10, 2 * mean_body - 10)))
        data = b"".join(pieces)
        if len(data) > size:
            raise SystemExit("corpus generator: the regions do not fit")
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


def make_corpora(root, seed, start, end, files, file_size, big_size, big_regions):
    """corpus/a (many small files in 50 folders), corpus/b/big.txt (many
    regions), corpus/c/big.txt (none). Made again only when the parameters
    change."""
    stamp = os.path.join(root, "corpus.stamp")
    key = repr((seed, start, end, files, file_size, big_size, big_regions, 2))
    if os.path.exists(stamp) and open(stamp).read() == key:
        return
    shutil.rmtree(os.path.join(root, "corpus"), ignore_errors=True)
    gen = Generator(seed, start, end)
    for i in range(files):
        write(os.path.join(root, "corpus", "a", f"dir{i % 50:02d}", f"file{i:05d}.txt"),
              gen.small_file(file_size))
    write(os.path.join(root, "corpus", "b", "big.txt"), gen.big_file(big_size, big_regions))
    write(os.path.join(root, "corpus", "c", "big.txt"), gen.big_file(big_size, 0))
    with open(stamp, "w") as f:
        f.write(key)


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


def timed(command, cwd):
    started = time.perf_counter()
    done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - started
    if done.returncode != 0:
        raise SystemExit(f"failed ({done.returncode}): {' '.join(command)}\n"
                         f"{done.stderr.decode(errors='replace')}")
    return elapsed, done.stdout


def peak_memory_kib(command, cwd):
    """Peak resident size by GNU time (%M, KiB)."""
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, cwd=cwd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise SystemExit(f"failed under /usr/bin/time: {' '.join(command)}")
    return int(done.stderr.decode().strip().splitlines()[-1])


class Bench:
    def __init__(self, args):
        self.args = args
        self.root = args.work
        self.ini = os.path.join(self.root, "bench.ini")
        with open(self.ini, "w") as f:
            f.write("[ServerName]\nSNo=1\nSName00=Bench\n"
                    f"[Bench]\nSNo=1\nFChar00={args.start}\nTChar00={args.end}\nLChar00=\n")
        self.pattern = (r"s/\Q" + args.start + r"\E.*?\Q" + args.end + r"\E//gsi")

    def commands(self, corpus, target):
        """The contenders on the copy `target` (relative to the work folder)."""
        work = os.path.join(self.root, target)
        if corpus == "a":
            files = [os.path.relpath(p, self.root) for p in tree_files(work)]
            batch_paths = ["-r", target]
        else:
            files = [os.path.join(target, "big.txt")]
            batch_paths = files
        batch = [self.args.batch, "--settings", self.ini]
        return {
            "sivrane-batch": batch + batch_paths,
            "sivrane-batch --no-backup": batch + ["--no-backup"] + batch_paths,
            "perl": ["perl", "-0777", "-pi", "-e", self.pattern] + files,
            "python": [sys.executable, os.path.join(HERE, "pycut.py"), self.args.start,
                       self.args.end] + files,
            "cp": ["cp", "-r", target, target + "-cp"] if corpus == "a" else
                  ["cp", files[0], files[0] + ".cp"],
        }

    def run_corpus(self, corpus, tools, runs):
        """{tool: [seconds per run]}, and the tree hashes after the first run."""
        source = os.path.join(self.root, "corpus", corpus)
        target = "run-" + corpus
        times = {tool: [] for tool in tools}
        hashes = {}
        logs = {}
        for rep in range(runs):
            for tool in tools:
                fresh_copy(source, os.path.join(self.root, target))
                for leftover in (target + "-cp",):
                    shutil.rmtree(os.path.join(self.root, leftover), ignore_errors=True)
                command = self.commands(corpus, target)[tool]
                elapsed, out = timed(command, self.root)
                times[tool].append(elapsed)
                if rep == 0 and tool != "cp":
                    work = os.path.join(self.root, target)
                    hashes[tool] = tree_hash(work, skip_backups=True)
                    logs[tool] = out
                    if tool == "sivrane-batch":
                        self.check_backups(source, work)
                print(f"  {corpus} {tool:26s} run {rep + 1}/{runs}: {elapsed:8.3f} s",
                      flush=True)
        shutil.rmtree(os.path.join(self.root, target), ignore_errors=True)
        shutil.rmtree(os.path.join(self.root, target + "-cp"), ignore_errors=True)
        return times, hashes, logs

    def check_backups(self, source, work):
        """Each backup holds the original; files without a region have none."""
        for path in tree_files(work):
            if path.endswith(".bac"):
                original = os.path.join(source, os.path.relpath(path[:-4], work))
                with open(path, "rb") as a, open(original, "rb") as b:
                    if a.read() != b.read():
                        raise SystemExit(f"backup differs from the original: {path}")

    def memory(self, corpus):
        source = os.path.join(self.root, "corpus", corpus)
        target = "run-" + corpus
        result = {}
        for tool in ("sivrane-batch --no-backup", "sivrane-batch", "perl", "python"):
            fresh_copy(source, os.path.join(self.root, target))
            result[tool] = peak_memory_kib(self.commands(corpus, target)[tool], self.root)
        shutil.rmtree(os.path.join(self.root, target), ignore_errors=True)
        return result


# ---- report

def median_ratio(a, b):
    return statistics.median(x / y for x, y in zip(a, b))


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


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


def versions(args):
    perl = subprocess.run(["perl", "-e", "print $^V"], capture_output=True, text=True).stdout
    cp = subprocess.run(["cp", "--version"], capture_output=True, text=True).stdout
    build = "unknown"
    cache = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(args.batch))),
                         "CMakeCache.txt")
    if os.path.exists(cache):
        for line in open(cache):
            if line.startswith("CMAKE_BUILD_TYPE:"):
                build = line.split("=", 1)[1].strip()
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain"],
                           capture_output=True, text=True).stdout.strip()
    gnu_time = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "time"],
                              capture_output=True, text=True).stdout.strip()
    return {
        "GNU time": f"/usr/bin/time (Debian package time {gnu_time or '?'})",
        "sivrane-batch": f"{args.batch} (CMAKE_BUILD_TYPE={build}; commit {commit or '?'}"
                         f"{' with uncommitted changes' if dirty else ''})",
        "perl": perl,
        "python": platform.python_version(),
        "cp": cp.splitlines()[0] if cp else "?",
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--batch", default=os.path.join(ROOT, "build-batch", "bin",
                                                        "sivrane-batch"))
    parser.add_argument("--work", default="/work/bench-tmp",
                        help="folder for the corpora and the copies (a real disk, not tmpfs)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--start", default="BEGIN-CUT")
    parser.add_argument("--end", default="END-CUT")
    parser.add_argument("--files", type=int, default=5000)
    parser.add_argument("--file-size", type=int, default=20 * 1024)
    parser.add_argument("--big-mib", type=int, default=256)
    parser.add_argument("--big-regions", type=int, default=500000)
    parser.add_argument("--runs-a", type=int, default=5)
    parser.add_argument("--runs-big", type=int, default=3)
    parser.add_argument("--markdown", help="write the results as Markdown to this file")
    args = parser.parse_args()
    args.batch = os.path.abspath(args.batch)
    args.work = os.path.abspath(args.work)
    for marker in (args.start, args.end):
        # The filler never holds a hyphen, so a marker with one never turns up
        # by chance.
        if not marker.isascii() or "-" not in marker:
            raise SystemExit(f"markers must be ASCII and hold a hyphen: {marker!r}")
    if not os.access(args.batch, os.X_OK):
        raise SystemExit(f"no sivrane-batch at {args.batch}: build it first (see README.md)")
    if not os.path.exists("/usr/bin/time"):
        raise SystemExit("/usr/bin/time is missing: apt-get install time")
    os.makedirs(args.work, exist_ok=True)
    args.load_before = load_average()

    print(f"corpora in {args.work} (seed {args.seed})", flush=True)
    big = args.big_mib * MIB
    make_corpora(args.work, args.seed, args.start, args.end, args.files, args.file_size, big,
                 args.big_regions)
    bench = Bench(args)
    contenders = ["sivrane-batch --no-backup", "perl", "python", "cp"]
    results = {}
    results["a"] = bench.run_corpus("a", ["sivrane-batch"] + contenders, args.runs_a)
    results["b"] = bench.run_corpus("b", ["sivrane-batch"] + contenders, args.runs_big)
    results["c"] = bench.run_corpus("c", contenders, args.runs_big)
    memory = {c: bench.memory(c) for c in ("b", "c")}
    args.load_after = load_average()

    # Every contender leaves the same files; (c) is left as it was.
    problems = []
    for corpus, (_, hashes, logs) in results.items():
        if len(set(hashes.values())) != 1:
            problems.append(f"({corpus}) the outputs differ: {hashes}")
        if corpus == "c" and hashes.get("perl") != tree_hash(
                os.path.join(args.work, "corpus", "c")):
            problems.append("(c) the file changed")
    cut_python = int(results["b"][2]["python"].decode().strip() or 0)
    cut_batch = sum(int(n) for n in re.findall(r"^(\d+)回\t", results["b"][2]["sivrane-batch"]
                                              .decode(), re.M))
    for tool, cut in (("python", cut_python), ("sivrane-batch", cut_batch)):
        if cut != args.big_regions:
            problems.append(f"(b) {tool} cut {cut} regions, {args.big_regions} generated")

    report = render(args, results, memory, big, problems)
    print(report)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(report)
    if problems:
        raise SystemExit("\n".join(problems))


def render(args, results, memory, big, problems):
    med = {c: {t: statistics.median(v) for t, v in r[0].items()} for c, r in results.items()}
    t = {c: r[0] for c, r in results.items()}
    S, SN = "sivrane-batch", "sivrane-batch --no-backup"
    rows = []
    names = {"a": f"(a) {args.files} files of {args.file_size // 1024} KiB",
             "b": f"(b) {args.big_mib} MiB, {args.big_regions} regions",
             "c": f"(c) {args.big_mib} MiB, no region"}

    lines = ["# sivrane-batch against perl, Python and cp", ""]
    lines += ["Made by `bench/compare/compare.py` (see `bench/compare/README.md`); "
              "every figure below comes from one run of it.", ""]
    lines += ["## Machine", ""]
    for k, v in machine().items():
        lines.append(f"- {k}: {v}")
    lines.append(f"- corpus folder: {args.work} on {disk(args.work)}")
    lines.append(f"- load average (1, 5, 15 min) before the timings: {args.load_before}; "
                 f"after: {args.load_after} (other work on the machine shows here)")
    for k, v in versions(args).items():
        lines.append(f"- {k}: {v}")
    lines += ["", "## Method", ""]
    lines += [f"- Corpora generated from seed {args.seed}: English-like text with CR LF line "
              "ends and a few Shift-JIS words; markers "
              f"`{args.start}` .. `{args.end}` in mixed case, some nested or never closed "
              "in (a). (a) has 50 folders; (b) and (c) are one file each.",
              "- sivrane-batch: one server, one rule, empty replacement; (a) with `-r` on the "
              "folder, once with backups and once with `--no-backup`; (b) and (c) on the file. "
              "perl: `perl -0777 -pi -e '" + bench_pattern(args) + "'` on the files; Python: "
              "`pycut.py` (`re.subn` with `re.I | re.S`, written back only when changed); "
              "cp: `cp -r` of the folder, or `cp` of the file.",
              f"- Each timing on a fresh copy of the corpus (copy not timed), read once "
              f"beforehand and `sync`ed; {args.runs_a} runs for (a), {args.runs_big} for (b) "
              "and (c); tools interleaved within each round. Times are medians; ratios are "
              "medians of the per-round ratios.",
              "- The outputs of sivrane-batch, perl and Python after the first round are "
              "compared by a SHA-256 over the tree (backups left out, and checked against "
              "the originals).", ""]
    lines += ["## Times (median, seconds)", ""]
    tools = [S, SN, "perl", "python", "cp"]
    lines.append("| corpus | " + " | ".join(tools) + " |")
    lines.append("|---" * (len(tools) + 1) + "|")
    for c in ("a", "b", "c"):
        cells = [f"{med[c][x]:.3f}" if x in med[c] else "—" for x in tools]
        lines.append(f"| {names[c]} | " + " | ".join(cells) + " |")
    lines += ["", "## Ratios (median of per-round ratios; below 1 means sivrane-batch is "
              "faster)", ""]
    lines.append("| corpus | sivrane-batch run | / perl | / python | / cp |")
    lines.append("|---|---|---|---|---|")
    for c in ("a", "b", "c"):
        for x in (S, SN):
            if x not in t[c]:
                continue
            lines.append(f"| {names[c]} | {x} | {median_ratio(t[c][x], t[c]['perl']):.2f} | "
                         f"{median_ratio(t[c][x], t[c]['python']):.2f} | "
                         f"{median_ratio(t[c][x], t[c]['cp']):.2f} |")
    b_over_c = median_ratio(t["b"][SN], t["c"][SN])
    lines += ["", f"(b) / (c) for sivrane-batch --no-backup: {b_over_c:.2f}", ""]
    lines += ["## Peak memory (GNU time %M)", ""]
    lines.append("| corpus | " + " | ".join(memory["b"]) + " |")
    lines.append("|---" * (len(memory["b"]) + 1) + "|")
    for c in ("b", "c"):
        cells = [f"{kib / 1024:.0f} MiB ({kib * 1024 / big:.2f}x)" for kib in memory[c].values()]
        lines.append(f"| {names[c]} | " + " | ".join(cells) + " |")
    lines += ["", f"File size {args.big_mib} MiB; the factor is peak / file size.", ""]

    def verdict(ok):
        return "met" if ok else "**missed**"

    targets = []
    for c in ("a", "b", "c"):
        rp = median_ratio(t[c][SN], t[c]["perl"])
        ry = median_ratio(t[c][SN], t[c]["python"])
        targets.append((f"{names[c]}: faster than perl ({rp:.2f}) and Python ({ry:.2f})",
                        rp < 1 and ry < 1))
    targets.append((f"(a) without backups within 2x of cp -r "
                    f"({median_ratio(t['a'][SN], t['a']['cp']):.2f})",
                    median_ratio(t["a"][SN], t["a"]["cp"]) <= 2))
    targets.append((f"(a) with backups within 3x of cp -r "
                    f"({median_ratio(t['a'][S], t['a']['cp']):.2f})",
                    median_ratio(t["a"][S], t["a"]["cp"]) <= 3))
    c_over_cp = median_ratio(t["c"][SN], t["c"]["cp"])
    targets.append((f"(c) within 2x of cp of the file ({c_over_cp:.2f})", c_over_cp <= 2))
    targets.append((f"(b) within 3x of (c) ({b_over_c:.2f})", b_over_c <= 3))
    for c in ("b", "c"):
        for x in (SN, S):
            factor = memory[c][x] * 1024 / big
            targets.append((f"{names[c]}: peak memory of {x} at most about 2x the file "
                            f"({factor:.2f}x)", factor <= 2.1))
    lines += ["## Targets", ""]
    lines += [f"- {text}: {verdict(ok)}" for text, ok in targets]
    lines += ["", "## Checks", ""]
    if problems:
        lines += [f"- **{p}**" for p in problems]
    else:
        lines.append("- sivrane-batch, perl and Python left identical files on every corpus; "
                     "(c) was left unchanged; every backup equals its original; "
                     f"sivrane-batch and Python counted the {args.big_regions} regions of (b).")
    lines.append("")
    return "\n".join(lines)


def bench_pattern(args):
    return r"s/\Q" + args.start + r"\E.*?\Q" + args.end + r"\E//gsi"


if __name__ == "__main__":
    main()
