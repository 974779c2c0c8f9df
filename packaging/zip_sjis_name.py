#!/usr/bin/env python3
"""Gives one entry of a zip its Japanese name, right for both readers.

    zip_sjis_name.py IN.zip STAND-IN NAME OUT.zip

Japanese Windows reads an entry name that lacks the zip's UTF-8 flag in its
own code page, Shift-JIS (CP932); that is the one form every version of its
Explorer and the older Japanese archivers show right, so the name in the
headers is Shift-JIS, without the flag. Every other reader (Info-ZIP unzip,
7-Zip, libarchive) takes the name from the Info-ZIP Unicode Path extra
field (0x7075) when it has one whose CRC matches the header's name: the
entry gets one, in its local and its central header, with the name in
UTF-8. Readers that know neither see the Shift-JIS bytes, as before.

cmake -E tar writes any name that is not ASCII in UTF-8 with the flag, so
the zip is made with an ASCII stand-in, which is replaced here; the entries
after it move by the bytes added, and the offsets that point past it with
them. Names are under no checksum of the data. Each entry's sizes and CRC
move from the data descriptor after its data into its local header (see
below).
"""
import os
import struct
import sys
import zlib

UNICODE_PATH = 0x7075
UTF8_FLAG = 0x800
DATA_DESCRIPTOR = 0x8


def fail(message):
    sys.stderr.write("zip_sjis_name: %s\n" % message)
    sys.exit(1)


def unicode_path_field(header_name, utf8_name):
    """The extra field: version 1, the CRC-32 of the header's name, then the
    name in UTF-8."""
    body = struct.pack("<BI", 1, zlib.crc32(header_name)) + utf8_name
    return struct.pack("<HH", UNICODE_PATH, len(body)) + body


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    source, stand_in, target = argv[1], argv[2].encode("ascii"), argv[4]
    name = os.fsencode(argv[3]).decode("utf-8")  # as the build files wrote it
    sjis = name.encode("cp932")
    field = unicode_path_field(sjis, name.encode("utf-8"))
    data = open(source, "rb").read()

    end = data.rfind(b"PK\x05\x06")
    if end < 0:
        fail("%s: no end of central directory" % source)
    count, directory_size, directory_offset = struct.unpack_from("<HII", data, end + 10)

    # The entries in the order of their local headers, each with its span.
    entries = []
    at = directory_offset
    for _ in range(count):
        if data[at:at + 4] != b"PK\x01\x02":
            fail("%s: broken central directory" % source)
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, at + 28)
        size = 46 + name_length + extra_length + comment_length
        local, = struct.unpack_from("<I", data, at + 42)
        entries.append({"index": len(entries), "central": data[at:at + size], "local": local,
                        "name": data[at + 46:at + 46 + name_length]})
        at += size
    entries.sort(key=lambda e: e["local"])
    if [e["name"] for e in entries].count(stand_in) != 1:
        fail("%s: not one entry named %r" % (source, argv[2]))

    body = bytearray()
    for k, entry in enumerate(entries):
        start = entry["local"]
        stop = entries[k + 1]["local"] if k + 1 < len(entries) else directory_offset
        record = bytearray(data[start:stop])
        central = bytearray(entry["central"])
        struct.pack_into("<I", central, 42, len(body))
        if record[:4] != b"PK\x03\x04":
            fail("%s: no local header where the directory points" % source)
        # Sizes and CRC go into the local header and the data descriptor
        # after the data goes: Info-ZIP unzip takes an entry whose local
        # header grew, followed by a descriptor, for overlapping ones.
        flags, = struct.unpack_from("<H", central, 8)
        if flags & DATA_DESCRIPTOR:
            crc, compressed, size = struct.unpack_from("<III", central, 16)
            header = 30 + sum(struct.unpack_from("<HH", record, 26))
            descriptor = record[header + compressed:]
            if len(descriptor) not in (12, 16) or \
                    descriptor[-12:] != struct.pack("<III", crc, compressed, size):
                fail("%s: an entry's data descriptor is not as expected" % source)
            del record[header + compressed:]
            struct.pack_into("<H", record, 6, flags & ~DATA_DESCRIPTOR)
            struct.pack_into("<III", record, 14, crc, compressed, size)
            struct.pack_into("<H", central, 8, flags & ~DATA_DESCRIPTOR)
        if entry["name"] == stand_in:
            flags, = struct.unpack_from("<H", central, 8)
            if flags & UTF8_FLAG:
                fail("%s: the stand-in carries the UTF-8 flag" % source)
            local_name, local_extra = struct.unpack_from("<HH", record, 26)
            if record[:4] != b"PK\x03\x04" or record[30:30 + local_name] != stand_in:
                fail("%s: the local header does not match the directory" % source)
            # The new name is as long as the stand-in; the field goes after
            # the extra fields already there.
            extra_end = 30 + local_name + local_extra
            record[30:30 + local_name] = sjis
            record[extra_end:extra_end] = field
            struct.pack_into("<H", record, 28, local_extra + len(field))
            name_length, extra_length = struct.unpack_from("<HH", central, 28)
            central[46:46 + name_length] = sjis
            central[46 + name_length + extra_length:46 + name_length + extra_length] = field
            struct.pack_into("<H", central, 30, extra_length + len(field))
        entry["central"] = central
        body += record

    # The directory keeps its order.
    directory = b"".join(bytes(e["central"]) for e in sorted(entries, key=lambda e: e["index"]))
    trailer = bytearray(data[end:])
    struct.pack_into("<II", trailer, 12, len(directory), len(body))
    with open(target, "wb") as f:
        f.write(bytes(body) + directory + bytes(trailer))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
