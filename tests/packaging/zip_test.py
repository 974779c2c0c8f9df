#!/usr/bin/env python3
"""The Windows zip, as a Japanese Windows user unpacks it: five entries at
the top, the readme's name in Shift-JIS without the UTF-8 flag, the
programs and the settings file those of the build, the readme Shift-JIS
text with CR LF line ends that tells about the settings file, and the
licence, LICENSE with CR LF line ends.

    zip_test.py --zip ZIP --bin BUILD/bin --licence LICENSE --cmake CMAKE --version V

`cmake -E tar tf` prints a name that is not in the locale's encoding as an
empty line, so the names are read from the zip's central directory, and
`cmake -E tar xf` unpacks it to compare the files.
"""
import argparse
import os
import sys
import subprocess
import tempfile
import zipfile

README = "お読みください.txt".encode("cp932")
NAMES = {b"Sivrane.exe", b"sivrane-batch.exe", b"Sivrane.ini", b"LICENSE.txt", README}
UTF8_FLAG = 0x800


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zip", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--licence", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()

    with zipfile.ZipFile(args.zip) as archive:
        infos = archive.infolist()
    # zipfile reads a name without the flag as CP437, which gives its bytes back.
    names = [i.filename.encode("utf-8" if i.flag_bits & UTF8_FLAG else "cp437") for i in infos]
    if len(names) != len(NAMES) or set(names) != NAMES:
        fail("the zip holds %r, not %r" % (names, sorted(NAMES)))
    flagged = [n for n, i in zip(names, infos) if i.flag_bits & UTF8_FLAG]
    if flagged:
        fail("names marked UTF-8: %r" % flagged)

    with tempfile.TemporaryDirectory(prefix="sivrane-zip-") as scratch:
        result = subprocess.run([args.cmake, "-E", "tar", "xf", os.path.abspath(args.zip)],
                                cwd=scratch, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            fail("cmake -E tar xf: " + result.stdout.decode(errors="replace"))
        unpacked = set(os.listdir(os.fsencode(scratch)))
        if unpacked != NAMES:
            fail("unpacked %r, not %r" % (sorted(unpacked), sorted(NAMES)))
        for name in ("Sivrane.exe", "sivrane-batch.exe", "Sivrane.ini"):
            with open(os.path.join(scratch, name), "rb") as f, \
                    open(os.path.join(args.bin, name), "rb") as g:
                if f.read() != g.read():
                    fail("%s in the zip is not the one in %s" % (name, args.bin))
        with open(os.path.join(os.fsencode(scratch), README), "rb") as f:
            readme = f.read()
        with open(os.path.join(scratch, "LICENSE.txt"), "rb") as f, \
                open(args.licence, "rb") as g:
            if f.read() != g.read().replace(b"\n", b"\r\n"):
                fail("LICENSE.txt in the zip is not LICENSE with CR LF line ends")

    try:
        text = readme.decode("cp932")
    except UnicodeDecodeError as error:
        fail("the readme is not Shift-JIS: %s" % error)
    if readme.startswith(b"\xef\xbb\xbf") or not readme.endswith(b"\r\n"):
        fail("the readme starts with a UTF-8 mark or does not end with CR LF")
    if readme.count(b"\n") != readme.count(b"\r\n") or readme.count(b"\r") != readme.count(b"\n"):
        fail("the readme has a line end that is not CR LF")
    for needed in ("Sivrane " + args.version, "Sivrane.ini", "設定ファイル", ".bac",
                   "sivrane-batch"):
        if needed not in text:
            fail("the readme does not mention %r" % needed)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
