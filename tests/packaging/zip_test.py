#!/usr/bin/env python3
"""The Windows zip, as a Japanese Windows user unpacks it and as a plain
unzip does: five entries at the top, the readme's name in Shift-JIS without
the UTF-8 flag (what Japanese Windows shows) and in UTF-8 in the Info-ZIP
Unicode Path field of both its headers (what unzip, 7-Zip and libarchive
take), the programs those of the build stripped of their symbols, the
settings file that of the build, the readme Shift-JIS text with CR LF line
ends that tells about the settings file, and the licence, LICENSE with CR LF
line ends. With --symbols, the zip of the programs' debugging information
beside it, which their debug links name. With --emulator, the unpacked
sivrane-batch.exe runs and finds the settings file beside it.

    zip_test.py --zip ZIP --bin BUILD/bin --licence LICENSE --version V
                [--symbols ZIP] [--emulator 'RUNNER;ARG...']

The names are read from the zip's own headers; Info-ZIP unzip unpacks it
under a UTF-8 locale to compare the files.
"""
import argparse
import os
import struct
import sys
import subprocess
import tempfile
import zipfile
import zlib

README_NAME = "お読みください.txt"
README = README_NAME.encode("cp932")
PROGRAMS = ("Sivrane.exe", "sivrane-batch.exe")
NAMES = {b"Sivrane.exe", b"sivrane-batch.exe", b"Sivrane.ini", b"LICENSE.txt", README}
UTF8_FLAG = 0x800
UNICODE_PATH = 0x7075


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def extra_fields(data):
    """{id: [body, ...]} of an extra field block."""
    fields = {}
    at = 0
    while at + 4 <= len(data):
        tag, size = struct.unpack_from("<HH", data, at)
        fields.setdefault(tag, []).append(data[at + 4:at + 4 + size])
        at += 4 + size
    return fields


def check_unicode_path(archive_bytes, info):
    """The readme's Unicode Path field, in the central and the local header:
    version 1, the CRC of the Shift-JIS name, the name in UTF-8."""
    local = info.header_offset
    name_length, extra_length = struct.unpack_from("<HH", archive_bytes, local + 26)
    local_extra = archive_bytes[local + 30 + name_length:local + 30 + name_length + extra_length]
    want = struct.pack("<BI", 1, zlib.crc32(README)) + README_NAME.encode("utf-8")
    for where, block in (("central", info.extra), ("local", local_extra)):
        fields = extra_fields(block).get(UNICODE_PATH, [])
        if fields != [want]:
            fail("the readme's %s header has Unicode Path fields %r, not [%r]" %
                 (where, fields, want))


def pe_sections(data):
    """{name: (characteristics, raw bytes)} of a PE image, and whether it
    has COFF symbols (a string table alone holds long section names, such
    as .gnu_debuglink)."""
    if data[:2] != b"MZ":
        fail("not a PE image")
    pe, = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        fail("not a PE image")
    count, = struct.unpack_from("<H", data, pe + 6)
    symbols, symbol_count = struct.unpack_from("<II", data, pe + 12)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    table = pe + 24 + optional_size
    strings = symbols + 18 * symbol_count
    sections = {}
    for k in range(count):
        entry = data[table + 40 * k:table + 40 * (k + 1)]
        name = entry[:8].rstrip(b"\0").decode()
        if name.startswith("/") and symbols:  # a long name, in the string table
            at = strings + int(name[1:])
            name = data[at:data.index(b"\0", at)].decode()
        virtual_size, = struct.unpack_from("<I", entry, 8)
        raw_size, raw_at = struct.unpack_from("<II", entry, 16)
        flags, = struct.unpack_from("<I", entry, 36)
        sections[name] = (flags, data[raw_at:raw_at + min(raw_size, virtual_size or raw_size)])
    return sections, symbol_count > 0


def check_stripped(name, shipped, built):
    """The shipped program is the built one without its symbols: the same
    sections that are loaded, byte for byte, no symbol table and no
    debugging sections."""
    ours, has_symbols = pe_sections(shipped)
    theirs, _ = pe_sections(built)
    debug = sorted(s for s in ours if s.startswith(".debug") or s.startswith(".zdebug"))
    if has_symbols or debug:
        fail("%s in the zip keeps its symbols (%s)" % (name, ", ".join(debug) or "symbol table"))
    loaded = {s: v for s, v in theirs.items() if not s.startswith(".debug")}
    for section, (_, content) in loaded.items():
        if section not in ours or ours[section][1] != content:
            fail("%s in the zip differs from the build's in %s" % (name, section))
    if len(shipped) * 2 > len(built):
        fail("%s in the zip is %d bytes, the build's %d: not stripped" %
             (name, len(shipped), len(built)))
    return ours


def check_symbols(path, programs):
    """Each program's debug link names its file in the symbols zip, by name
    and CRC, and that file holds the debugging information."""
    with zipfile.ZipFile(path) as archive:
        names = sorted(archive.namelist())
        want = sorted(program + ".debug" for program in programs)
        if names != want:
            fail("the symbols zip holds %r, not %r" % (names, want))
        for program, sections in programs.items():
            debug = archive.read(program + ".debug")
            link = sections.get(".gnu_debuglink", (0, b""))[1]
            name, _, rest = link.partition(b"\0")
            crc, = struct.unpack_from("<I", link, (len(name) + 4) // 4 * 4) if link else (None,)
            if name != (program + ".debug").encode() or crc != zlib.crc32(debug):
                fail("%s has the debug link %r, not to %s.debug (CRC %08x)" %
                     (program, link, program, zlib.crc32(debug)))
            if ".debug_info" not in pe_sections(debug)[0]:
                fail("%s.debug holds no .debug_info" % program)


def check_runs(emulator, folder, settings):
    """The unpacked command line lists the servers of the settings file
    beside it."""
    count = int(settings.decode("cp932").split("SNo=", 1)[1].split()[0])
    result = subprocess.run(emulator + [os.path.join(folder, "sivrane-batch.exe"),
                                        "--list-servers"], cwd=folder,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=600)
    lines = result.stdout.decode("cp932", errors="replace").splitlines()
    if result.returncode != 0 or len(lines) != count:
        fail("the unpacked sivrane-batch.exe --list-servers gave status %d and %r, not %d "
             "servers\n%s" % (result.returncode, lines, count,
                               result.stderr.decode(errors="replace")))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zip", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--licence", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--symbols")
    parser.add_argument("--emulator")
    args = parser.parse_args()

    with open(args.zip, "rb") as f:
        archive_bytes = f.read()
    with zipfile.ZipFile(args.zip) as archive:
        infos = archive.infolist()
    # zipfile reads a name without the flag as CP437, which gives its bytes back.
    names = [i.filename.encode("utf-8" if i.flag_bits & UTF8_FLAG else "cp437") for i in infos]
    if len(names) != len(NAMES) or set(names) != NAMES:
        fail("the zip holds %r, not %r" % (names, sorted(NAMES)))
    flagged = [n for n, i in zip(names, infos) if i.flag_bits & UTF8_FLAG]
    if flagged:
        fail("names marked UTF-8: %r" % flagged)
    check_unicode_path(archive_bytes, infos[names.index(README)])

    # Info-ZIP unzip, as a user of another system unpacks it: the readme
    # under its name in UTF-8.
    unpacked_names = {n if n != README else README_NAME.encode("utf-8") for n in NAMES}
    with tempfile.TemporaryDirectory(prefix="sivrane-zip-") as scratch:
        result = subprocess.run(["unzip", "-q", os.path.abspath(args.zip)], cwd=scratch,
                                env=dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8"),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            fail("unzip: " + result.stdout.decode(errors="replace"))
        unpacked = set(os.listdir(os.fsencode(scratch)))
        if unpacked != unpacked_names:
            fail("unzip unpacked %r, not %r" % (sorted(unpacked), sorted(unpacked_names)))
        programs = {}
        for name in PROGRAMS:
            with open(os.path.join(scratch, name), "rb") as f, \
                    open(os.path.join(args.bin, name), "rb") as g:
                programs[name] = check_stripped(name, f.read(), g.read())
        with open(os.path.join(scratch, "Sivrane.ini"), "rb") as f, \
                open(os.path.join(args.bin, "Sivrane.ini"), "rb") as g:
            settings = f.read()
            if settings != g.read():
                fail("Sivrane.ini in the zip is not the one in %s" % args.bin)
        with open(os.path.join(scratch, README_NAME), "rb") as f:
            readme = f.read()
        with open(os.path.join(scratch, "LICENSE.txt"), "rb") as f, \
                open(args.licence, "rb") as g:
            if f.read() != g.read().replace(b"\n", b"\r\n"):
                fail("LICENSE.txt in the zip is not LICENSE with CR LF line ends")
        if args.symbols:
            check_symbols(args.symbols, programs)
        if args.emulator:
            check_runs(args.emulator.split(";"), scratch, settings)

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
