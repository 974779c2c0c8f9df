#!/usr/bin/env python3
"""sivrane-batch among other users, other runs and readers that go away.

Each case runs the built program on a fresh folder, some as real users made
for the test (as root; those cases are skipped otherwise), and checks the
files, the exit status and what is left behind.

    trust_test.py --exe PATH
"""
import argparse
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None

SETTINGS = "[ServerName]\nSNo=1\nSName00=Cut\n[Cut]\nSNo=1\nFChar00=<cut>\nTChar00=</cut>\nLChar00=\n"
OLD = b"keep<cut>gone</cut>.\n"
NEW = b"keep.\n"
USERS = ("sivrane-owner", "sivrane-other")


def make_users():
    """The test's users, made once; False when they cannot be had."""
    if os.geteuid() != 0 or not shutil.which("useradd"):
        return False
    for name in USERS:
        try:
            pwd.getpwnam(name)
        except KeyError:
            if subprocess.run(["useradd", "--no-create-home", "--shell", "/bin/false", name],
                              capture_output=True).returncode != 0:
                return False
    return True


def as_user(name):
    """A preexec_fn that turns the child into the user `name`."""
    entry = pwd.getpwnam(name)

    def become():
        os.setgroups([])
        os.setgid(entry.pw_gid)
        os.setuid(entry.pw_uid)
    return become


def mark_as_working(path, replacing):
    """Marks `path` as the new content of `replacing` that a run of ours made."""
    st = os.stat(replacing)
    mark = f"{os.path.basename(path)}\n{st.st_dev}:{st.st_ino}"
    os.setxattr(path, "user.sivrane.work", mark.encode(), follow_symlinks=False)


class Folder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sivrane-trust-")
        os.chmod(self.dir, 0o755)
        self.settings = os.path.join(self.dir, "Sivrane.ini")
        with open(self.settings, "w") as f:
            f.write(SETTINGS)
        os.chmod(self.settings, 0o644)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, name, data, mode=0o644):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        return path

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def run_batch(self, *args, user=None, **kw):
        if "stdout" not in kw and "stderr" not in kw:
            kw["capture_output"] = True
        kw.setdefault("timeout", 120)
        # The messages in English, whatever the caller's locale.
        env = dict(kw.pop("env", os.environ))
        env.pop("LC_ALL", None)
        env["LC_MESSAGES"] = "C"
        return subprocess.run([ARGS.exe, "--settings", self.settings, *args], cwd=self.dir,
                              preexec_fn=as_user(user) if user else None, env=env, **kw)


class ReaderGoesAway(Folder):
    def test_a_closed_pipe_stops_the_run_between_files(self):
        names = [f"f{i:03}.txt" for i in range(300)]
        for name in names:
            self.write(name, OLD)
        run = subprocess.Popen([ARGS.exe, "--settings", self.settings, "--no-backup", "-j", "1",
                                *names], cwd=self.dir, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
        run.stdout.readline()  # `| head -1`
        run.stdout.close()
        err = run.stderr.read()
        status = run.wait(timeout=60)
        self.assertEqual(status, 141, err)
        left = sorted(n for n in os.listdir(self.dir) if n not in names and n != "Sivrane.ini")
        self.assertEqual(left, [])
        contents = {self.read(n) for n in names}
        self.assertLessEqual(contents, {OLD, NEW})
        self.assertIn(OLD, contents, "the run went on to the end")


    def test_a_reader_gone_after_a_change_stops_the_run_at_the_next_file(self):
        # With --diff the changes alone go to standard output, whose reader
        # is gone from the start: the first change written stops the run.
        cases = [
            (["a.txt"], "stopped after the last file: 1 file was worked on"),
            (["a.txt", "b.txt"],
             "stopped after 1 of 2 files; the others were left as they were"),
        ]
        for names, said in cases:
            with self.subTest(names=names):
                for name in ("a.txt", "b.txt"):
                    self.write(name, OLD)
                reader, writer = os.pipe()
                os.close(reader)
                try:
                    run = self.run_batch("--no-backup", "--diff", "-j", "1", *names,
                                         stdout=writer, stderr=subprocess.PIPE)
                finally:
                    os.close(writer)
                self.assertEqual(run.returncode, 141, run.stderr)
                self.assertEqual(run.stderr.splitlines()[-1], ("sivrane-batch: " + said).encode())
                self.assertEqual(self.read("a.txt"), NEW)
                self.assertEqual(self.read("b.txt"), OLD)


class Walk(Folder):
    def test_a_folder_that_may_be_listed_but_not_entered_is_named(self):
        if not make_users():
            self.skipTest("needs root and useradd")
        os.makedirs(os.path.join(self.dir, "site", "locked"))
        self.write("site/a.txt", OLD, 0o666)
        self.write("site/locked/b.txt", OLD, 0o666)
        os.chmod(os.path.join(self.dir, "site"), 0o777)
        os.chmod(os.path.join(self.dir, "site", "locked"), 0o644)  # names, but no way in
        said = "sivrane-batch: cannot enter the folder site/locked: Permission denied\n".encode()
        cases = [
            # (arguments, what else is said, what a.txt holds after)
            (["--no-backup", "-r", "site"], b"", NEW),
            (["--check", "-r", "site/locked"], b"sivrane-batch: no file to process\n", OLD),
        ]
        for args, more, after in cases:
            with self.subTest(args=args):
                self.write("site/a.txt", OLD, 0o666)
                run = self.run_batch(*args, user=USERS[1])
                self.assertEqual((run.returncode, run.stderr), (1, said + more))
                self.assertEqual(self.read("site/a.txt"), after)
                self.assertEqual(self.read("site/locked/b.txt"), OLD)

    def test_the_settings_file_in_use_is_passed_over_by_a_walk(self):
        # Its own markers would make a region of it.
        self.write("page.html", OLD)
        os.link(self.settings, os.path.join(self.dir, "rules-copy.ini"))
        run = self.run_batch("-r", "--no-backup", ".")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(b"passed over: 2 own files", run.stdout)
        with open(self.settings) as f:
            self.assertEqual(f.read(), SETTINGS)
        self.assertEqual(self.read("page.html"), NEW)


class Reasons(Folder):
    def test_an_error_about_a_file_gives_the_systems_reason(self):
        if not make_users():
            self.skipTest("needs root and useradd")
        self.write("locked.txt", OLD, 0o222)  # another user may write it, not read it
        run = self.run_batch("--no-backup", "locked.txt", user=USERS[1])
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stderr, b"sivrane-batch: locked.txt: cannot open (Permission denied)\n")
        run = self.run_batch("--no-backup", "--json", "locked.txt", user=USERS[1])
        record = json.loads(run.stdout.splitlines()[0])
        self.assertEqual(record["errors"], [{"code": "open_failed", "reason": "Permission denied",
                                             "text": "cannot open"}])
        self.assertEqual(self.read("locked.txt"), OLD)


    def test_a_file_that_may_only_grow_is_refused_for_that_reason(self):
        path = self.write("log.txt", OLD)
        if subprocess.run(["chattr", "+a", path], capture_output=True).returncode != 0:
            self.skipTest("chattr +a does not work here (no such file system, or not root)")
        self.addCleanup(subprocess.run, ["chattr", "-a", path])
        for backup in ([], ["--no-backup"]):
            with self.subTest(backup=backup):
                run = self.run_batch(*backup, "log.txt")
                self.assertEqual((run.returncode, run.stderr),
                                 (1, b"sivrane-batch: log.txt: not writable (Operation not "
                                     b"permitted)\n"))
                self.assertEqual(self.read("log.txt"), OLD)
                self.assertEqual(sorted(os.listdir(self.dir)), ["Sivrane.ini", "log.txt"])

    def test_a_journal_that_cannot_be_put_back_gives_no_reason_of_another_call(self):
        # A write in place (the file has a second name) killed at its first
        # write to the file: the journal is whole, the file as it was. Then
        # the user repairs the file by hand, which no journal may undo.
        if not shutil.which("strace"):
            self.skipTest("needs strace")
        path = self.write("f.txt", OLD)
        os.link(path, os.path.join(self.dir, "link.txt"))
        killed = subprocess.run(["strace", "-f", "-o", os.devnull, "-P", path, "-e",
                                 "trace=pwrite64", "-e", "inject=pwrite64:signal=KILL",
                                 ARGS.exe, "--settings", self.settings, "--no-backup", "f.txt"],
                                cwd=self.dir, capture_output=True)
        if not os.path.exists(path + ".sivrane-undo"):
            self.skipTest("strace cannot stop the run here: " + killed.stderr.decode()[-200:])
        self.write("f.txt", b"repaired by hand\n")
        run = self.run_batch("--no-backup", "f.txt")
        self.assertEqual((run.returncode, run.stderr),
                         (1, b"sivrane-batch: f.txt: cannot undo the stopped write of an earlier "
                             b"run; left as it was\n"))
        self.assertEqual(self.read("f.txt"), b"repaired by hand\n")
        self.assertTrue(os.path.exists(path + ".sivrane-undo"))


class OtherRuns(Folder):
    def test_a_working_file_is_left_to_its_run_until_its_swap_is_over(self):
        if not shutil.which("strace"):
            self.skipTest("needs strace")
        self.write("f.txt", OLD * 1000)
        new = NEW * 1000
        # The writing run waits at its swap, its new file written and closed.
        # (A leak check cannot run under strace, in a sanitized build.)
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        writer = subprocess.Popen(
            ["strace", "-f", "-o", os.devnull, "-e", "inject=renameat2:delay_enter=3000000",
             ARGS.exe, "--settings", self.settings, "--no-backup", "f.txt"],
            cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            working = [n for n in os.listdir(self.dir) if ".sivrane-new-" in n]
            if working and os.path.getsize(os.path.join(self.dir, working[0])) == len(new):
                break
            time.sleep(0.05)
        # Another run over the same file meanwhile, which changes nothing.
        nothing = SETTINGS.replace("<cut>", "<none>")
        other = os.path.join(self.dir, "other.ini")
        with open(other, "w") as f:
            f.write(nothing)
        run = subprocess.run([ARGS.exe, "--settings", other, "--no-backup", "f.txt"], cwd=self.dir,
                             capture_output=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        out, err = writer.communicate(timeout=120)
        self.assertEqual(writer.returncode, 0, err)
        self.assertEqual(self.read("f.txt"), new)
        self.assertEqual(sorted(os.listdir(self.dir)), ["Sivrane.ini", "f.txt", "other.ini"])


class Marks(Folder):
    """A file's journal mark is anyone's to set who may write the file."""
    NOTHING = SETTINGS.replace("<cut>", "<none>")  # a server that finds nothing here

    def setUp(self):
        super().setUp()
        if not make_users():
            self.skipTest("needs root and useradd")
        with open(self.settings, "w") as f:
            f.write(self.NOTHING)
        self.owner, self.other = (pwd.getpwnam(u) for u in USERS)
        os.chmod(self.dir, 0o1777)  # a sticky shared folder

    def plant(self, name, target):
        """Another user's file in the shared folder, marked with `target`."""
        planted = self.write(name, OLD)
        os.chown(planted, self.other.pw_uid, self.other.pw_gid)
        os.setxattr(planted, "user.sivrane.journal", target.encode())
        return planted

    def private(self, user, name, data=b"precious"):
        home = os.path.join(self.dir, "home-" + str(user.pw_uid if user else 0))
        os.makedirs(home, exist_ok=True)
        path = os.path.join(home, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o600)
        if user:
            os.chown(home, user.pw_uid, user.pw_gid)
            os.chown(path, user.pw_uid, user.pw_gid)
        os.chmod(home, 0o700)
        return path

    def test_a_mark_that_leads_anywhere_but_to_a_journal_of_ours_removes_nothing(self):
        cases = [
            # (who runs, what the planted mark names)
            ("the owner's private file", USERS[0], self.private(self.owner, "precious.txt")),
            ("the owner's file named as a journal", USERS[0],
             self.private(self.owner, "x.txt.sivrane-undo", b"not a journal")),
            ("root's private file", None, self.private(None, "root-only.txt")),
        ]
        for name, user, victim in cases:
            for how in (["-r", "--no-backup", "."], ["--no-backup", "mal.txt"],
                        ["--restore", "mal.txt"]):
                with self.subTest(name, run=how):
                    planted = self.plant("mal.txt", victim)
                    run = self.run_batch(*how, user=user)
                    self.assertTrue(os.path.exists(victim), run.stderr)
                    with open(victim, "rb") as f:
                        self.assertNotEqual(f.read(), b"")
                    self.assertEqual(self.read("mal.txt"), OLD)
                    os.remove(planted)


    def test_a_journal_planted_beside_a_file_is_neither_believed_nor_removed(self):
        mine = self.write("f.txt", OLD, 0o600)
        os.chown(mine, self.owner.pw_uid, self.owner.pw_gid)
        planted = self.write("f.txt.sivrane-undo", b"not a journal of the owner's")
        os.chown(planted, self.other.pw_uid, self.other.pw_gid)
        with open(self.settings, "w") as f:
            f.write(SETTINGS)  # a server that would cut the file
        run = self.run_batch("--no-backup", "f.txt", user=USERS[0])
        # Refused, with no reason of some other call's: nothing failed.
        self.assertEqual((run.returncode, run.stderr),
                         (1, b"sivrane-batch: f.txt: cannot undo the stopped write of an earlier "
                             b"run; left as it was\n"))
        self.assertEqual(self.read("f.txt"), OLD)
        self.assertEqual(self.read("f.txt.sivrane-undo"), b"not a journal of the owner's")

class NoMarks(Folder):
    """A file system that keeps no user extended attributes (ramfs)."""

    def setUp(self):
        super().setUp()
        self.mnt = os.path.join(self.dir, "mnt")
        os.mkdir(self.mnt)
        if os.geteuid() != 0 or subprocess.run(["mount", "-t", "ramfs", "ramfs", self.mnt],
                                               capture_output=True).returncode != 0:
            self.skipTest("needs root to mount a ramfs")
        self.addCleanup(subprocess.run, ["umount", "-l", self.mnt], capture_output=True)

    def test_a_file_of_several_names_is_not_written_in_place_without_its_mark(self):
        one = os.path.join(self.mnt, "one.txt")
        with open(one, "wb") as f:
            f.write(OLD)
        os.link(one, os.path.join(self.mnt, "other.txt"))
        alone = os.path.join(self.mnt, "alone.txt")
        with open(alone, "wb") as f:
            f.write(OLD)
        run = self.run_batch("--no-backup", one, alone)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn(b"cannot write it; it is as it was (Operation not supported)", run.stderr)
        for name in ("one.txt", "other.txt"):
            with open(os.path.join(self.mnt, name), "rb") as f:
                self.assertEqual(f.read(), OLD)
        with open(alone, "rb") as f:
            self.assertEqual(f.read(), NEW)  # one name: a new file takes its place
        self.assertEqual(sorted(os.listdir(self.mnt)), ["alone.txt", "one.txt", "other.txt"])
class Restore(Folder):
    def make_backups(self, runs):
        """Runs that each change f.txt: f.txt.bac, .bac2, ... hold versions 0, 1, ..."""
        self.write("f.txt", b"<cut>0</cut>v0")
        for n in range(1, runs + 1):
            self.assertEqual(self.run_batch("f.txt").returncode, 0)
            self.write("f.txt", b"<cut>%d</cut>v%d" % (n, n))

    def test_each_restore_steps_back_one_run_whatever_the_backups_metadata(self):
        self.make_backups(3)
        # An older backup made readable to the group: its change time is now
        # the newest, its birth is not.
        os.chmod(os.path.join(self.dir, "f.txt.bac"), 0o640)
        os.utime(os.path.join(self.dir, "f.txt.bac2"))
        for backup, version in (("f.txt.bac3", b"<cut>2</cut>v2"), ("f.txt.bac2", b"<cut>1</cut>v1"),
                                ("f.txt.bac", b"<cut>0</cut>v0")):
            # The file was edited after each run: only --force puts it back.
            run = self.run_batch("--restore", "--force", "f.txt")
            self.assertEqual((run.returncode, run.stdout),
                             (0, f"restored f.txt from {backup}\n".encode()), run.stderr)
            self.assertEqual(self.read("f.txt"), version)

    def test_a_file_changed_after_its_run_is_not_put_back_unless_forced(self):
        self.make_backups(1)  # f.txt.bac holds version 0; the run left "v0"
        backup_times = os.stat(os.path.join(self.dir, "f.txt.bac")).st_mtime_ns
        # f.txt now holds what the user saved after the run.
        run = self.run_batch("--restore", "f.txt")
        self.assertEqual(run.returncode, 1)
        self.assertIn(b"was changed after the run that made f.txt.bac", run.stderr)
        self.assertEqual(self.read("f.txt"), b"<cut>1</cut>v1")
        run = self.run_batch("--restore", "--force", "f.txt")
        self.assertEqual((run.returncode, run.stdout), (0, b"restored f.txt from f.txt.bac\n"),
                         run.stderr)
        self.assertEqual(self.read("f.txt"), b"<cut>0</cut>v0")
        self.assertEqual(os.stat(os.path.join(self.dir, "f.txt")).st_mtime_ns, backup_times)

    def test_runs_without_edits_between_them_step_back_one_at_a_time(self):
        self.write("f.txt", b"<a>1</a><b>2</b>x")
        for rules in ("<a>", "<b>"):
            ini = SETTINGS.replace("FChar00=<cut>", "FChar00=" + rules).replace(
                "TChar00=</cut>", "TChar00=" + rules.replace("<", "</"))
            with open(self.settings, "w") as f:
                f.write(ini)
            self.assertEqual(self.run_batch("f.txt").returncode, 0)
        self.assertEqual(self.read("f.txt"), b"x")
        for version in (b"<b>2</b>x", b"<a>1</a><b>2</b>x"):
            run = self.run_batch("--restore", "f.txt")
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(self.read("f.txt"), version)

    def test_a_file_as_its_run_left_it_is_put_back_with_the_backups_times(self):
        self.write("f.txt", b"<cut>0</cut>v0")
        os.utime(os.path.join(self.dir, "f.txt"), ns=(10**18, 10**18))
        self.assertEqual(self.run_batch("f.txt").returncode, 0)
        run = self.run_batch("--restore", "f.txt")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.read("f.txt"), b"<cut>0</cut>v0")
        self.assertEqual(os.stat(os.path.join(self.dir, "f.txt")).st_mtime_ns, 10**18)

    def test_a_run_stopped_between_its_backup_and_the_swap_leaves_the_older_backup_to_restore(self):
        self.make_backups(1)  # f.txt.bac holds version 0; f.txt is version 1
        # The stopped run: the old file got its backup name, the new file
        # was made, the swap never came.
        os.link(os.path.join(self.dir, "f.txt"), os.path.join(self.dir, "f.txt.bac2"))
        mark_as_working(self.write("f.txt.sivrane-new-Ab12Cd", b"v1"), os.path.join(self.dir, "f.txt"))
        run = self.run_batch("--restore", "--force", "f.txt")
        self.assertEqual((run.returncode, run.stdout), (0, b"restored f.txt from f.txt.bac\n"),
                         run.stderr)
        self.assertEqual(self.read("f.txt"), b"<cut>0</cut>v0")
        self.assertEqual(sorted(os.listdir(self.dir)), ["Sivrane.ini", "f.txt"])

    def test_a_backup_someone_else_could_write_is_not_put_back(self):
        if not make_users():
            self.skipTest("needs root and useradd")
        owner, other = (pwd.getpwnam(u) for u in USERS)
        os.chmod(self.dir, 0o1777)  # a sticky shared folder
        report = self.write("report.txt", b"private", 0o600)
        os.chown(report, owner.pw_uid, owner.pw_gid)
        cases = [
            # (who made the backup, its mode)
            ("planted by another user", other, 0o644),
            ("the owner's, but writable by the group", owner, 0o664),
        ]
        for name, maker, mode in cases:
            with self.subTest(name):
                planted = self.write("report.txt.bac7", b"planted", mode)
                os.chown(planted, maker.pw_uid, maker.pw_gid)
                run = self.run_batch("--restore", "report.txt", user=USERS[0])
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(b"not put back", run.stderr)
                self.assertEqual(self.read("report.txt"), b"private")
                self.assertEqual(self.read("report.txt.bac7"), b"planted")
                os.remove(planted)
        # Planted beside a backup of the owner's own, later than it, the
        # planted name does not stand in the way of putting that one back.
        own = self.write("report.txt.bac", b"the owner's backup", 0o600)
        os.chown(own, owner.pw_uid, owner.pw_gid)
        planted = self.write("report.txt.bac7", b"planted", 0o644)
        os.chown(planted, other.pw_uid, other.pw_gid)
        run = self.run_batch("--restore", "report.txt", user=USERS[0])
        self.assertEqual((run.returncode, run.stdout), (0, b"restored report.txt from report.txt.bac\n"),
                         run.stderr)
        self.assertEqual(self.read("report.txt"), b"the owner's backup")
        self.assertEqual(self.read("report.txt.bac7"), b"planted")


# The file's owner's own content, longer than any the run writes, so that
# writing it at the start of any of them leaves it alone in the file.
THEIRS = b"#!/bin/sh\n# the owner's own content, not the run's: " + b"x" * 16 + b"\n"

# Run as the owner: opens every working file of the folder it can for
# writing and writes THEIRS over its start, once for each file (a later
# write would clear what the run gave it), until its input is closed.
# Opens that wait or fail (a lease held, no permission) are passed by.
INTRUDER = r"""
import os, select, sys
folder, theirs = sys.argv[1], sys.argv[2].encode()
written = set()
print("ready", flush=True)
while not select.select([sys.stdin], [], [], 0)[0]:
    for name in os.listdir(folder):
        if ".sivrane-new-" not in name:
            continue
        try:
            fd = os.open(os.path.join(folder, name), os.O_WRONLY | os.O_NONBLOCK | os.O_NOFOLLOW)
        except OSError:
            continue
        if (name, os.fstat(fd).st_ino) not in written:
            written.add((name, os.fstat(fd).st_ino))
            try:
                os.pwrite(fd, theirs, 0)
            except OSError:
                pass
        os.close(fd)
"""


class Privileges(Folder):
    def has_privilege(self, name):
        path = os.path.join(self.dir, name)
        if name == "tool.txt":
            try:
                os.getxattr(path, "security.capability")
                return True
            except OSError:
                return False
        return bool(os.stat(path).st_mode & 0o2000)

    def test_a_privilege_goes_only_onto_the_runs_own_content(self):
        """Root cuts the owner's files, one with a capability, one set-group-ID to a
        group the owner is not in, while the owner writes into every working file
        she can open: each file ends with the run's content and the privilege, the
        old content and the privilege (refused, with its box), or her content
        without it."""
        if not make_users():
            self.skipTest("needs root and useradd")
        setcap = shutil.which("setcap")
        if not setcap:
            self.skipTest("needs setcap (libcap2-bin)")
        # A Python the owner may run (root's own may sit in a folder of root's).
        def runs(exe):
            try:
                return subprocess.run([exe, "-c", ""], preexec_fn=as_user(USERS[0]),
                                      capture_output=True).returncode == 0
            except OSError:
                return False
        python = next((exe for exe in (sys.executable, "/usr/bin/python3") if runs(exe)), None)
        if not python:
            self.skipTest("no Python the test's user may run")
        owner, other = (pwd.getpwnam(u) for u in USERS)
        files = {"tool.txt": (0o755, owner.pw_gid),
                 "gid.txt": (0o2755, other.pw_gid)}
        for trial in range(60):
            jobs = ["-j", "1"] if trial % 2 else []
            with self.subTest(trial=trial, jobs=jobs):
                for name, (mode, gid) in files.items():
                    path = os.path.join(self.dir, name)
                    if os.path.exists(path):
                        os.remove(path)
                    self.write(name, OLD)
                    os.chown(path, owner.pw_uid, gid)
                    os.chmod(path, mode)
                subprocess.run([setcap, "cap_net_raw+ep", os.path.join(self.dir, "tool.txt")],
                               check=True)
                self.assertTrue(all(self.has_privilege(name) for name in files))
                # One for each run, stopped before the files are looked at,
                # so that no write of hers lands between two looks.
                intruder = subprocess.Popen([python, "-c", INTRUDER, self.dir, THEIRS.decode()],
                                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            preexec_fn=as_user(USERS[0]))
                try:
                    self.assertEqual(intruder.stdout.readline(), b"ready\n")
                    run = self.run_batch("--no-backup", "--json", *jobs, *files, timeout=60)
                finally:
                    intruder.stdin.close()
                    intruder.stdout.close()
                    self.assertEqual(intruder.wait(timeout=60), 0)
                records = {r["path"]: r for r in map(json.loads, run.stdout.splitlines())
                           if r["type"] == "file"}
                for name in files:
                    content, record = self.read(name), records[name]
                    codes = [e["code"] for e in record["errors"]]
                    if self.has_privilege(name):
                        self.assertIn((content, record["written"], codes),
                                      [(NEW, True, []), (OLD, False, ["write_failed"])], name)
                    else:
                        self.assertEqual(content, THEIRS, name)
                self.assertEqual(sorted(os.listdir(self.dir)), ["Sivrane.ini", *sorted(files)])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.exe = os.path.abspath(ARGS.exe)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
