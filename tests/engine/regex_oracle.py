#!/usr/bin/env python3
"""Checks the engine's region cutting against Python's byte regex.

A region is the start marker followed lazily by the end marker; for bytes
patterns IGNORECASE folds only the ASCII letters, as the engine does. The
rules see a file up to its first NUL; the rest must come back unchanged.
"""
import random
import re
import subprocess
import sys

CASES = 20000
TEXT = b"aAbB[]x\x83\x00"
MARKER = b"aAbB[]x\x83.*"
REPLACEMENT = b"aAbB[]x\x83-\\1"


def pick(rng, alphabet, n):
    return bytes(rng.choice(alphabet) for _ in range(n))


def expected(file, start, end, replacement):
    text, nul, rest = file.partition(b"\x00")
    pattern = re.escape(start) + b".*?" + re.escape(end)
    out, count = re.subn(pattern, lambda m: replacement, text, flags=re.IGNORECASE | re.DOTALL)
    return count, out + nul + rest


def main():
    driver = sys.argv[1]
    rng = random.Random(1234)
    cases = []
    for _ in range(CASES):
        file = pick(rng, TEXT, rng.randrange(120 if rng.random() < 0.1 else 30))
        cases.append((file, pick(rng, MARKER, rng.randint(1, 3)),
                      pick(rng, MARKER, rng.randint(1, 3)), pick(rng, REPLACEMENT, rng.randrange(8))))
    feed = "".join(" ".join(f.hex() or "-" for f in case) + "\n" for case in cases)
    run = subprocess.run([driver], input=feed.encode(), capture_output=True, check=True,
                         timeout=120)
    lines = run.stdout.decode().splitlines()
    if len(lines) != len(cases):
        print(f"driver answered {len(lines)} of {len(cases)} cases")
        return 1
    failures = 0
    for case, line in zip(cases, lines):
        result, count, out = line.split()
        got = (int(result), int(count), b"" if out == "-" else bytes.fromhex(out))
        want_count, want = expected(*case)
        if got != (1, want_count, want):
            failures += 1
            if failures <= 10:
                print(f"case {case!r}: got {got!r}, want {(1, want_count, want)!r}")
    print(f"{len(cases) - failures} of {len(cases)} cases agree")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
