#!/usr/bin/env python3
"""sivrane-batch's folder walk (-r) as a user runs it, over one real tree:
which files it works on, which it passes over, and the counts of the
summary, in the plain log and in JSON Lines. Each case starts from a fresh
copy of the tree and compares standard output, standard error, exit status
and the whole folder afterwards.

    walk_test.py --exe PATH [--windows] [--emulator=WORD ...]
"""
import json
import os
import unittest

import batch_test as bt
from batch_test import A, A_CUT, SETTINGS, enc, lines, say, sep, windows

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
