#!/usr/bin/env python3
"""The diffs against the real GNU patch.

Each case writes the old files into a fresh folder, has the driver write
the diff of every file, runs `patch -p1` there as a user would, and checks
that every file then holds exactly the new bytes, and nothing else is left.

    diff_patch_test.py DRIVER

Exits 77 (skipped) when patch is not installed.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

DRIVER = None

# Lines that look like a diff's own lines, CR LF, NUL, bytes from 0x80.
LINES = [b"a\n", b"b\n", b"c\n", b"\n", b"\r\n", b"x\r\n", b"\x00\n", b"n\x00ul\n",
         b"\xff\xfe\x83\n", b"--- a/f\n", b"+++ b/f\n", b"@@ -1 +1 @@\n",
         b"\\ No newline at end of file\n", b" \n", b"-\n", b"+\n", b"\t\n", b"\r\r\n"]
# A last line without LF.
ENDS = [b"", b"", b"end", b"cr\r", b"\x00", b"a"]
# Names patch could not read plain, and plain ones.
NAMES = [b"plain.txt", b"with space.txt", b"two  spaces", b" lead", b"trail ", b"tab\there",
         b"nl\nname", b'q"uote', b"back\\slash", b"\\lead", b'"start', b"\xff\xfe\x83\\.txt",
         b"\x82\xa0.txt", b"cr\rname", b"ctl\x01\x7f", b"dir/sub/file", b"sp dir/f g",
         b"-dash", b"x\t", b"  "]


def random_text(rng, lines, kinds=LINES):
    return b"".join(rng.choice(kinds) for _ in range(lines)) + rng.choice(ENDS)


def edit(rng, text, kinds=LINES):
    """Text with a few lines inserted, removed or replaced, or its last LF changed."""
    lines = text.splitlines(keepends=True)
    for _ in range(rng.randint(1, 4)):
        at = rng.randint(0, len(lines))
        what = rng.randrange(4)
        if what == 0:
            lines[at:at] = [rng.choice(kinds) for _ in range(rng.randint(1, 3))]
        elif what == 1:
            del lines[at:at + rng.randint(1, 3)]
        elif what == 2:
            lines[at:at + 1] = [rng.choice(kinds)]
        elif lines:
            last = lines[-1]
            lines[-1] = last[:-1] if last.endswith(b"\n") else last + b"\n"
    return b"".join(lines)


class PatchTest(unittest.TestCase):
    def round_trip(self, files, context=3):
        """files: (name, before, after); patch applies the driver's diff to the befores."""
        with tempfile.TemporaryDirectory() as top:
            work = os.path.join(top, "work").encode()
            sources = os.path.join(top, "sources").encode()
            os.makedirs(work)
            os.makedirs(sources)
            args = [DRIVER, str(context)]
            for n, (name, before, after) in enumerate(files):
                path = os.path.join(work, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(before)
                for side, text in (b"before", before), (b"after", after):
                    with open(os.path.join(sources, b"%d.%s" % (n, side)), "wb") as f:
                        f.write(text)
                args += [name, os.path.join(sources, b"%d.before" % n),
                         os.path.join(sources, b"%d.after" % n)]
            diff = subprocess.run(args, capture_output=True, check=True, timeout=120).stdout
            if all(before == after for _, before, after in files):
                self.assertEqual(diff, b"")
                return
            run = subprocess.run(["patch", "-p1", "--batch"], cwd=work, input=diff,
                                 capture_output=True, timeout=300)
            self.assertEqual(run.returncode, 0, (run.stdout + run.stderr)[-2000:])
            for name, _, after in files:
                with open(os.path.join(work, name), "rb") as f:
                    self.assertEqual(f.read(), after, name)
            left = {os.path.relpath(os.path.join(folder, entry), work)
                    for folder, _, entries in os.walk(work) for entry in entries}
            self.assertEqual(left, {os.path.normpath(name) for name, _, _ in files})

    def test_random_pairs(self):
        rng = random.Random(20240611)
        for trial in range(300):
            files = []
            for name in rng.sample(NAMES, rng.randint(1, 3)):
                # Few kinds of line leave nothing unique to anchor on.
                kinds = rng.sample(LINES, rng.choice([2, 3, len(LINES)]))
                size = rng.randrange(60 if rng.random() < 0.2 else 12)
                before = random_text(rng, size, kinds)
                after = (edit(rng, before, kinds) if rng.random() < 0.7
                         else random_text(rng, rng.randrange(12), kinds))
                files.append((name, before, after))
            context = rng.choice([0, 1, 2, 3, 3, 5])
            with self.subTest(trial=trial, files=files, context=context):
                self.round_trip(files, context)

    def test_large(self):
        rng = random.Random(7)
        lines = [b"line %d of the text\n" % i if i % 7 else b"}\n" for i in range(200000)]
        changed = list(lines)
        for at in sorted(rng.sample(range(len(changed)), 20000), reverse=True):
            what = rng.randrange(3)
            if what == 0:
                changed[at] = b"changed %d\n" % at
            elif what == 1:
                del changed[at]
            else:
                changed.insert(at, b"new\n" if at % 2 else b"}\n")
        blank = [b"\r\n"] * 100000
        few = list(blank)
        few[10] = b"x\r\n"
        del few[50000:50003]
        few[70000:70000] = [b"\r\n", b"y\r\n"]
        few[-1] = b"\n"
        shuffled = lines[:30000]
        rng.shuffle(shuffled)
        two = [rng.choice([b"a\n", b"b\n"]) for _ in range(40000)]
        cases = [
            ("200000 lines, 20000 changes", lines, changed),
            ("100000 equal lines, a few changes", blank, few),
            ("every line changed", blank[:50000], [b"\n"] * 50000),
            ("reversed", lines[:30000], lines[29999::-1]),
            ("shuffled", lines[:30000], shuffled),
            ("two kinds, unrelated", two, [rng.choice([b"a\n", b"b\n"]) for _ in range(40000)]),
        ]
        for what, before, after in cases:
            with self.subTest(what):
                self.round_trip([(b"big.txt", b"".join(before), b"".join(after))])


def main():
    global DRIVER
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    DRIVER = sys.argv.pop(1)
    if shutil.which("patch") is None:
        print("patch is not installed: skipped")
        return 77
    result = unittest.main(exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
