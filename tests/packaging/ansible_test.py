#!/usr/bin/env python3
"""The Ansible module sivrane.batch.cut in a local playbook, as a user of
ansible-core runs it: check mode, diff mode, a run, a second run, backups
on and off, a server of a settings file, -r with include and exclude, and a
file that fails among others.

    ansible_test.py --exe SIVRANE_BATCH --collections DIR --version V

DIR holds ansible_collections/sivrane/batch. Each run's registered result
is read back as JSON (tests/packaging/ansible/cut.yml keeps it); the files
are compared byte for byte. Skipped (77) only when ansible-playbook is not
installed (scripts/install-deps.sh installs ansible-core).
"""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

SKIP = 77
ARGS = None
PLAYBOOK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ansible", "cut.yml")
AD = [{"start": "<!--AD-->", "end": "<!--/AD-->"}]

SITE = {
    "site/a.html": b"<p>a</p>\n<!--AD-->buy<!--/AD-->\n<p>end</p>\n",
    "site/sub/b.html": b"x<!--ad-->y<!--/Ad-->z\n",
    "site/n.html": b"no region\n",
    "site/c.txt": b"<!--AD-->not included<!--/AD-->\n",
    "site/drafts/d.html": b"<!--AD-->excluded<!--/AD-->\n",
}
SITE_CUT = {"site/a.html": b"<p>a</p>\n\n<p>end</p>\n", "site/sub/b.html": b"xz\n"}


def snapshot(root):
    tree = {}
    for folder, _, files in os.walk(root):
        for name in files:
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, root)
            try:
                with open(full, "rb") as f:
                    tree[rel] = f.read()
            except OSError:
                tree[rel] = None  # a socket, or a file that cannot be read
    return tree


class CutModuleTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sivrane-ansible-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.env = dict(
            os.environ,
            ANSIBLE_COLLECTIONS_PATH=ARGS.collections,
            # The collection of the source tree, not one installed.
            ANSIBLE_COLLECTIONS_SCAN_SYS_PATH="false",
            ANSIBLE_LOCAL_TEMP=os.path.join(self.dir, ".ansible-local"),
            ANSIBLE_REMOTE_TEMP=os.path.join(self.dir, ".ansible-remote"),
            ANSIBLE_NOCOLOR="1", ANSIBLE_FORCE_COLOR="0", ANSIBLE_RETRY_FILES_ENABLED="0",
            ANSIBLE_LOCALHOST_WARNING="false", ANSIBLE_INVENTORY_UNPARSED_WARNING="false",
            ANSIBLE_STDOUT_CALLBACK="default")
        self.work = os.path.join(self.dir, "work")
        os.mkdir(self.work)

    def make(self, tree):
        for rel, content in tree.items():
            full = os.path.join(self.work, rel)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(content)

    def play(self, flags=(), **task):
        """One run of the playbook: the task's registered result, and what
        ansible-playbook printed."""
        result_file = os.path.join(self.dir, "result.json")
        if os.path.exists(result_file):
            os.remove(result_file)
        variables = dict(task, sivrane_batch=ARGS.exe, result_file=result_file)
        variables["paths"] = [os.path.join(self.work, p) for p in variables["paths"]]
        if "settings" in variables:
            variables["settings"] = os.path.join(self.work, variables["settings"])
        extra = os.path.join(self.dir, "vars.json")
        with open(extra, "w") as f:
            json.dump(variables, f)
        done = subprocess.run(["ansible-playbook", *flags, "-e", "@" + extra, PLAYBOOK],
                              cwd=self.dir, env=self.env, capture_output=True, timeout=600)
        shown = done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace")
        self.assertEqual(done.returncode, 0, shown)
        with open(result_file) as f:
            return json.load(f), shown

    def by_path(self, result):
        return {os.path.relpath(f["path"], self.work): f for f in result["files"]}

    def test_check_diff_run_and_run_again(self):
        self.make(SITE)
        task = dict(paths=["site"], rules=AD, recursive=True, include=["*.html"],
                    exclude=["drafts"])

        # Check mode with diff: changed, each cut shown, nothing touched.
        result, shown = self.play(["--check", "--diff"], **task)
        self.assertEqual((result["changed"], result["failed"]), (True, False), shown)
        self.assertEqual({p: f["changed"] for p, f in self.by_path(result).items()},
                         {"site/a.html": True, "site/sub/b.html": True, "site/n.html": False})
        diffs = {os.path.relpath(d["before_header"], self.work): (d["before"], d["after"])
                 for d in result["diff"]}
        self.assertEqual(diffs, {p: (SITE[p].decode(), SITE_CUT[p].decode()) for p in SITE_CUT})
        self.assertIn("-<!--AD-->buy<!--/AD-->\n+\n", shown)
        self.assertEqual(snapshot(self.work), SITE)

        # The run, with diff: the files cut, each backed up.
        result, shown = self.play(["--diff"], **task)
        self.assertEqual((result["changed"], result["failed"]), (True, False), shown)
        after = dict(SITE, **SITE_CUT, **{p + ".bac": SITE[p] for p in SITE_CUT})
        self.assertEqual(snapshot(self.work), after)
        self.assertEqual(sorted(os.path.relpath(b, self.work) for b in result["backups"]),
                         ["site/a.html.bac", "site/sub/b.html.bac"])
        diffs = {os.path.relpath(d["before_header"], self.work): (d["before"], d["after"])
                 for d in result["diff"]}
        self.assertEqual(diffs, {p: (SITE[p].decode(), SITE_CUT[p].decode()) for p in SITE_CUT})

        # Again: nothing left to cut, ok, no new backup.
        result, shown = self.play(["--diff"], **task)
        self.assertEqual((result["changed"], result["failed"], result["diff"]),
                         (False, False, []), shown)
        self.assertIn("ok: [localhost]", shown)
        self.assertEqual(snapshot(self.work), after)

    def test_a_server_without_backups(self):
        self.make({"rules.ini": b"[ServerName]\nSNo=2\nSName00=Other\nSName01=Notes\n"
                                b"[Other]\nSNo=1\nFChar00=x\nTChar00=y\n"
                                b"[Notes]\nSNo=1\nFChar00=NOTE:\nTChar00=\\n\nLChar00=\\n\n",
                   "n.txt": b"keep\nNOTE: drop\nkeep x y\n"})
        task = dict(paths=["n.txt"], settings="rules.ini", server="Notes", backup=False)
        result, shown = self.play(["--check"], **task)
        self.assertEqual((result["changed"], result["failed"]), (True, False), shown)
        self.assertEqual(snapshot(self.work)["n.txt"], b"keep\nNOTE: drop\nkeep x y\n")
        result, shown = self.play([], **task)
        self.assertEqual((result["changed"], result["failed"], result["backups"]),
                         (True, False, []), shown)
        self.assertEqual(sorted(snapshot(self.work)), ["n.txt", "rules.ini"])
        self.assertEqual(snapshot(self.work)["n.txt"], b"keep\n\nkeep x y\n")

    def test_a_file_that_fails_hides_no_other(self):
        self.make({"ok.txt": b"a<!--AD-->b<!--/AD-->c\n"})
        # Opened, it gives ENXIO, also to root.
        listener = socket.socket(socket.AF_UNIX)
        self.addCleanup(listener.close)
        listener.bind(os.path.join(self.work, "sock"))
        paths = ["ok.txt", "sock", "missing.txt"]
        reasons = {"sock": "No such device or address"}
        if os.geteuid() != 0:  # root reads it all the same
            # Writable, so not skipped as read-only, but not readable.
            self.make({"secret.txt": b"<!--AD--><!--/AD-->"})
            os.chmod(os.path.join(self.work, "secret.txt"), 0o200)
            self.addCleanup(os.chmod, os.path.join(self.work, "secret.txt"), 0o644)
            paths.append("secret.txt")
            reasons["secret.txt"] = "Permission denied"
        for flags, written in (["--check"], False), ([], True):
            with self.subTest(flags=flags):
                result, shown = self.play(flags, paths=paths, rules=AD, backup=False)
                self.assertEqual((result["failed"], result["changed"]), (True, True), shown)
                files = self.by_path(result)
                self.assertEqual(sorted(files), sorted(paths))
                self.assertEqual((files["ok.txt"]["changed"], files["ok.txt"]["errors"]),
                                 (True, []))
                failures = {os.path.relpath(f["path"], self.work): f for f in result["failures"]}
                self.assertEqual(sorted(failures), sorted(p for p in paths if p != "ok.txt"))
                for path, reason in reasons.items():
                    self.assertEqual([e["reason"] for e in failures[path]["errors"]], [reason])
                    self.assertIn(reason, failures[path]["msg"])
                    self.assertIn(path + ": ", result["msg"])
                self.assertEqual([e["code"] for e in failures["missing.txt"]["errors"]],
                                 ["skipped"])
                self.assertIn("fatal: [localhost]", shown)
                self.assertEqual(snapshot(self.work)["ok.txt"],
                                 b"ac\n" if written else b"a<!--AD-->b<!--/AD-->c\n")
        self.assertNotIn("ok.txt.bac", snapshot(self.work))

    def test_the_documentation_and_the_version(self):
        done = subprocess.run(["ansible-doc", "sivrane.batch.cut"], env=self.env,
                              capture_output=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        for option in ("path", "rules", "server", "settings", "backup", "recursive",
                       "include", "exclude"):
            self.assertIn(("- " + option + "\n").encode(), done.stdout)
        galaxy = os.path.join(ARGS.collections, "ansible_collections", "sivrane", "batch",
                              "galaxy.yml")
        with open(galaxy) as f:
            versions = [line.split(":", 1)[1].strip() for line in f
                        if line.startswith("version:")]
        self.assertEqual(versions, [ARGS.version])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--collections", required=True)
    parser.add_argument("--version", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.exe = os.path.abspath(ARGS.exe)
    ARGS.collections = os.path.abspath(ARGS.collections)
    if not shutil.which("ansible-playbook"):
        print("skipped: ansible-playbook is not installed (scripts/install-deps.sh installs "
              "ansible-core)")
        sys.exit(SKIP)
    program = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
