#!/usr/bin/env python3
"""sivrane-batch as a user runs it.

Every case starts from a fresh folder, runs the built program in it with
relative paths, and compares its standard output, standard error, exit
status and the whole folder afterwards (every file's bytes) with what is
expected, byte for byte.

    batch_test.py --exe PATH [--windows] [--emulator=WORD ...]

--windows: the program is the Windows build (texts in Shift-JIS, CR LF line
ends, backslashes); --emulator words come before the program (Wine).
"""
import argparse
import base64
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

ARGS = None

SETTINGS = (
    "[ServerName]\n"
    "SNo=2\n"
    "SName00=Cut\n"
    "SName01=Mark\n"
    "[Cut]\n"
    "SNo=2\n"
    "FChar00=<cut>\n"
    "TChar00=</cut>\n"
    "LChar00=\n"
    "FChar01=\\r\\nNOTE:\n"
    "TChar01=\\r\\n\n"
    "LChar01=\\r\\n\n"
    "[Mark]\n"
    "SNo=1\n"
    "FChar00={\n"
    "TChar00=}\n"
    "LChar00=[x]\n"
)

RULE = "-" * 53
OPEN_FAILED = "cannot open"
BACKUP_FAILED = "cannot make the backup"
BACKUP_NOT_REPLACED = "left as it was, since no backup could be made"
IS_A_FOLDER = "is a folder (use -r)"
USAGE = "usage: sivrane-batch [options] PATH... (see sivrane-batch --help)"

# Contents: one with two regions of the Cut server, in mixed case, one
# with a region of the Mark server only, one with none.
A = b"keep<cut>gone</cut> this<CUT>and\r\nthis</Cut>.\r\n"
A_CUT = b"keep this.\r\n"
B = b"no {region} of Cut here\r\n"
B_MARK = b"no [x] of Cut here\r\n"
N = b"plain text\r\n"


def windows():
    return ARGS.windows


def enc(text):
    return text.encode("cp932" if windows() else "utf-8")


def sep(path):
    return path.replace("/", "\\") if windows() else path


def lines(text):
    """Our own texts: LF becomes the platform's line end."""
    return enc(text.replace("\n", "\r\n" if windows() else "\n"))


def source(server="Cut", settings="s.ini"):
    """The log's first line: where the rules came from."""
    return f"rules: server {server} of the settings file {settings}"


def log(entries, processed, first=None, dry=False):
    """The log as the program prints it in English: a line of its own, then
    the log window's columns."""
    text = (first or source()) + "\r\nRegions\tPath\r\n" + RULE
    for count, path in entries:
        text += f"\r\n{count}\t{path}"
    files = f"{processed} file" + ("" if processed == 1 else "s")
    text += f"\r\n{RULE}\r\n" + (f"would write {files} (a dry run: nothing was written)"
                                    if dry else f"{files} written") + "\r\n"
    return enc(text if windows() else text.replace("\r\n", "\n"))


def box(path, words, reason=None):
    """One error about a file on standard error, in the program's words."""
    return say(f"{path}: {words}" + (f" ({reason})" if reason else ""))


def say(message):
    return lines(f"sivrane-batch: {message}\n")


# A missing file, as the system says it.
def missing(path):
    return say(f"{path}: {missing_reason()}")


def missing_reason():
    return "File not found." if windows() else "No such file or directory"


def disk_full_reason():
    return "Disk full." if windows() else "No space left on device"


def not_writable(path):
    return say(f"{path}: not writable")


def folder_box(path):
    return box(path, IS_A_FOLDER)


def english(env=None):
    """The environment with the messages' language pinned to English (the
    character set, which Wine takes its code page from, left alone)."""
    env = dict(os.environ if env is None else env)
    env.pop("LC_ALL", None)
    env["LC_MESSAGES"] = "C"
    return messages_under_wine(env)


def messages_under_wine(env):
    """Wine's wrapper sets the locale again: LC_MESSAGES goes through a
    variable of its own there."""
    if ARGS.emulator:
        env["SIVRANE_WINE_MESSAGES"] = env.get("LC_MESSAGES") or "ja_JP.UTF-8"
    return env


def snapshot(root):
    """Every file and folder under root: path -> bytes, or None for a folder."""
    tree = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            if os.path.islink(full):
                tree[rel] = ("link", os.readlink(full))
            elif os.path.isdir(full):
                tree[rel] = None
            else:
                with open(full, "rb") as f:
                    tree[rel] = f.read()
    return tree


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot_kinds(root):
    """The snapshot, with FIFOs shown as such rather than read."""
    tree = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            if stat.S_ISFIFO(os.lstat(full).st_mode):
                tree[rel] = "fifo"
            elif os.path.isdir(full):
                tree[rel] = None
            else:
                with open(full, "rb") as f:
                    tree[rel] = f.read()
    return tree


class BatchTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sivrane-batch-")
        self.addCleanup(self.cleanup)

    def cleanup(self):
        for folder, dirs, files in os.walk(self.dir):
            for name in dirs + files:
                full = os.path.join(folder, name)
                if not os.path.islink(full):
                    os.chmod(full, 0o755)
        shutil.rmtree(self.dir)

    def make(self, tree):
        for rel, content in tree.items():
            full = os.path.join(self.dir, rel)
            if content is None:
                os.makedirs(full, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(content)

    def run_batch(self, args, exe=None, env=None, input=None, locale_given=False):
        """Runs with the messages in English, unless `env` gives the locale."""
        command = ARGS.emulator + [exe or ARGS.exe] + args
        done = subprocess.run(command, cwd=self.dir, capture_output=True, timeout=300,
                              env=env if locale_given else english(env), input=input)
        return done.returncode, done.stdout, done.stderr

    def check(self, args, status, out, err, after, exe=None, env=None, input=None):
        """Runs and compares everything; `after` is the whole folder."""
        got = self.run_batch(args, exe, env, input)
        self.assertEqual(got[2], err, "standard error")
        self.assertEqual(got[1], out, "standard output")
        self.assertEqual(got[0], status, "exit status")
        self.assertEqual(snapshot(self.dir), after, "files")

    # ---- without a run

    def test_version_and_help(self):
        self.check(["--version"], 0, lines("sivrane-batch 1.1.1\n"), b"", {})
        status, out, err = self.run_batch(["--help", "--bogus"])
        self.assertEqual((status, err), (0, b""))
        self.assertTrue(out.startswith(lines("usage: sivrane-batch [options] PATH...\n")))
        for option in ("--server NAME", "--no-backup", "--settings FILE", "-r", "--help",
                       "--version", "--"):
            self.assertIn(enc(option), out)

    def test_usage_errors_touch_nothing(self):
        tree = {"s.ini": enc(SETTINGS), "a.txt": A, "none.ini": b"[ServerName]\nSNo=0\n",
                "folder.ini": None, "print0": sep("./a.txt\0./b.txt\0").encode()}
        long_path = "x" * 260
        cases = [
            ([], "no PATH given", True),
            (["--settings", "s.ini"], "no PATH given", True),
            (["--bogus", "a.txt"], "unknown option: --bogus", True),
            (["-R", "a.txt"], "unknown option: -R", True),
            (["a.txt", "--server"], "option --server needs an argument", True),
            (["a.txt", "--settings"], "option --settings needs an argument", True),
            (["--settings", "nofile.ini", "a.txt"], "settings file not found: nofile.ini", False),
            (["--settings", "folder.ini", "a.txt"], "settings file not found: folder.ini", False),
            (["--settings", "", "a.txt"], "settings file not found: ", False),
            (["--settings", "s.ini", "--server", "Nope", "a.txt"], "unknown server: Nope", False),
            # Names match exactly: no folding, no trimming.
            (["--settings", "s.ini", "--server", "cut", "a.txt"], "unknown server: cut", False),
            (["--settings", "s.ini", "--server", "Cut ", "a.txt"], "unknown server: Cut ", False),
            (["--settings", "none.ini", "a.txt"],
             "no server: the settings file none.ini lists none", False),
            (["--settings", "s.ini", "a.txt", long_path],
             f"path too long (260 bytes or more): {long_path}", False),
            # No server is as much an error for the list as for a run.
            (["--settings", "none.ini", "--list-servers"],
             "no server: the settings file none.ini lists none", False),
            # Read as lines, find -print0's list would be cut at its first NUL.
            (["--settings", "s.ini", "--files-from", "print0"],
             "the list of files print0 holds a NUL byte in line 1: for PATHs separated by "
             "NUL bytes (find -print0), add -0", False),
            # Digits only: no sign, no space.
            (["--settings", "s.ini", "-j", " 4", "a.txt"],
             "-j needs a number of files from 1 to 1024:  4", True),
            (["--settings", "s.ini", "--jobs", "+4", "a.txt"],
             "--jobs needs a number of files from 1 to 1024: +4", True),
            (["--settings", "s.ini", "-j", "0", "a.txt"],
             "-j needs a number of files from 1 to 1024: 0", True),
            # As getopt_long, but no abbreviations.
            (["--dry", "a.txt"], "unknown option: --dry", True),
            (["--dry-run=yes", "a.txt"], "option --dry-run takes no argument", True),
            (["-nx", "a.txt"], "unknown option: -x", True),
            (["a.txt", "-nj"], "option -j needs an argument", True),
            (["--jobs=", "a.txt"], "--jobs needs a number of files from 1 to 1024: ", True),
            (["-j4x", "a.txt"], "-j needs a number of files from 1 to 1024: 4x", True),
            # The rules of --cut are a server's.
            (["a.txt", "--cut", "<cut>"], "option --cut needs 2 arguments: START END", True),
            (["--cut", "a", "b", "--server", "Cut", "a.txt"],
             "--cut gives the rules itself: it takes no --server or --settings", True),
            (["--settings=s.ini", "--cut", "a", "b", "a.txt"],
             "--cut gives the rules itself: it takes no --server or --settings", True),
            (["--cut", "a", "b", "--list-servers"],
             "--cut is for runs, not --list-servers or --restore", True),
            (["--with", "x", "--cut", "a", "b", "a.txt"],
             "--with gives the replacement of the --cut just before it", True),
            (["--cut", "a", "b", "--with", "x", "--with", "y", "a.txt"],
             "--with gives the replacement of the --cut just before it", True),
            (["--cut", "", "b", "a.txt"], "--cut needs a START and an END that are not empty",
             True),
            (["--cut", "a", "b" * 256, "a.txt"],
             "a --cut or --with value is longer than 255 bytes: " + "b" * 256, True),
            (["--cut", "a", "b"] * 21 + ["a.txt"],
             "at most 20 --cut rules, as in a server: 21 given", True),
            (["--check", "--restore", "a.txt"],
             "--check is for runs, not --restore or --list-servers", True),
        ]
        self.make(tree)
        before = snapshot(self.dir)
        for args, message, usage in cases:
            with self.subTest(args=args):
                err = say(message) + (lines(USAGE + "\n") if usage else b"")
                self.check(args, 2, b"", err, before)

    # ---- runs

    def test_runs(self):
        # (arguments, status, log entries, processed, extra stderr, files changed)
        cases = [
            ("backups", ["a.txt", "n.txt", "b.txt"], 0,
             [(2, "a.txt"), (0, "b.txt"), (0, "n.txt")], 1, b"",
             {"a.txt": A_CUT, "a.txt.bac": A}),
            ("no backup", ["--no-backup", "a.txt", "b.txt"], 0,
             [(2, "a.txt"), (0, "b.txt")], 1, b"", {"a.txt": A_CUT}),
            ("second server", ["--server", "Mark", "a.txt", "b.txt"], 0,
             [(0, "a.txt"), (1, "b.txt")], 1, b"", {"b.txt": B_MARK, "b.txt.bac": B}),
            # The next free backup name, and a path listed twice runs twice.
            ("bac2", ["a.txt", "a.txt"], 0,
             [(2, "a.txt"), (0, "a.txt")], 1, b"",
             {"a.txt": A_CUT, "a.txt.bac2": A}),
            ("end of options", ["--no-backup", "--", "-r", "a.txt"], 0,
             [(1, "-r"), (2, "a.txt")], 2, b"", {"-r": b"x", "a.txt": A_CUT}),
            ("folder without -r", ["--no-backup", "d", "a.txt"], 1,
             [(2, "a.txt")], 1, folder_box("d"), {"a.txt": A_CUT}),
            ("missing", ["--no-backup", "gone.txt", "a.txt"], 1,
             [(2, "a.txt")], 1, missing("gone.txt"),
             {"a.txt": A_CUT}),
            ("read-only", ["ro.txt", "a.txt"], 1,
             [(2, "a.txt")], 1, not_writable("ro.txt"),
             {"a.txt": A_CUT, "a.txt.bac": A}),
            ("all skipped", ["ro.txt"], 1, None, 0,
             not_writable("ro.txt") + say("no file to process"), {}),
            # Nothing to run is no failure; the window would not start.
            ("empty folder", ["-r", "e"], 0, None, 0, say("no file to process"), {}),
        ]
        for name, args, status, entries, processed, err, changed in cases:
            # A fresh folder for each case, also after a case that failed.
            self.cleanup()
            os.mkdir(self.dir)
            with self.subTest(name):
                tree = {"s.ini": enc(SETTINGS), "a.txt": A, "b.txt": B, "n.txt": N,
                        "ro.txt": A, "d": None, "d/a.txt": A, "e": None}
                if name == "bac2":
                    tree["a.txt.bac"] = b"older backup"
                if name == "end of options":
                    tree["-r"] = b"x<cut></cut>"
                self.make(tree)
                os.chmod(os.path.join(self.dir, "ro.txt"), 0o444)
                expected = snapshot(self.dir)
                expected.update(changed)
                server = args[args.index("--server") + 1] if "--server" in args else "Cut"
                out = log(entries, processed, source(server)) if entries is not None else b""
                self.check(["--settings", "s.ini"] + args, status, out, err, expected)

    def test_recursive(self):
        # Japanese names, with second bytes of 0x5C in Shift-JIS ("表", "ソ"),
        # both found in a folder and given as one.
        tree = {"s.ini": enc(SETTINGS), "d/b.txt": A, "d/A.txt": N, "d/sub.txt": A,
                "d/sub/c.txt": A, "d/sub/deeper/a.txt": A, "d/empty": None, "top.txt": A,
                "d/sub/ro.txt": A, "d/ro.txt": A, "d/表ソ.txt": A, "d/表ソ/ソ.txt": A,
                "表/ソ.txt": A}
        self.make(tree)
        for rel in ("d/sub/ro.txt", "d/ro.txt"):
            os.chmod(os.path.join(self.dir, rel), 0o444)
        if not windows():
            # A link is not followed: the run never leaves the folder.
            os.symlink("../top.txt", os.path.join(self.dir, "d/link.txt"))
            os.symlink("sub", os.path.join(self.dir, "d/linked-folder"))
        expected = snapshot(self.dir)
        cut = ("d/b.txt", "d/sub.txt", "d/sub/c.txt", "d/sub/deeper/a.txt", "d/表ソ.txt",
               "d/表ソ/ソ.txt", "表/ソ.txt")
        for rel in cut:
            expected[rel] = A_CUT
        entries = [(0, sep("d/A.txt"))] + [(2, sep(rel)) for rel in cut]
        # Read-only files are skipped, in the listing's order.
        err = not_writable(sep("d/ro.txt")) + not_writable(sep("d/sub/ro.txt"))
        self.check(["--settings", "s.ini", "--no-backup", "-r", "d", "表"], 1, log(entries, 7),
                   err, expected)

    def test_a_name_typed_with_a_character_the_code_page_lacks_names_no_file(self):
        if not windows():
            self.skipTest("names are bytes here: every one is as typed")
        # é is not in Shift-JIS: read through the ANSI code page it became e,
        # and the run cut cafe.txt. Now it names no file: a PATH is skipped
        # with the name it has here, a value of an option is refused.
        self.make({"s.ini": enc(SETTINGS), "cafe.txt": A})
        before = snapshot(self.dir)
        self.check(["--settings", "s.ini", "café.txt"], 1, b"",
                   say("caf?.txt: Invalid name.") + say("no file to process"),
                   before)
        self.check(["--cut", "é", "</cut>", "cafe.txt"], 2, b"",
                   say("option --cut: a character of its value has no form in the system's "
                       "code page: ?") + lines(USAGE + "\n"), before)

    def test_restore_takes_the_name_the_run_backed_up(self):
        if not windows():
            self.skipTest("no other spelling of a name here")
        # A trailing dot is no part of a Windows name: the run backs up
        # f.txt, and --restore given the same spelling finds that backup.
        self.make({"s.ini": enc(SETTINGS), "f.txt": A})
        self.check(["--settings", "s.ini", "f.txt."], 0, log([(2, "f.txt.")], 1), b"",
                   {"s.ini": enc(SETTINGS), "f.txt": A_CUT, "f.txt.bac": A})
        status, out, err = self.run_batch(["--settings", "s.ini", "--restore", "f.txt."])
        self.assertEqual((status, out, err), (0, lines("restored f.txt from f.txt.bac\n"), b""))
        self.assertEqual(snapshot(self.dir), {"s.ini": enc(SETTINGS), "f.txt": A})

    def test_long_paths(self):
        if windows():
            self.skipTest("Wine adds the folder to the path")
        # 259 bytes: the longest path a drop keeps whole. Every backup name of
        # a path of 256 bytes or more is too long, so both boxes come, with
        # the path, and the file stays as it was.
        folder = "d" * 200
        path = folder + "/" + "f" * 58
        self.assertEqual(len(path), 259)
        self.make({"s.ini": enc(SETTINGS), path: A})
        before = snapshot(self.dir)
        self.check(["--settings", "s.ini", path], 1, log([(0, path)], 0),
                   box(path, BACKUP_FAILED) + box(path, BACKUP_NOT_REPLACED), before)
        after = dict(before)
        after[path] = A_CUT
        self.check(["--settings", "s.ini", "--no-backup", path], 0, log([(2, path)], 1), b"",
                   after)

    def test_fifos_never_hang_the_run(self):
        if windows():
            self.skipTest("no FIFOs on Windows")
        self.make({"s.ini": enc(SETTINGS), "a.txt": A})
        os.mkfifo(os.path.join(self.dir, "fifo"))
        os.mkfifo(os.path.join(self.dir, "fifo.ini"))
        before = snapshot_kinds(self.dir)
        # A FIFO in the list gets the box a folder gets; the run goes on.
        status, out, err = self.run_batch(["--settings", "s.ini", "--no-backup", "fifo", "a.txt"])
        self.assertEqual((status, out, err), (1, log([(2, "a.txt")], 1), box("fifo", OPEN_FAILED)))
        # A FIFO named as the settings file is refused before anything runs.
        self.make({"a.txt": A})
        status, out, err = self.run_batch(["--settings", "fifo.ini", "a.txt"])
        self.assertEqual((status, out, err),
                         (2, b"", say("settings file is not a regular file: fifo.ini")))
        self.assertEqual(snapshot_kinds(self.dir), before)

    def test_a_stop_request_finishes_the_file_under_way(self):
        if windows():
            self.skipTest("stop requests are signals here; Ctrl+C on Windows")
        # Enough files that the run is still going when the signal comes.
        names = [f"f{i:04}.txt" for i in range(1500)]
        tree = {"s.ini": enc(SETTINGS)}
        tree.update({name: A for name in names})
        for signal_number, exit_status, word in ((signal.SIGINT, 130, "interrupted"),
                                                 (signal.SIGTERM, 143, "stopped")):
            with self.subTest(word):
                self.cleanup()
                os.mkdir(self.dir)
                self.make(tree)
                command = ARGS.emulator + [ARGS.exe, "--settings", "s.ini"] + names
                run = subprocess.Popen(command, cwd=self.dir, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, env=english())
                first = run.stdout.readline()  # the header: the run is under way
                run.send_signal(signal_number)
                out = first + run.stdout.read()
                err = run.stderr.read()
                run.wait(timeout=120)
                self.assertEqual(run.returncode, exit_status)
                lines_out = out.decode().split("\n")
                done = [line for line in lines_out if line.startswith("2\t")]
                self.assertLess(len(done), len(names), "the run ended before the signal")
                self.assertEqual(lines_out[-2], f"{len(done)} files written")
                self.assertEqual(err, say(f"{word} after {len(done)} of {len(names)} files; "
                                          "the others were left as they were"))
                # Every file is old or new, whole; exactly the logged ones are new,
                # each with its whole backup; nothing else is left.
                logged = {line.split("\t", 1)[1] for line in done}
                self.assertEqual(len(logged), len(done))
                after = snapshot(self.dir)
                for name in names:
                    if name in logged:
                        self.assertEqual((after.pop(name), after.pop(name + ".bac")), (A_CUT, A))
                    else:
                        self.assertEqual(after.pop(name), A)
                self.assertEqual(sorted(after), ["s.ini"])

    # ---- the options of the command line

    def site(self):
        """A small site: files with and without regions in nested folders."""
        tree = {"s.ini": enc(SETTINGS), "site/a.txt": A, "site/n.txt": N, "site/b.htm": A,
                "site/sub/c.txt": A, "site/sub/deeper/d.txt": B, "site/sub/e.htm": N}
        self.make(tree)
        return tree

    def run_on_copy(self, tree, args):
        """Runs in a fresh folder holding `tree`; (status, out, err, snapshot)."""
        self.cleanup()
        os.mkdir(self.dir)
        self.make(tree)
        status, out, err = self.run_batch(args)
        return status, out, err, snapshot(self.dir)

    def test_a_dry_run_changes_nothing_and_counts_as_the_run(self):
        tree = self.site()
        before = snapshot(self.dir)
        dry = self.run_batch(["--settings", "s.ini", "-n", "-r", "site", "gone.txt"])
        self.assertEqual(snapshot(self.dir), before)
        real = self.run_batch(["--settings", "s.ini", "-r", "site", "gone.txt"])
        # The same but for the summary, which says what would be written.
        real_summary = lines(f"3 files written\n")
        self.assertTrue(real[1].endswith(real_summary))
        self.assertEqual(dry, (real[0], real[1][:-len(real_summary)] +
                               lines("would write 3 files (a dry run: nothing was written)\n"),
                               real[2]))
        self.assertNotEqual(snapshot(self.dir), before)
        self.assertEqual(real[0], 1)  # gone.txt is skipped by both

    def test_a_diff_applied_by_patch_gives_the_runs_files(self):
        if shutil.which("patch") is None:
            self.skipTest("GNU patch is not installed")
        tree = self.site()
        # Paths as the user gives them; forward slashes work on Windows too.
        paths = ["site/a.txt", "site/n.txt", "site/b.htm", "site/sub/c.txt",
                 "site/sub/deeper/d.txt"]
        for dry in (True, False):
            with self.subTest("preview" if dry else "record"):
                status, out, err, after = self.run_on_copy(
                    tree, ["--settings", "s.ini", "--no-backup", "--diff"] +
                    (["-n"] if dry else []) + paths)
                self.assertEqual(status, 0)
                self.assertEqual(err, log([(2, "site/a.txt"), (2, "site/b.htm"),
                                           (0, "site/n.txt"), (2, "site/sub/c.txt"),
                                           (0, "site/sub/deeper/d.txt")], 3, dry=dry))  # the log
                _, _, _, expected = self.run_on_copy(tree, ["--settings", "s.ini", "--no-backup",
                                                            "--server", "Cut"] + paths)
                self.cleanup()
                os.mkdir(self.dir)
                self.make(tree)
                done = subprocess.run(["patch", "-p1", "--quiet", "--no-backup-if-mismatch"],
                                      cwd=self.dir, input=out, capture_output=True)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(snapshot(self.dir), expected)

    def test_parallel_jobs_change_nothing_in_the_output(self):
        tree = {"s.ini": enc(SETTINGS)}
        for i in range(40):
            tree[f"d/f{i:02}.txt"] = [A, B, N][i % 3]
        tree["d/folder"] = None
        args = ["--settings", "s.ini", "-r", "d", sep("d/f00.txt"), sep("d/folder"),
                sep("d/f00.txt")]
        one = self.run_on_copy(tree, args + ["-j", "1"])
        eight = self.run_on_copy(tree, args + ["-j", "8"])
        self.assertEqual(eight, one)
        self.assertEqual(one[1].count(enc(sep("d/f00.txt"))), 3)

    def test_a_list_of_files_equals_the_folder(self):
        names = ["plain.txt", "with space.txt", "表ソ.txt"]
        if not windows():
            names += ["new\nline.txt", "bytes-\xff.txt"]
        tree = {"s.ini": enc(SETTINGS)}
        for name in names:
            tree[os.path.join("d", name)] = A
        tree["d/sub/x.txt"] = A
        def raw(path):
            return path.encode("utf-8", "surrogateescape") if not windows() else enc(path)
        listed = sorted(os.path.join("d", name) for name in names) + ["d/sub/x.txt"]
        listed = [sep(p) for p in listed]
        for nul in (True, False):
            with self.subTest("-0" if nul else "lines"):
                separator = b"\0" if nul else b"\n"
                entries = [p for p in listed if nul or "\n" not in p]
                self.cleanup()
                os.mkdir(self.dir)
                self.make(tree)
                with open(os.path.join(self.dir, "list"), "wb") as f:
                    f.write(separator.join(raw(p) for p in entries) + separator)
                fed = self.run_batch(["--settings", "s.ini", "--no-backup", "--files-from",
                                      "list"] + (["-0"] if nul else []))
                fed_tree = snapshot(self.dir)
                del fed_tree["list"]
                if nul:
                    self.cleanup()
                    os.mkdir(self.dir)
                    self.make(tree)
                    walked = self.run_batch(["--settings", "s.ini", "--no-backup", "-r", "d"])
                    self.assertEqual(fed, walked)
                    self.assertEqual(fed_tree, snapshot(self.dir))
                else:
                    self.assertEqual(fed[0], 0)
                    self.assertEqual(fed[1].count(lines("\n2\t")), len(entries))

    def test_restore_steps_back_one_run_at_a_time(self):
        self.make({"s.ini": enc(SETTINGS), "f.txt": b"<cut>1</cut>{2}"})
        path = os.path.join(self.dir, "f.txt")
        versions = [read_file(path)]
        for server in ("Cut", "Mark"):
            self.run_batch(["--settings", "s.ini", "--server", server, "f.txt"])
            versions.append(read_file(path))
        self.assertEqual(versions, [b"<cut>1</cut>{2}", b"{2}", b"[x]"])
        for backup, version in (("f.txt.bac2", b"{2}"), ("f.txt.bac", b"<cut>1</cut>{2}")):
            status, out, err = self.run_batch(["--settings", "s.ini", "--restore", "f.txt"])
            self.assertEqual((status, out, err),
                             (0, lines(f"restored f.txt from {backup}\n"), b""))
            self.assertEqual(read_file(path), version)
        status, out, err = self.run_batch(["--settings", "s.ini", "--restore", "f.txt"])
        self.assertEqual((status, out, err), (1, b"", say("no backup of f.txt to restore")))
        self.assertEqual(sorted(snapshot(self.dir)), ["f.txt", "s.ini"])
        # Under a folder, the files that have a backup get it back; the
        # others are passed over.
        self.make({"d/a.txt": A, "d/n.txt": N})
        self.run_batch(["--settings", "s.ini", "-r", "d"])
        status, out, err = self.run_batch(["--settings", "s.ini", "--restore", "-r", "d"])
        self.assertEqual((status, out, err),
                         (0, lines(f"restored {sep('d/a.txt')} from {sep('d/a.txt.bac')}\n"), b""))
        self.assertEqual(read_file(os.path.join(self.dir, "d", "a.txt")), A)

    def test_restore_takes_the_backup_made_last(self):
        # A run takes the first free name: with f.txt.bac deleted, the fourth
        # run makes f.txt.bac again, after f.txt.bac3.
        self.make({"s.ini": enc(SETTINGS)})
        path = os.path.join(self.dir, "f.txt")
        def edit(version):
            with open(path, "wb") as f:
                f.write(b"<cut>%d</cut>" % version)
        for version in (1, 2, 3):
            edit(version)
            self.run_batch(["--settings", "s.ini", "f.txt"])
        os.remove(path + ".bac")
        # The edit must come after the third backup on the file system's
        # clock, or no change time could tell the two apart.
        third = os.stat(path + ".bac3").st_ctime_ns
        edit(4)
        while os.stat(path).st_mtime_ns <= third:
            edit(4)
        self.run_batch(["--settings", "s.ini", "f.txt"])
        for backup, version in (("f.txt.bac", 4), ("f.txt.bac3", 3), ("f.txt.bac2", 2)):
            # Each restore but the first steps back over an edit made
            # between two runs, which it would lose: only --force does it.
            force = ["--force"] if version < 4 else []
            status, out, err = self.run_batch(["--settings", "s.ini", "--restore", "f.txt"] + force)
            self.assertEqual((status, out, err),
                             (0, lines(f"restored f.txt from {backup}\n"), b""))
            self.assertEqual(read_file(path), b"<cut>%d</cut>" % version)

    def test_a_log_that_cannot_be_written_fails(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full here")
        tree = {"s.ini": enc(SETTINGS), "a.txt": A, "b.txt": B_MARK, "b.txt.bac": B}
        cases = [
            ("run", ["a.txt"], {"a.txt": A_CUT, "a.txt.bac": A}),
            ("restore", ["--restore", "b.txt"], {"b.txt": B, "b.txt.bac": None}),
            ("dry restore", ["-n", "--restore", "b.txt"], {}),
        ]
        for name, args, changed in cases:
            with self.subTest(name):
                self.cleanup()
                os.mkdir(self.dir)
                self.make(tree)
                with open("/dev/full", "wb") as full:
                    done = subprocess.run(ARGS.emulator + [ARGS.exe, "--settings", "s.ini"] + args,
                                          cwd=self.dir, stdout=full, stderr=subprocess.PIPE,
                                          timeout=300, env=english())
                # With the reason the system gave.
                self.assertEqual((done.returncode, done.stderr),
                                 (1, say(f"cannot write the log to standard output "
                                         f"({disk_full_reason()})")))
                # None in `changed`: the file is gone.
                expected = {k: v for k, v in dict(tree, **changed).items() if v is not None}
                self.assertEqual(snapshot(self.dir), expected)

    def as_other_user(self):
        """The words that run a command as nobody when the tests run as root
        (root reads any folder); [] otherwise. The folder becomes nobody's."""
        if os.geteuid() != 0:
            return []
        if shutil.which("setpriv"):
            prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        elif shutil.which("runuser"):
            prefix = ["runuser", "-u", "nobody", "--"]
        else:
            self.skipTest("run as root, with neither setpriv nor runuser to run as nobody")
        for folder, dirs, files in os.walk(self.dir):
            for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
                os.lchown(name, 65534, 65534)
        return prefix

    def test_a_folder_that_cannot_be_listed_is_passed_over(self):
        if windows():
            self.skipTest("a folder the user may not read is a POSIX mode here")
        # The program where nobody can run it, outside the folder compared.
        programs = tempfile.mkdtemp(prefix="sivrane-batch-exe-")
        self.addCleanup(shutil.rmtree, programs)
        os.chmod(programs, 0o755)
        exe = shutil.copy(ARGS.exe, programs)
        cannot = say("cannot list the folder site/locked: Permission denied")
        ran = {"site/a.txt": A_CUT, "site/a.txt.bac": A, "site/sub/c.txt": A_CUT,
               "site/sub/c.txt.bac": A}
        # (name, files before, arguments, status, output, files after)
        cases = [
            ("run", {}, ["-r", "site"], 1,
             log([(2, "site/a.txt"), (2, "site/sub/c.txt"), (0, "site/z.txt")], 2), ran),
            ("restore", ran, ["--restore", "-r", "site"], 1,
             lines("restored site/a.txt from site/a.txt.bac\n"
                   "restored site/sub/c.txt from site/sub/c.txt.bac\n"),
             {"site/a.txt": A, "site/sub/c.txt": A}),
        ]
        for name, before, args, status, out, after in cases:
            with self.subTest(name):
                self.cleanup()
                os.mkdir(self.dir)
                tree = {"s.ini": enc(SETTINGS), "site/a.txt": A, "site/locked/x.txt": A,
                        "site/sub/c.txt": A, "site/z.txt": N}
                tree.update(before)
                self.make(tree)
                locked = os.path.join(self.dir, "site", "locked")
                prefix = self.as_other_user()
                os.chmod(locked, 0)
                command = prefix + [exe, "--settings", "s.ini"] + args
                done = subprocess.run(command, cwd=self.dir, capture_output=True, timeout=300)
                os.chmod(locked, 0o755)
                self.assertEqual(done.stderr, cannot)
                self.assertEqual(done.stdout, out)
                self.assertEqual(done.returncode, status)
                expected = {"s.ini": enc(SETTINGS), "site": None, "site/locked": None,
                            "site/locked/x.txt": A, "site/sub": None, "site/z.txt": N}
                expected.update(after)
                self.assertEqual(snapshot(self.dir), expected)

    def test_folders_twice_make_no_backup_of_a_backup(self):
        self.site()
        for _ in range(2):
            status, _, _ = self.run_batch(["--settings", "s.ini", "-r", "site"])
            self.assertEqual(status, 0)
        after = snapshot(self.dir)
        self.assertFalse([name for name in after if ".bac." in name or name.endswith(".bac.bac")])
        self.assertTrue(all(not name.endswith(".bac2") for name in after), sorted(after))
        # Asked for, backups are worked on like any file.
        status, out, _ = self.run_batch(["--settings", "s.ini", "--no-backup", "-n", "-r",
                                         "--include-backups", "site"])
        self.assertIn(enc(sep("site/a.txt.bac")), out)

    def test_files_under_folders_chosen_by_name(self):
        self.site()
        status, out, err = self.run_batch(["--settings", "s.ini", "-n", "-r", "--include",
                                           "*.txt", "--exclude", "sub/deeper/*", "site"])
        self.assertEqual((status, err), (0, b""))
        # b.htm and sub/e.htm are not included, sub/deeper/d.txt is excluded.
        self.assertEqual(out, log([(2, sep("site/a.txt")), (0, sep("site/n.txt")),
                                   (2, sep("site/sub/c.txt"))], 2, dry=True) +
                         lines("passed over: 3 excluded\n"))

    def test_json_lines_and_names_that_hold_a_line_break(self):
        hostile = "x.txt" if windows() else "evil\n1\tforged.txt"
        self.make({"s.ini": enc(SETTINGS), hostile: A, "ok.txt": N})
        status, out, err = self.run_batch(["--settings", "s.ini", "--json", hostile, "ok.txt",
                                           "missing.txt"])
        self.assertEqual(status, 1)
        records = [json.loads(line) for line in out.decode("utf-8").splitlines()]
        by_path = {r.get("path"): r for r in records if r["type"] == "file"}
        self.assertEqual(by_path[hostile]["count"], 2)
        self.assertTrue(by_path[hostile]["written"])
        self.assertEqual(by_path[hostile]["backup"], hostile + ".bac")
        self.assertEqual(by_path["ok.txt"]["count"], 0)
        self.assertEqual(by_path["missing.txt"]["count"], None)
        self.assertEqual(records[-1]["type"], "summary")
        self.assertEqual(records[-1]["written"], 1)
        if not windows():
            # The plain log shows the name quoted: still one line a file.
            self.make({hostile: A})
            os.remove(os.path.join(self.dir, hostile + ".bac"))
            status, out, err = self.run_batch(["--settings", "s.ini", "--no-backup", hostile])
            self.assertEqual(out, log([(2, "$'evil\\n1\\tforged.txt'")], 1))
            raw_name = b"raw-\xff.txt"
            with open(os.path.join(self.dir.encode(), raw_name), "wb") as f:
                f.write(A)
            status, out, err = self.run_batch(["--settings", "s.ini", "--json",
                                               raw_name.decode("utf-8", "surrogateescape")])
            record = json.loads(out.decode("utf-8").splitlines()[0])
            self.assertEqual(base64.b64decode(record["path_base64"]), raw_name)

    def test_list_servers(self):
        self.make({"s.ini": enc(SETTINGS)})
        self.check(["--settings", "s.ini", "--list-servers"], 0, lines("Cut\nMark\n"), b"",
                   snapshot(self.dir))

    # ---- the command line as GNU tools read it, rules on it, exit statuses

    def test_gnu_option_forms_mean_the_long_ones(self):
        tree = {"s.ini": enc(SETTINGS), "d/a.txt": A, "d/b.txt": B,
                "list": sep("d/a.txt\0d/b.txt\0").encode()}
        expected = log([(0, sep("d/a.txt")), (1, sep("d/b.txt"))], 1, source("Mark"), dry=True)
        forms = [
            ["--settings", "s.ini", "--server", "Mark", "--dry-run", "--recursive", "--jobs",
             "2", "d"],
            ["--settings=s.ini", "--server=Mark", "-n", "-r", "--jobs=2", "d"],
            ["-nr", "d", "--settings", "s.ini", "--server", "Mark", "-j2"],
            ["-rnj", "2", "--settings=s.ini", "--server=Mark", "d"],
            ["-nrj2", "--settings=s.ini", "--server=Mark", "--", "d"],
            ["-n", "--settings=s.ini", "--server=Mark", "--files-from=list", "-0"],
            ["--files-from", "list", "--null", "--dry-run", "--settings", "s.ini", "--server",
             "Mark"],
        ]
        for args in forms:
            with self.subTest(args=args):
                self.cleanup()
                os.mkdir(self.dir)
                self.make(tree)
                self.check(args, 0, expected, b"", snapshot(self.dir))
        self.assertEqual(self.run_batch(["-h"]), self.run_batch(["--help"]))

    def test_rules_on_the_command_line_cut_as_a_servers(self):
        # (name, rules as (start, end, replacement or None), contents)
        cases = [
            ("one rule, any case", [("<!--AD-->", "<!--/AD-->", None)],
             [b"a<!--ad-->x<!--/Ad-->b<!--AD-->\r\n<!--/AD-->c", b"<!--AD--> open"]),
            ("escapes", [("\\r\\nNOTE:", "\\r\\n", "\\r\\n")],
             [b"top\r\nNOTE: gone\r\nbottom\r\n"]),
            ("in order, an empty --with", [("{", "}", "<b>"), ("<", ">", ""), ("[", "]", None)],
             [b"x{y}z[w] <q>", b"{{}}"]),
            ("Japanese markers", [("【広告】", "【/広告】", "・")],
             [enc("前【広告】中身【/広告】後")]),
            ("twenty rules", [(f"<{k}>", f"</{k}>", None) for k in range(20)],
             [b"".join(b"<%d>x</%d>." % (k, k) for k in range(20))]),
        ]
        for name, rules, contents in cases:
            with self.subTest(name):
                ini = f"[ServerName]\nSNo=1\nSName00=S\n[S]\nSNo={len(rules)}\n"
                args = []
                for k, (start, end, replacement) in enumerate(rules):
                    ini += (f"FChar{k:02}={start}\nTChar{k:02}={end}\n"
                            f"LChar{k:02}={replacement or ''}\n")
                    args += ["--cut", start, end] + (["--with", replacement]
                                                     if replacement is not None else [])
                tree = {f"f{i}.txt": content for i, content in enumerate(contents)}
                tree["n.txt"] = N
                paths = sorted(tree)
                by_file = self.run_on_copy(dict(tree, **{"rules.ini": enc(ini)}),
                                           ["--settings", "rules.ini"] + paths)
                by_cut = self.run_on_copy(tree, args + paths)
                self.assertEqual(by_file[0], 0)
                self.assertNotEqual(by_file[3]["f0.txt"], tree["f0.txt"])  # it cut
                first = lines(f"rules: {len(rules)} given with --cut\n")
                self.assertEqual(by_cut[1], first + by_file[1].split(lines("\n"), 1)[1])
                self.assertEqual(by_file[1].split(lines("\n"), 1)[0],
                                 enc(source("S", "rules.ini")))
                del by_file[3]["rules.ini"]
                self.assertEqual((by_cut[0], by_cut[2], by_cut[3]),
                                 (by_file[0], by_file[2], by_file[3]))

    def test_check_says_whether_a_file_would_change(self):
        # (name, files, arguments, status, output); nothing is ever written.
        cases = [
            ("clean", {"n.txt": N, "b.txt": B}, ["n.txt", "b.txt"], 0,
             log([(0, "b.txt"), (0, "n.txt")], 0, dry=True)),
            ("would change", {"n.txt": N, "a.txt": A}, ["n.txt", "a.txt"], 3,
             log([(2, "a.txt"), (0, "n.txt")], 1, dry=True)),
            ("an error wins", {"a.txt": A}, ["a.txt", "gone.txt"], 1,
             log([(2, "a.txt")], 1, dry=True)),
            ("diff", {"a.txt": b"x<cut>y</cut>\n"}, ["--diff", "a.txt"], 3,
             b"--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-x<cut>y</cut>\n+x\n"),
        ]
        for name, files, args, status, out in cases:
            with self.subTest(name):
                self.cleanup()
                os.mkdir(self.dir)
                self.make(dict(files, **{"s.ini": enc(SETTINGS)}))
                before = snapshot(self.dir)
                got = self.run_batch(["--settings", "s.ini", "--check"] + args)
                self.assertEqual(got[:2], (status, out))
                self.assertEqual(snapshot(self.dir), before)
        status, out, _ = self.run_batch(["--settings", "s.ini", "--check", "--json", "a.txt"])
        records = [json.loads(line) for line in out.decode().splitlines()]
        self.assertEqual([(r["type"], r["written"], r["would_write"]) for r in records],
                         [("file", False, True), ("summary", 0, 1)])
        self.assertEqual((status, records[-1]["dry_run"]), (3, True))

    def test_an_empty_list_of_files_is_an_empty_run(self):
        self.make({"s.ini": enc(SETTINGS), "empty": b""})
        before = snapshot(self.dir)
        nothing = say("no file to process")
        for args, stdin in ((["--files-from", "-", "-0"], b""), (["--files-from", "empty"], None),
                            (["--files-from", "-"], b"\n\n")):
            with self.subTest(args=args):
                self.check(["--settings", "s.ini"] + args, 0, b"", nothing, before, input=stdin)
        status, out, err = self.run_batch(["--settings", "s.ini", "--json", "--files-from", "-",
                                           "-0"], input=b"")
        self.assertEqual((status, err), (0, nothing))
        self.assertEqual(json.loads(out), {
            "type": "summary", "version": 1, "files": 0, "done": 0, "written": 0,
            "would_write": 0, "skipped": 0,
            "failed": False, "dry_run": False, "stopped": None, "server": "Cut",
            "settings": "s.ini", "regions": 0,
            "passed_over": {"hidden": 0, "binary": 0, "excluded": 0, "own_files": 0}})

    def test_a_server_without_rules_is_an_error(self):
        ini = SETTINGS.replace("SNo=2\nSName00=Cut\nSName01=Mark",
                               "SNo=4\nSName00=Cut\nSName01=Mark\nSName02=None\nSName03=Zero")
        self.make({"s.ini": enc(ini + "[Zero]\nSNo=0\nFChar00=a\nTChar00=b\n"), "a.txt": A})
        before = snapshot(self.dir)
        for server in ("None", "Zero"):
            with self.subTest(server):
                self.check(["--settings", "s.ini", "--server", server, "a.txt"], 1, b"",
                           say(f"the server {server} has no rules: the settings file s.ini has "
                               f"no section [{server}], or its SNo is not above 0"), before)

    def man_fields(self):
        """The fields the man page gives for each kind of JSON object."""
        with open(ARGS.man, encoding="utf-8") as f:
            page = f.read().split("\n.SH JSON LINES\n", 1)[1].split("\n.SH ", 1)[0]
        fields = {}
        for part in page.split("\n.SS ")[1:]:
            title, body = part.split("\n", 1)
            names = [line.split()[1].replace("\\", "") for line in
                     body.split(".TP\n")[1:]]
            fields[title] = names
        return fields

    def test_json_objects_come_in_the_lists_order_and_count_every_path(self):
        # A skipped path takes its place among those the run took, with the
        # system's reason; the summary counts every path given.
        self.make({"s.ini": enc(SETTINGS), "c.txt": A, "a.txt": N, "d": None})
        for jobs in ("1", "4"):
            with self.subTest(jobs=jobs):
                status, out, _ = self.run_batch(["--settings", "s.ini", "-n", "--json", "-j",
                                                 jobs, "c.txt", "b-gone.txt", "d", "a.txt"])
                self.assertEqual(status, 1)
                records = [json.loads(line) for line in out.decode("utf-8").splitlines()]
                self.assertEqual([(r.get("path"), r.get("errors")) for r in records], [
                    ("a.txt", []),
                    ("b-gone.txt", [{"code": "skipped", "text": "No such file or directory",
                                     "reason": missing_reason()}]),
                    ("c.txt", []),
                    ("d", [{"code": "open_failed", "text": IS_A_FOLDER, "reason": None}]),
                    (None, None)])
                self.assertEqual((records[-1]["files"], records[-1]["done"],
                                  records[-1]["skipped"]), (4, 3, 1))

    def test_messages_and_the_log_follow_the_locale(self):
        self.make({"s.ini": enc(SETTINGS), "a.txt": A, "d": None})
        before = snapshot(self.dir)
        args = ["--settings", "s.ini", "-n", "a.txt", "gone.txt", "d"]
        english_out = log([(2, "a.txt")], 1, dry=True)
        english_err = missing("gone.txt") + folder_box("d")
        japanese_out = lines("ルール: 設定ファイル s.ini のサーバー Cut\n置換回数\tファイルパス\n"
                             f"{RULE}\n2回\ta.txt\n{RULE}\n"
                             "1個のファイルを書き込むところでした (ドライラン: 何も書き込んで"
                             "いません)。\n")
        japanese_err = (say("gone.txt: " + ("ファイルが見つかりません。" if windows() else
                                            "そのようなファイルやディレクトリはありません")) +
                        say("d: フォルダーです (-r で中のファイルを処理します)"))
        # (the variables set, beyond LC_ALL left out; the language)
        cases = [({"LC_MESSAGES": "C"}, "en"),
                 ({"LC_MESSAGES": "ja_JP.UTF-8"}, "ja")]
        if not windows():  # Wine takes its code page from these as well
            cases += [({"LC_MESSAGES": "", "LANG": "ja_JP.UTF-8"}, "ja"),
                      ({"LC_MESSAGES": "", "LANG": "POSIX"}, "en"),
                      ({"LC_ALL": "C", "LANG": "ja_JP.UTF-8"}, "en"),
                      ({"LC_ALL": "ja_JP.UTF-8", "LC_MESSAGES": "C"}, "ja")]
        json_out = None
        for variables, language in cases:
            with self.subTest(variables=variables):
                env = english()
                env.pop("LC_MESSAGES")
                env.update(variables)
                messages_under_wine(env)
                got = self.run_batch(args, env=env, locale_given=True)
                self.assertEqual(got, (1, english_out, english_err) if language == "en" else
                                 (1, japanese_out, japanese_err))
                # JSON is the same in every language.
                status, out, _ = self.run_batch(args + ["--json"], env=env, locale_given=True)
                self.assertEqual(out, json_out or out)
                json_out = out
        self.assertEqual(snapshot(self.dir), before)

    def test_diff_heads_name_the_paths_as_diff_does(self):
        if windows():
            self.skipTest("the heads of paths with backslashes are the diff tests' own")
        self.make({"s.ini": enc(SETTINGS), "sub/a.txt": b"x<cut>y</cut>\n"})
        body = b"@@ -1 +1 @@\n-x<cut>y</cut>\n+x\n"
        absolute = os.path.join(self.dir, "sub", "a.txt").encode()
        for args, head in ((["-r", "."], b"--- a/sub/a.txt\n+++ b/sub/a.txt\n"),
                           (["-r", "./sub/"], b"--- a/sub/a.txt\n+++ b/sub/a.txt\n"),
                           ([absolute.decode()], b"--- " + absolute + b"\n+++ " + absolute + b"\n")):
            with self.subTest(args=args):
                status, out, _ = self.run_batch(["--settings", "s.ini", "--diff", "-n"] + args)
                self.assertEqual((status, out), (0, head + body))

    def test_json_lines_follow_the_man_pages_schema(self):
        fields = self.man_fields()
        self.make({"s.ini": enc(SETTINGS), "a.txt": A, "n.txt": N, "d": None})
        os.chmod(os.path.join(self.dir, "n.txt"), 0o444)
        status, out, err = self.run_batch(["--settings", "s.ini", "--json", "a.txt", "n.txt",
                                           "d", "a.txt"])
        self.assertEqual(status, 1)
        records = [json.loads(line) for line in out.decode("utf-8").splitlines()]
        alternatives = {"path_base64": "path", "backup_base64": "backup",
                        "settings_base64": "settings", "server_base64": "server"}
        for record in records:
            kind = {"file": "File objects", "summary": "The summary"}[record["type"]]
            self.assertEqual(record["version"], 1)
            self.assertEqual([alternatives.get(k, k) for k in record], fields[kind])
            for error in record.get("errors", []):
                self.assertEqual(sorted(error), ["code", "reason", "text"])
                self.assertIn(error["code"], fields["Error codes"])
        files = {(r["path"], r["count"]): r["errors"] for r in records if r["type"] == "file"}
        self.assertEqual(files, {
            ("n.txt", None): [{"code": "skipped", "text": "not writable", "reason": None}],
            ("a.txt", 2): [], ("a.txt", 0): [],
            ("d", None): [{"code": "open_failed", "text": IS_A_FOLDER, "reason": None}]})
        self.assertEqual(err, not_writable("n.txt") + folder_box("d"))
        summary = records[-1]
        self.assertEqual((summary["server"], summary["settings"], summary["regions"]),
                         ("Cut", "s.ini", 2))
        status, out, _ = self.run_batch(["--cut", "<cut>", "</cut>", "--json", "-n", "a.txt"])
        summary = json.loads(out.decode().splitlines()[-1])
        self.assertEqual((summary["server"], summary["settings"], summary["regions"]),
                         (None, None, 0))

    def test_json_with_diff_gives_each_files_diff_in_its_object(self):
        self.make({"s.ini": enc(SETTINGS), "a.txt": A, "n.txt": N, "x.bin": b"\xff<cut></cut>"})
        before = snapshot(self.dir)
        paths = ["a.txt", "n.txt", "x.bin"]
        status, alone, _ = self.run_batch(["--settings", "s.ini", "-n", "--diff"] + paths)
        self.assertEqual(status, 0)
        status, out, err = self.run_batch(["--settings", "s.ini", "-n", "--json", "--diff"] + paths)
        self.assertEqual((status, err), (0, b""))
        diffs = {}
        for record in map(json.loads, out.decode("utf-8").splitlines()[:-1]):
            diff = record.get("diff")
            if "diff_base64" in record:
                diff = base64.b64decode(record["diff_base64"])
            elif diff is not None:
                diff = diff.encode("cp932" if windows() else "utf-8")
            diffs[record["path"]] = diff
        self.assertEqual(diffs["n.txt"], None)
        self.assertIsNotNone(diffs["a.txt"])
        self.assertEqual(diffs["a.txt"] + diffs["x.bin"], alone)
        self.assertEqual(snapshot(self.dir), before)

    def test_default_settings_next_to_the_program(self):
        name = os.path.basename(ARGS.exe)
        self.make({"bin": None, "a.txt": A})
        exe = shutil.copy(ARGS.exe, os.path.join(self.dir, "bin", name))
        folder = os.path.realpath(os.path.join(self.dir, "bin"))
        # No settings file: no server, nothing is touched, and the message
        # names every folder looked in, in order (relative ones are passed
        # over; the program's own only once a settings file there makes it a
        # portable copy), and the example to start from: the one of the
        # installation beside the program when it has one; the list of
        # servers fails alike.
        env = dict(os.environ, XDG_CONFIG_HOME=f"{self.dir}/home//",
                   XDG_CONFIG_DIRS=f"{self.dir}/one:relative:{self.dir}/two")
        example = os.path.join(self.dir, "share", "sivrane", "Sivrane.ini")
        for args, installed in ((["a.txt"], False), (["--list-servers"], True)):
            with self.subTest(args=args):
                if installed:
                    self.make({"share/sivrane/Sivrane.ini": enc(SETTINGS)})
                before = snapshot(self.dir)
                status, out, err = self.run_batch(args, exe, env)
                self.assertEqual((status, out), (2, b""))
                head = say("no server: no settings file (Sivrane2.ini or Sivrane.ini) in any of "
                           "the folders looked in, in this order:")
                tail = say("or give the rules on the command line: --cut START END")
                if windows():
                    self.assertTrue(err.startswith(head), err)
                    self.assertTrue(err.endswith(
                        say("to start from the example: put the Sivrane.ini of the zip next "
                            "to the program") + tail), err)
                else:
                    self.assertEqual(err, head + say(f"  {self.dir}/home/sivrane") +
                                     say(f"  {self.dir}/one/sivrane") +
                                     say(f"  {self.dir}/two/sivrane") +
                                     say("  /etc/sivrane") +
                                     say("to start from the example: mkdir -p ~/.config/sivrane "
                                         "&& cp " + (example if installed else
                                                     "/usr/share/sivrane/Sivrane.ini") +
                                         " ~/.config/sivrane/") + tail)
                self.assertEqual(snapshot(self.dir), before)
        # Sivrane.ini next to the program is the one read, named in full in
        # the log; --settings wins.
        other = SETTINGS.replace("SName00=Cut\nSName01=Mark", "SName00=Mark\nSName01=Cut")
        self.make({"bin/Sivrane.ini": enc(SETTINGS), "other.ini": enc(other)})
        expected = snapshot(self.dir)
        expected.update({"a.txt": A_CUT})
        status, out, err = self.run_batch(["--no-backup", "a.txt"], exe)
        first, rest = out.split(lines("\n"), 1)
        self.assertEqual((status, err), (0, b""))
        if windows():
            self.assertTrue(first.startswith(enc(source())[:-len("s.ini")]), first)
            self.assertTrue(first.endswith(enc("\\bin\\Sivrane.ini")), first)
        else:
            self.assertEqual(first, enc(source(settings=f"{folder}/Sivrane.ini")))
        self.assertEqual(rest, log([(2, "a.txt")], 1).split(lines("\n"), 1)[1])
        self.assertEqual(snapshot(self.dir), expected)
        self.make({"a.txt": B})
        expected.update({"a.txt": B_MARK})
        self.check(["--no-backup", "--settings", "other.ini", "a.txt"], 0,
                   log([(1, "a.txt")], 1, source("Mark", "other.ini")), b"", expected, exe)

def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("--man", required=True, help="the man page's source, for its schema")
    parser.add_argument("--emulator", action="append", default=[])
    ARGS, rest = parser.parse_known_args()
    ARGS.exe = os.path.abspath(ARGS.exe)
    keeper = None
    if ARGS.emulator:
        # One Windows program waiting for the whole run keeps Wine's server
        # up, so that each run does not start it anew.
        # Its first line says that the server is up; starting the tests
        # before then can hang a run.
        keeper = subprocess.Popen(ARGS.emulator + ["cmd", "/c", "echo ready& pause"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        keeper.stdout.readline()
    try:
        program = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
    finally:
        if keeper:
            try:
                keeper.communicate(b"\r\n", timeout=60)
            except subprocess.TimeoutExpired:
                keeper.kill()
                keeper.communicate()
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
