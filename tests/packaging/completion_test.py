#!/usr/bin/env python3
"""The shell completions of sivrane-batch, loaded as each shell finds them
under a share/ folder (bash-completion by the command's name from
$XDG_DATA_DIRS, fish from vendor_completions.d), completing command lines
as a user types them: options, the values an option takes, files, and the
servers of the settings file after --server.

    completion_test.py --share DIR --exe BUILD/bin/sivrane-batch

zsh is only checked to read the file and to register it for sivrane-batch
(compinit); bash and fish complete.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
SETTINGS = ("[ServerName]\nSNo=3\nSName00=Alpha\nSName01=Beta\nSName02=Two words\n"
            "[Alpha]\nSNo=1\nFChar00=a\nTChar00=b\n")
OTHER = "[ServerName]\nSNo=2\nSName00=Bravo\nSName01=Charlie\n"

# The words typed, the last one under the cursor, and what bash offers.
BASH_CASES = [
    ("a long option from its start", ["--ser"], ["--server"]),
    ("every option that starts so", ["--s"], ["--server", "--settings"]),
    ("the servers of the settings file found", ["--server", ""],
     ["Alpha", "Beta", "Two\\ words"]),
    ("the servers that start so", ["--server", "B"], ["Beta"]),
    ("the servers of --settings", ["--settings", "other.ini", "-n", "--server", ""],
     ["Bravo", "Charlie"]),
    ("a value after =", ["--settings", "=", "other.ini", "--server", "=", "C"], ["Charlie"]),
    ("past a value given to an option that takes none", ["--json", "=", "x", "--ser"],
     ["--server"]),
    ("a value of a bundle of short options", ["-nj", "4", "--ser"], ["--server"]),
    ("files for --settings", ["--settings", "oth"], ["other.ini"]),
    ("files for the paths", ["-r", "pa"], ["page.html"]),
    ("no option where --cut takes its two values", ["--cut", "--ser", "--ser"], []),
    ("after --, every word is a path", ["--", "--ser"], []),
]

BASH_DRIVER = r"""
source "$1"
shift
# Found by name, as for any command, under $XDG_DATA_DIRS.
_completion_loader sivrane-batch
spec=$(complete -p sivrane-batch) || { echo "no completion loaded" >&2; exit 1; }
function=${spec#*-F }
function=${function%% *}
COMP_WORDS=(sivrane-batch "$@")
COMP_CWORD=$#
# The line as typed: bash splits "--server=B" into --server, = and B.
COMP_LINE=sivrane-batch
previous=
for word in "$@"; do
    if [[ $word == = || $previous == = ]]; then COMP_LINE+=$word; else COMP_LINE+=" $word"; fi
    previous=$word
done
COMP_POINT=${#COMP_LINE}
COMP_TYPE=9
COMPREPLY=()
"$function" sivrane-batch "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
"""

ARGS = None


class CompletionTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="sivrane-completion-")
        self.dir = self.scratch.name
        os.makedirs(os.path.join(self.dir, "config/sivrane"))
        files = {"config/sivrane/Sivrane.ini": SETTINGS, "other.ini": OTHER, "page.html": ""}
        for name, text in files.items():
            with open(os.path.join(self.dir, name), "w") as f:
                f.write(text)
        # The program by its name, as a user types it, a copy with no
        # settings file beside it (the build's folder has one); the settings
        # file in the user's folder.
        os.mkdir(os.path.join(self.dir, "bin"))
        shutil.copy(ARGS.exe, os.path.join(self.dir, "bin/sivrane-batch"))
        self.env = {"PATH": os.path.join(self.dir, "bin") + ":/usr/bin:/bin",
                    "HOME": os.path.join(self.dir, "home"),
                    "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
                    "XDG_CONFIG_DIRS": os.path.join(self.dir, "none"),
                    "XDG_DATA_DIRS": os.path.abspath(ARGS.share),
                    "BASH_COMPLETION_USER_DIR": os.path.join(self.dir, "none"),
                    "LANG": "C.UTF-8"}

    def tearDown(self):
        self.scratch.cleanup()

    def run_in_scratch(self, command):
        result = subprocess.run(command, cwd=self.dir, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        return result.stdout.decode()

    def test_bash(self):
        if not os.path.isfile(BASH_COMPLETION):
            self.fail("bash-completion is not installed (scripts/install-deps.sh installs it)")
        for name, words, want in BASH_CASES:
            with self.subTest(name, words=words):
                out = self.run_in_scratch(["bash", "--norc", "--noprofile", "-c", BASH_DRIVER,
                                           "driver", BASH_COMPLETION] + words)
                self.assertEqual(sorted(line for line in out.split("\n") if line), want)

    def test_fish(self):
        fish = shutil.which("fish")
        if not fish:
            self.fail("fish is not installed (scripts/install-deps.sh installs it)")
        cases = [("sivrane-batch --ser", ["--server"]),
                 ("sivrane-batch --server ", ["Alpha", "Beta", "Two words"]),
                 ("sivrane-batch --settings other.ini --server ", ["Bravo", "Charlie"])]
        for line, want in cases:
            with self.subTest(line=line):
                # Only the vendor folder of the share/ given.
                script = ("set fish_complete_path %s/fish/vendor_completions.d; "
                          "complete -C %s" % (ARGS.share, shell_quote(line)))
                out = self.run_in_scratch([fish, "--no-config", "-c", script])
                got = sorted(entry.split("\t")[0] for entry in out.split("\n") if entry)
                self.assertEqual(got, want)

    def test_zsh_reads_its_file(self):
        zsh = shutil.which("zsh")
        if not zsh:
            self.fail("zsh is not installed (scripts/install-deps.sh installs it)")
        path = os.path.join(ARGS.share, "zsh/vendor-completions/_sivrane-batch")
        with open(path) as f:
            self.assertEqual(f.readline(), "#compdef sivrane-batch\n")
        self.run_in_scratch([zsh, "-n", path])
        # compinit, as a user's shell runs it, takes it for sivrane-batch.
        script = ("fpath=(%s $fpath); autoload -U compinit; compinit -u -d %s/zcompdump; "
                  "print -r -- $_comps[sivrane-batch]" %
                  (os.path.dirname(path), self.dir))
        self.assertEqual(self.run_in_scratch([zsh, "-f", "-c", script]), "_sivrane-batch\n")


def shell_quote(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--share", required=True)
    parser.add_argument("--exe", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.share = os.path.abspath(ARGS.share)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
