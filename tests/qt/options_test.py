#!/usr/bin/env python3
"""sivrane --help and --version answer and end, with or without a display:
no display at all, the offscreen platform (where the window would open and
wait for a user) and Qt's own -platform option before them.

    options_test.py --exe BUILD/bin/sivrane --version V
"""
import argparse
import os
import subprocess
import sys
import unittest

ARGS = None
# Long enough for any machine; a window that opened waits for ever.
GUARD_SECONDS = 120


def run(arguments, **env):
    base = {k: v for k, v in os.environ.items()
            if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    base.update(env)
    try:
        result = subprocess.run([ARGS.exe] + arguments, env=base, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=GUARD_SECONDS)
    except subprocess.TimeoutExpired:
        raise AssertionError("sivrane %s did not end: it opened the window" % " ".join(arguments))
    return result.returncode, result.stdout, result.stderr


class OptionsTest(unittest.TestCase):
    PLACES = [({}, "no display"), ({"QT_QPA_PLATFORM": "offscreen"}, "offscreen")]

    def test_version(self):
        for env, place in self.PLACES:
            for arguments in (["--version"], ["-platform", "offscreen", "--version"],
                              ["a.txt", "--version"]):
                with self.subTest(place=place, arguments=arguments):
                    self.assertEqual(run(arguments, **env),
                                     (0, ("sivrane %s\n" % ARGS.version).encode(), b""))

    def test_help(self):
        for env, place in self.PLACES:
            for option in ("--help", "-h"):
                with self.subTest(place=place, option=option):
                    status, out, err = run([option], **env)
                    self.assertEqual((status, err), (0, b""))
                    text = out.decode()
                    self.assertTrue(text.startswith("usage: sivrane [FILE...]\n"), text)
                    for needed in ("--help", "--version", "~/.config/sivrane/", "sivrane(1)"):
                        self.assertIn(needed, text)

    def test_a_text_that_cannot_be_written_fails(self):
        with open("/dev/full", "wb") as full:
            for option in ("--help", "--version"):
                with self.subTest(option=option):
                    result = subprocess.run([ARGS.exe, option], stdout=full,
                                            stderr=subprocess.DEVNULL, timeout=GUARD_SECONDS,
                                            env={"PATH": os.environ.get("PATH", "")})
                    self.assertEqual(result.returncode, 1)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--version", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
