#!/usr/bin/env python3
"""Gives one entry of a zip its Shift-JIS name.

    zip_sjis_name.py IN.zip STAND-IN NAME OUT.zip

Japanese Windows reads an entry name that lacks the zip's UTF-8 flag in its
own code page, Shift-JIS (CP932); that is the one form every version of its
Explorer and the older Japanese archivers show right. cmake -E tar writes
any name that is not ASCII in UTF-8 with the flag, so the zip is made with
an ASCII stand-in as long as the Shift-JIS name, and here the stand-in's
bytes are overwritten in the entry's local and central headers. Names are
under no checksum, and no length or offset moves.
"""
import os
import struct
import sys


def fail(message):
    sys.stderr.write("zip_sjis_name: %s\n" % message)
    sys.exit(1)


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    source, stand_in, target = argv[1], argv[2].encode("ascii"), argv[4]
    name = os.fsencode(argv[3]).decode("utf-8")  # as the build files wrote it
    sjis = name.encode("cp932")
    if len(sjis) != len(stand_in):
        fail("the stand-in %r has %d bytes, the Shift-JIS name %d" %
             (argv[2], len(stand_in), len(sjis)))
    data = bytearray(open(source, "rb").read())

    end = data.rfind(b"PK\x05\x06")
    if end < 0:
        fail("%s: no end of central directory" % source)
    count, size, offset = struct.unpack_from("<HII", data, end + 10)
    renamed = 0
    at = offset
    for _ in range(count):
        if data[at:at + 4] != b"PK\x01\x02":
            fail("%s: broken central directory" % source)
        flags, = struct.unpack_from("<H", data, at + 8)
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, at + 28)
        local, = struct.unpack_from("<I", data, at + 42)
        if data[at + 46:at + 46 + name_length] == stand_in:
            if flags & 0x800:
                fail("%s: the stand-in carries the UTF-8 flag" % source)
            local_length, = struct.unpack_from("<H", data, local + 26)
            if data[local:local + 4] != b"PK\x03\x04" or local_length != len(stand_in) or \
                    data[local + 30:local + 30 + local_length] != stand_in:
                fail("%s: the local header does not match the directory" % source)
            data[at + 46:at + 46 + name_length] = sjis
            data[local + 30:local + 30 + local_length] = sjis
            renamed += 1
        at += 46 + name_length + extra_length + comment_length
    if renamed != 1:
        fail("%s: %d entries named %r" % (source, renamed, argv[2]))
    with open(target, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
