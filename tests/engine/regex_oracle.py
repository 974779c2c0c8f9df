#!/usr/bin/env python3
"""Checks the engine's region cutting against Python's byte regex.

A region is the start marker followed lazily by the end marker; for bytes
patterns IGNORECASE folds only the ASCII letters, as the engine does. The
rules see a file up to its first NUL; the rest must come back unchanged.
Several rules apply one after another, each to what the ones before left:
the engine looks for them together (in a block, and from a view as the run
cuts a mapped file) and must give what re.subn gives rule after rule.
"""
import random
import re
import subprocess
import sys

CASES = 20000
SEVERAL = 20000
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


def expected_several(file, rules):
    count = 0
    for start, end, replacement in rules:
        if start and end:
            n, file = expected(file, start, end, replacement)
            count += n
    return count, file


def main():
    driver = sys.argv[1]
    rng = random.Random(1234)
    cases = []
    for _ in range(CASES):
        file = pick(rng, TEXT, rng.randrange(120 if rng.random() < 0.1 else 30))
        cases.append((file, pick(rng, MARKER, rng.randint(1, 3)),
                      pick(rng, MARKER, rng.randint(1, 3)), pick(rng, REPLACEMENT, rng.randrange(8))))
    # Several rules over few bytes, so that one rule's replacements and joins
    # make and unmake the markers of the next.
    for _ in range(SEVERAL):
        file = pick(rng, b"aAbB[]<\x00", rng.randrange(200 if rng.random() < 0.1 else 40))
        case = [file]
        for _ in range(rng.randint(2, 6)):
            case += [pick(rng, b"aAbB[]<", rng.randint(0 if rng.random() < 0.05 else 1, 3)),
                     pick(rng, b"aAbB[]<", rng.randint(1, 3)), pick(rng, b"aAbB[]<", rng.randrange(5))]
        cases.append(tuple(case))
    feed = "".join(" ".join(f.hex() or "-" for f in case) + "\n" for case in cases)
    run = subprocess.run([driver], input=feed.encode(), capture_output=True, check=True,
                         timeout=120)
    lines = run.stdout.decode().splitlines()
    if len(lines) != len(cases):
        print(f"driver answered {len(lines)} of {len(cases)} cases")
        return 1
    failures = 0
    for case, line in zip(cases, lines):
        fields = line.split()
        if len(case) == 4:
            want_count, want = expected(*case)
        else:
            rules = [case[i:i + 3] for i in range(1, len(case), 3)]
            want_count, want = expected_several(case[0], rules)
        for way in range(0, len(fields), 3):
            result, count, out = fields[way:way + 3]
            got = (int(result), int(count), b"" if out == "-" else bytes.fromhex(out))
            if got != (1, want_count, want):
                failures += 1
                if failures <= 10:
                    print(f"case {case!r}: got {got!r}, want {(1, want_count, want)!r}")
    print(f"{len(cases) - failures} of {len(cases)} cases agree")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
