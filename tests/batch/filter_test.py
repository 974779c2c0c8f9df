#!/usr/bin/env python3
"""sivrane-batch as a filter: the PATH - cut from standard input to
standard output, as a user pipes it.

Each case runs the built program in a fresh folder and compares its
standard output, standard error, exit status and the folder afterwards
(nothing may appear in it: no file named -, no backup), byte for byte.
Where the expected text is not written out, the program's own file path
is the oracle: the same content in a file, cut in place.

    filter_test.py --exe PATH --man PAGE [--windows] [--emulator=WORD ...]
"""
import json
import os
import random
import subprocess
import unittest

import batch_test as bt
from batch_test import A, A_CUT, B, B_MARK, N, SETTINGS, USAGE, enc, lines, log, say, snapshot

CUT = ["--cut", "<cut>", "</cut>"]


def cut_source(rules=1):
    return f"rules: {rules} given with --cut"


class FilterTest(unittest.TestCase):
    setUp = bt.BatchTest.setUp
    cleanup = bt.BatchTest.cleanup
    make = bt.BatchTest.make
    run_batch = bt.BatchTest.run_batch
    check = bt.BatchTest.check

    def fresh(self, tree):
        self.cleanup()
        os.mkdir(self.dir)
        self.make(tree)
        return snapshot(self.dir)

    def error_lines(self, err):
        """The error boxes about standard input on standard error."""
        return [line.rstrip(b"\r") for line in err.split(b"\n")
                if line.startswith(b"sivrane-batch: -: ")]

    def test_standard_input_is_cut_to_standard_output(self):
        # (name, rule arguments, log's first line, input, output, count)
        cases = [
            ("--cut, in any case", CUT, cut_source(), A, A_CUT, 2),
            ("the first server", ["--settings", "s.ini"], bt.source(), A, A_CUT, 2),
            ("a server named", ["--settings", "s.ini", "--server", "Mark"],
             bt.source("Mark"), B, B_MARK, 1),
            ("no region: the text as it came", CUT, cut_source(), N, N, 0),
            ("empty", CUT, cut_source(), b"", b"", 0),
            ("after a NUL every byte as it came", CUT, cut_source(),
             b"a<cut>x</cut>b\0<cut>y</cut>\0", b"ab\0<cut>y</cut>\0", 1),
            ("a region that reaches the NUL is none", CUT, cut_source(),
             b"a<cut>x\0</cut>", b"a<cut>x\0</cut>", 0),
            ("bytes that are no text, a lone CR", CUT + ["--with", "\\r"], cut_source(),
             b"\xff\xfe<cut>\x80\n</cut>\r", b"\xff\xfe\r\r", 1),
        ]
        for name, rules, first, given, out, count in cases:
            with self.subTest(name):
                before = self.fresh({"s.ini": enc(SETTINGS)})
                # No backup, and a run's own backup choice changes nothing.
                for backup in ([], ["--no-backup"]):
                    self.check(rules + backup + ["-"], 0, out,
                               log([(count, "-")], 1 if count else 0, first), before,
                               input=given)

    def test_the_filter_cuts_as_the_file_path_does(self):
        rng = random.Random(25)
        pieces = [b"<cut>", b"</cut>", b"<CUT>", b"{", b"}", b"\r\n", b"text ",
                  "広告".encode("utf-8"), b"\x83\x41", b"<cu"]

        def text(count):
            return b"".join(rng.choice(pieces) for _ in range(count))

        # A few MB, and a NUL far in: the rules stop there, the rest goes as it is.
        large = text(400_000) + b"\0" + text(1000)
        # (name, rule arguments, content)
        cases = [
            ("large, many regions, NULs", CUT, large),
            ("rules in order, a longer replacement",
             CUT + ["--with", "{<cut>}", "--cut", "{", "}", "--with", "[longer than it was]"],
             large),
            ("a server's two rules", ["--settings", "s.ini"], A * 1000 + b"\0" + A),
        ]
        for name, rules, content in cases:
            with self.subTest(name):
                self.fresh({"s.ini": enc(SETTINGS), "f.bin": content})
                status, out, err = self.run_batch(rules + ["--no-backup", "f.bin"])
                cut = bt.read_file(os.path.join(self.dir, "f.bin"))
                self.assertEqual(status, 0)
                self.assertNotEqual(cut, content)
                before = self.fresh({"s.ini": enc(SETTINGS)})
                self.check(rules + ["-"], 0, cut, out.replace(b"\tf.bin", b"\t-"), before,
                           input=content)

    def test_a_dry_run_writes_nothing_to_standard_output(self):
        # (name, arguments, input, status, output)
        region = b"x<cut>y</cut>\n"
        cases = [
            ("--check, a region", ["--check"], region, 3, b""),
            ("--check, none", ["--check"], N, 0, b""),
            ("-n", ["-n"], region, 0, b""),
            ("--check --diff", ["--check", "--diff"], region, 3,
             b"--- a/-\n+++ b/-\n@@ -1 +1 @@\n-x<cut>y</cut>\n+x\n"),
        ]
        for name, args, given, status, out in cases:
            with self.subTest(name):
                before = self.fresh({})
                count = 1 if given == region else 0
                self.check(CUT + args + ["-"], status, out,
                           log([(count, "-")], count, cut_source(), dry=True), before,
                           input=given)
        status, out, err = self.run_batch(CUT + ["--check", "--json", "-"], input=region)
        records = [json.loads(line) for line in out.decode("utf-8").splitlines()]
        self.assertEqual((status, err), (3, b""))
        self.assertEqual([(r["type"], r.get("path"), r.get("count"), r.get("errors"))
                          for r in records],
                         [("file", "-", 1, []), ("summary", None, None, None)])
        self.assertEqual((records[1]["files"], records[1]["written"], records[1]["would_write"],
                          records[1]["dry_run"]), (1, 0, 1, True))

    def test_standard_input_goes_alone(self):
        alone = ("- (standard input to standard output) goes alone: no other PATH and no "
                 "--files-from (a file named - is ./-)")
        needs_dry_run = ("with -, standard output gets the cut text: --diff and --json need "
                         "-n or --check")
        cases = [
            (["-", "a.txt"], alone),
            (["a.txt", "-"], alone),
            (["-", "-"], alone),
            (["--files-from", "list", "-"], alone),
            (["-r", "-"], "-r walks folders: it takes no - (standard input)"),
            (["--restore", "-"], "--restore puts backups back: - (standard input) has none"),
            (["--diff", "-"], needs_dry_run),
            (["--json", "-"], needs_dry_run),
        ]
        before = self.fresh({"a.txt": A, "list": b"a.txt\n"})
        for args, message in cases:
            with self.subTest(args=args):
                self.check(CUT + args, 2, b"", say(message) + lines(USAGE + "\n"), before,
                           input=A)

    def test_a_file_named_dash_is_dot_slash_dash(self):
        before = self.fresh({"-": A})
        self.check(CUT + ["-"], 0, N, log([(0, "-")], 0, cut_source()), before, input=N)
        self.check(CUT + ["--no-backup", bt.sep("./-")], 0,
                   log([(2, bt.sep("./-"))], 1, cut_source()), b"", {"-": A_CUT})

    def test_what_fails_is_an_error_with_the_systems_reason(self):
        if bt.windows():
            self.skipTest("the Windows build names its own reasons")
        before = self.fresh({"d": None})
        # Standard input a folder: nothing read, nothing written.
        folder = os.open(os.path.join(self.dir, "d"), os.O_RDONLY)
        self.addCleanup(os.close, folder)
        done = subprocess.run(bt.ARGS.emulator + [bt.ARGS.exe] + CUT + ["-"], cwd=self.dir,
                              stdin=folder, capture_output=True, timeout=300, env=bt.english())
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        errors = self.error_lines(done.stderr)
        self.assertEqual(len(errors), 1, done.stderr)
        self.assertTrue(errors[0].endswith(b"(Is a directory)"), errors)
        done = subprocess.run(bt.ARGS.emulator + [bt.ARGS.exe] + CUT + ["-n", "--json", "-"],
                              cwd=self.dir, stdin=folder, capture_output=True, timeout=300)
        record = json.loads(done.stdout.decode().splitlines()[0])
        self.assertEqual((done.returncode, record["count"],
                          [(e["code"], e["reason"]) for e in record["errors"]]),
                         (1, None, [("read_failed", "Is a directory")]))
        # Standard output full: the run fails, and says why.
        if os.path.exists("/dev/full"):
            with open("/dev/full", "wb") as full:
                done = subprocess.run(bt.ARGS.emulator + [bt.ARGS.exe] + CUT + ["-"],
                                      cwd=self.dir, input=A, stdout=full,
                                      stderr=subprocess.PIPE, timeout=300, env=bt.english())
            errors = self.error_lines(done.stderr)
            self.assertEqual(done.returncode, 1)
            self.assertEqual(len(errors), 1, done.stderr)
            self.assertTrue(errors[0].endswith(b"(No space left on device)"), errors)
        self.assertEqual(snapshot(self.dir), before)


if __name__ == "__main__":
    bt.main()
