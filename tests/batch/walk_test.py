#!/usr/bin/env python3
"""sivrane-batch's folder walk (-r) as a user runs it, over one real tree:
which files it works on, which it passes over, and the counts of the
summary, in the plain log and in JSON Lines. Each case starts from a fresh
copy of the tree and compares standard output, standard error, exit status
and the whole folder afterwards.

    walk_test.py --exe PATH [--windows] [--emulator=WORD ...]
"""
import itertools
import json
import os
import random
import re
import unittest

import batch_test as bt
from batch_test import A, A_CUT, SETTINGS, enc, lines, say, sep, windows

PATH_TOO_LONG = "path too long (260 bytes or more)"

# The run cuts a file up to its first NUL byte, so the regions come first.
BINARY = A + b"\0"                        # a NUL byte in the first 8 KiB
LATE_NUL = A + b"x" * 8192 + b"\0"        # the first one after 8 KiB: text

TREE = {
    "site/a.txt": A,
    "site/.hidden.txt": A,
    "site/.git/config": A,
    "site/.git/objects/x": A,
    "site/sub/.env": A,
    "site/sub/c.txt": A,
    "site/bin.dat": BINARY,
    "site/late.dat": LATE_NUL,
    "site/node_modules/m.txt": A,
    "site/sub/node_modules/deep/m.txt": A,
    "site/src/x.html": A,
    "site/src/deep/er/z.html": A,
    # Sivrane's own files: a backup beside its file, working files and a
    # journal left by a killed run (whatever is beside them). A .bac with
    # nothing beside it is the user's.
    "site/a.txt.bac": A,
    "site/X.bac.sivrane-new-AbC123": A,
    "site/note.sivrane-new-ABCDEF": A,
    "site/gone.txt.sivrane-undo": A,
    "site/orphan.bac": A,
}

# What the walk takes with no option but -r.
PLAIN = ["site/a.txt", "site/late.dat", "site/node_modules/m.txt", "site/orphan.bac",
         "site/src/deep/er/z.html", "site/src/x.html", "site/sub/c.txt",
         "site/sub/node_modules/deep/m.txt"]
HIDDEN = ["site/.hidden.txt", "site/.git/config", "site/.git/objects/x", "site/sub/.env"]
HTML = ["site/src/deep/er/z.html", "site/src/x.html"]


def cases():
    """(name, arguments after -r, files worked on, passed over: hidden,
    binary, excluded, own files)"""
    return [
        ("defaults", ["site"], PLAIN, (3, 1, 0, 4)),
        ("--hidden", ["--hidden", "site"], PLAIN + HIDDEN, (0, 1, 0, 4)),
        ("--binary", ["--binary", "site"], PLAIN + ["site/bin.dat"], (3, 0, 0, 4)),
        ("--include-backups", ["--include-backups", "site"], PLAIN + ["site/a.txt.bac"],
         (3, 1, 0, 3)),
        # A name at any depth prunes both folders, each counted once.
        ("exclude a name", ["--exclude", "node_modules", "site"],
         [p for p in PLAIN if "node_modules" not in p], (3, 1, 2, 4)),
        # With a '/', anchored at the folder given: the top one only.
        ("exclude anchored", ["--exclude", "node_modules/*", "site"],
         [p for p in PLAIN if p != "site/node_modules/m.txt"], (3, 1, 1, 4)),
        ("exclude folders only", ["--exclude", "deep/", "--exclude", "*.dat/", "site"],
         [p for p in PLAIN if "deep" not in p], (3, 1, 2, 4)),
        # '*' stays within a folder, '**' crosses them; a file not included is
        # excluded, after own and hidden files and before binary ones.
        ("include one level", ["--include", "src/*.html", "site"], ["site/src/x.html"],
         (3, 0, 8, 4)),
        ("include any level", ["--include", "src/**/*.html", "site"], HTML, (3, 0, 7, 4)),
        ("braces", ["--include", "*.{html,dat}", "--exclude", "{node_modules,deep}", "site"],
         ["site/late.dat", "site/src/x.html"], (3, 1, 6, 4)),
        # Windows' file system ignores case, so its names match so too.
        ("case", ["--include", "*.HTML", "site"], HTML if windows() else [],
         (3, 0, 7, 4) if windows() else (3, 0, 9, 4)),
        # Named on the command line, a path is always worked on, and a hidden
        # folder named is walked.
        ("named", [sep("site/.hidden.txt"), sep("site/bin.dat"), sep("site/.git")],
         ["site/.hidden.txt", "site/bin.dat", "site/.git/config", "site/.git/objects/x"],
         (0, 0, 0, 0)),
    ]


def list_key(path):
    """The main window's list order: ASCII letters folded, then bytes."""
    raw = enc(path)
    return raw.lower(), raw


def passed_line(hidden, binary, excluded, own):
    parts = [f"{hidden} hidden" if hidden else "", f"{binary} binary" if binary else "",
             f"{excluded} excluded" if excluded else "",
             f"{own} own file{'s' if own != 1 else ''}" if own else ""]
    parts = [p for p in parts if p]
    return lines("passed over: " + ", ".join(parts) + "\n") if parts else b""


# ---- a second walk, in Python: the oracle for random trees and globs

def expand_braces(glob):
    """Every alternative of a glob whose braces do not nest."""
    parts = re.split(r"\{([^{}]*)\}", glob)
    choices = [[p] if i % 2 == 0 else p.split(",") for i, p in enumerate(parts)]
    return ["".join(c) for c in itertools.product(*choices)]


def glob_regex(glob):
    """The glob as a regular expression over the path under the folder."""
    folders_only = glob.endswith("/")
    glob = glob[:-1] if folders_only else glob
    anchored = "/" in glob
    glob = glob[1:] if glob.startswith("/") else glob
    alternatives = []
    for alternative in expand_braces(glob):
        out, i = "", 0
        while i < len(alternative):
            c = alternative[i]
            if c == "*":
                j = i
                while j < len(alternative) and alternative[j] == "*":
                    j += 1
                if j - i == 1:
                    out += "[^/]*"
                elif j < len(alternative) and alternative[j] == "/":
                    out, j = out + "(?:.*/)?", j + 1
                else:
                    out += ".*"
                i = j
            elif c == "?":
                out, i = out + "[^/]", i + 1
            elif c == "[":
                end = alternative.index("]", i + 2)
                body = alternative[i + 1:end]
                out += "[^/" + re.escape(body[1:]) + "]" if body[0] == "!" else \
                       "(?!/)[" + re.escape(body) + "]"
                i = end + 1
            else:
                out, i = out + re.escape(c), i + 1
        alternatives.append(out)
    regex = ("" if anchored else "(?:.*/)?") + "(?:" + "|".join(alternatives) + ")"
    flags = re.ASCII | (re.IGNORECASE if windows() else 0)
    return re.compile(regex, flags), folders_only


def reference_walk(root, includes, excludes, hidden, binary):
    """(files taken, passed over by reason) as the walk must find them in
    a tree without own files."""
    includes = [glob_regex(g) for g in includes]
    excludes = [glob_regex(g) for g in excludes]
    def matches(rules, rel, folder):
        return any(r.fullmatch(rel) and (folder or not only) for r, only in rules)
    taken, counts = [], dict(hidden=0, binary=0, excluded=0, own_files=0)
    pending = [""]
    while pending:
        rel_dir = pending.pop()
        for name in os.listdir(os.path.join(root, rel_dir)):
            rel = rel_dir + "/" + name if rel_dir else name
            folder = os.path.isdir(os.path.join(root, rel))
            if not hidden and name.startswith("."):
                counts["hidden"] += 1
            elif matches(excludes, rel, folder) or \
                    (not folder and includes and not matches(includes, rel, folder)):
                counts["excluded"] += 1
            elif folder:
                pending.append(rel)
            elif not binary and b"\0" in bt.read_file(os.path.join(root, rel))[:8192]:
                counts["binary"] += 1
            else:
                taken.append(rel)
    return sorted(taken), counts


NAMES = ["a", "b", "ab", "A.txt", "b.txt", "x.html", "ba.htm", ".h", ".a.txt", "x"]
GLOB_ATOMS = ["a", "b", "x", "A", ".", "t", "*", "?", "[ab]", "[!a]", "{a,b}", "{x,a?}",
              "{txt,h*l}", "txt"]


def random_tree(rng, depth=0):
    tree = {}
    for name in rng.sample(NAMES, rng.randint(2, 5)):
        if depth < 3 and rng.random() < 0.4:
            tree.update({name + "/" + k: v for k, v in random_tree(rng, depth + 1).items()})
            tree.setdefault(name, None)
        else:
            tree[name] = rng.choice([A, A + b"\0", b"plain\n"])
    return tree


def random_component(rng, name):
    """A glob piece for `name`, which it mostly matches."""
    i = rng.randrange(len(name))
    other = rng.choice("abx.")
    return rng.choice([
        name, "*", "*" + name[i:], name[:i] + "*", name[:i] + "?" + name[i + 1:],
        name[:i] + "[" + name[i] + other + "]" + name[i + 1:],
        name[:i] + "[!" + other + "]" + name[i + 1:],
        "{" + name + "," + other + "}", name.swapcase(),
        "".join(rng.choice(GLOB_ATOMS) for _ in range(rng.randint(1, 3)))])


def random_glob(rng, paths):
    """A glob made from one of `paths`: its last parts at any depth, or the
    whole path anchored, some parts '**', maybe for folders only."""
    parts = rng.choice(paths).split("/")
    if rng.random() < 0.5:
        parts = parts[-rng.randint(1, len(parts)):]
        lead = ""
    else:
        lead = rng.choice(["", "/", "**/"])
    parts = ["**" if len(parts) > 1 and rng.random() < 0.15 else random_component(rng, p)
             for p in parts]
    return lead + "/".join(parts) + rng.choice(["", "", "", "/"])


class WalkTest(unittest.TestCase):
    setUp = bt.BatchTest.setUp
    cleanup = bt.BatchTest.cleanup
    make = bt.BatchTest.make
    run_batch = bt.BatchTest.run_batch

    def fresh(self):
        self.cleanup()
        os.mkdir(self.dir)
        self.make(dict(TREE, **{"s.ini": enc(SETTINGS)}))

    def test_walks(self):
        for name, args, taken, counts in cases():
            with self.subTest(name):
                self.fresh()
                expected = bt.snapshot(self.dir)
                for rel in taken:
                    expected[rel] = expected[rel].replace(A, A_CUT)
                shown = sorted((sep(p) for p in taken), key=list_key)
                err = b"" if taken else say("no file to process")
                out = bt.log([(2, p) for p in shown], len(taken)) if taken else b""
                got = self.run_batch(["--settings", "s.ini", "--no-backup", "-r"] + args)
                self.assertEqual(got, (0, out + passed_line(*counts), err))
                self.assertEqual(bt.snapshot(self.dir), expected)

                # The same walk in JSON Lines: the files, and the counts by reason.
                self.fresh()
                status, out, json_err = self.run_batch(["--settings", "s.ini", "-n", "--json",
                                                        "-r"] + args)
                records = [json.loads(line) for line in out.decode("utf-8").splitlines()]
                self.assertEqual((status, json_err), (0, err))
                self.assertEqual([r["path"] for r in records if r["type"] == "file"], shown)
                self.assertEqual(records[-1]["passed_over"],
                                 dict(zip(("hidden", "binary", "excluded", "own_files"), counts)))

    def test_random_trees_and_globs_against_a_second_walk(self):
        rng = random.Random(20261220)
        for round_number in range(60):
            tree = {"site/" + k: v for k, v in random_tree(rng).items()}
            paths = [k[len("site/"):] for k in tree]
            includes = [random_glob(rng, paths) for _ in range(rng.choice([0, 0, 1, 2]))]
            excludes = [random_glob(rng, paths) for _ in range(rng.choice([0, 1, 2]))]
            flags = [f for f in ("--hidden", "--binary") if rng.random() < 0.3]
            args = flags + [w for g in includes for w in ("--include", g)] + \
                [w for g in excludes for w in ("--exclude", g)]
            with self.subTest(round=round_number, args=args):
                self.cleanup()
                os.mkdir(self.dir)
                self.make(dict(tree, **{"s.ini": enc(SETTINGS), "site": None}))
                taken, counts = reference_walk(os.path.join(self.dir, "site"), includes,
                                               excludes, "--hidden" in flags,
                                               "--binary" in flags)
                status, out, err = self.run_batch(["--settings", "s.ini", "-n", "--json",
                                                   "-r"] + args + ["site"])
                records = [json.loads(line) for line in out.decode("utf-8").splitlines()]
                self.assertEqual(status, 0, err)
                self.assertEqual(sorted(r["path"] for r in records if r["type"] == "file"),
                                 sorted(sep("site/" + p) for p in taken))
                self.assertEqual(records[-1]["passed_over"], counts)

    def test_a_binary_file_of_several_names_is_told_as_any_other(self):
        self.cleanup()
        os.mkdir(self.dir)
        self.make({"s.ini": enc(SETTINGS), "site/a.txt": A, "site/bin.dat": BINARY})
        site = os.path.join(self.dir, "site")
        os.link(os.path.join(site, "bin.dat"), os.path.join(site, "twin.dat"))
        got = self.run_batch(["--settings", "s.ini", "-n", "-r", "site"])
        self.assertEqual(got, (0, bt.log([(2, sep("site/a.txt"))], 1, dry=True) + passed_line(0, 2, 0, 0),
                               b""))

    def test_a_path_too_long_found_under_a_folder_is_that_files_failure(self):
        if windows():
            self.skipTest("Wine adds the folder to the path")
        deep = "site/" + "d" * 200 + "/" + "f" * 60 + ".txt"
        self.assertGreaterEqual(len(deep), 260)
        self.cleanup()
        os.mkdir(self.dir)
        self.make({"s.ini": enc(SETTINGS), "site/a.txt": A, deep: A})
        expected = bt.snapshot(self.dir)
        expected["site/a.txt"] = A_CUT
        got = self.run_batch(["--settings", "s.ini", "--no-backup", "-r", "site"])
        self.assertEqual(got, (1, bt.log([(2, "site/a.txt")], 1), bt.box(deep, PATH_TOO_LONG)))
        self.assertEqual(bt.snapshot(self.dir), expected)
        status, out, err = self.run_batch(["--settings", "s.ini", "-n", "--json", "-r", "site"])
        records = {r.get("path"): r for r in map(json.loads, out.decode("utf-8").splitlines())}
        self.assertEqual((status, records[deep]["errors"]), (1, [
            {"code": "path_too_long", "text": PATH_TOO_LONG, "reason": None}]))
        # No backup of it can be named either.
        status, out, err = self.run_batch(["--settings", "s.ini", "--restore", "-r", "site"])
        self.assertEqual((status, err), (1, bt.box(deep, PATH_TOO_LONG)))

    def test_options_of_the_walk_need_it(self):
        self.fresh()
        for option in ("--hidden", "--binary"):
            with self.subTest(option):
                got = self.run_batch(["--settings", "s.ini", option, "site/a.txt"])
                self.assertEqual(got, (2, b"", say(
                    "--include, --exclude, --include-backups, --hidden and --binary choose "
                    "files under folders: they need -r") + lines(bt.USAGE + "\n")))


if __name__ == "__main__":
    bt.main()
