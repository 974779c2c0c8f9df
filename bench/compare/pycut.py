#!/usr/bin/env python3
"""The Python contender: cuts every region START..END (ASCII letters folded)
from each file in place, writing back only the files that changed.

    pycut.py START END FILE...
"""
import re
import sys


def main():
    start, end = sys.argv[1].encode(), sys.argv[2].encode()
    total = 0
    for path in sys.argv[3:]:
        with open(path, "rb") as f:
            data = f.read()
        new, count = re.subn(re.escape(start) + b".*?" + re.escape(end), b"", data,
                             flags=re.I | re.S)
        if count:
            with open(path, "wb") as f:
                f.write(new)
        total += count
    print(total)


if __name__ == "__main__":
    main()
