#!/usr/bin/python3
"""Writes the crafted seed inputs of the fuzz targets into fuzz/corpus/<target>/.

Run with /usr/bin/python3 from anywhere; the files are small and committed. Findings of the
fuzzers are kept beside the seeds under names starting with "finding-".
"""
import io
import os
import struct
import warnings
import zipfile
import zlib

warnings.simplefilter("ignore")  # duplicate names are wanted here
HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def cp(text):
    return text.encode("cp1251")


# ---- year data file -------------------------------------------------------------------------
record = cp("05.03.2010^08:15^Няма връзка\x0c\tс централата^05.03.2010^12:40^Прекъснат кабел^"
            "Пловдив, техник Иванов^бележка\x0c\tвтори ред^")
put("yearfile", "seed-records-crlf", b"\r\n".join([record, record.replace(b"05.03", b"17.11")]) + b"\r\n")
put("yearfile", "seed-records-lf-cr-mixed", record + b"\n" + record + b"\r" + record + b"\r\n\n\r")
put("yearfile", "seed-empty-fields", b"^^^^^^^^\r\n^^^^^^^^^\r\n\r\n")
put("yearfile", "seed-bad-months", b"12.1a1.2010^x^\n5.3.2010^\n20100305^\n.99999999999.^\n..^\n.^")
put("yearfile", "seed-unterminated-note", record[:-1])
put("yearfile", "seed-nul-and-0x98", b"01.01.2011^\x00\x98\xff^" + bytes(range(256)) + b"^\r\n")
put("yearfile", "seed-no-carets", b"x" * 3000 + b"\r\n" + b"y" * 5)
put("yearfile", "seed-only-terminators", b"\r\r\n\n\r\n\r")

# ---- profile file -----------------------------------------------------------------------------
key = [0x5A, 0x13, 0xC7, 0x8E, 0x21, 0xF4, 0x6B, 0x39, 0xA2, 0x0D, 0x74, 0xE8]


def scramble(password):
    return "".join("%02X" % (b ^ key[(i + 1) % 12]) for i, b in enumerate(cp(password)))


def profile(name, host, user, password, directory, suffix, kind, passive, socks, proxy):
    return cp("^".join([name, host, user, scramble(password), directory, suffix, kind, passive,
                        socks, proxy]) + "^")


lines = [
    profile("Пловдив", "ftp.example.bg:2121", "duty", "тайна^парола12", "/log", "net", "Нова",
            "1", "0", ""),
    profile("Архив", "10.0.0.5", "old", "", "/", "faults", "Стара", "0", "1", "proxy.example:1080"),
    profile("Дълга", "h", "u", "x" * 127, "/", "s", "нова", "1", "1", "p:1"),
]
put("profiles", "seed-written-by-program", b"\r\n".join(lines) + b"\r\n")
put("profiles", "seed-lone-cr-lf", lines[0] + b"\r" + lines[1] + b"\n\n" + lines[2])
put("profiles", "seed-odd-and-lowercase-hex", b"a^h^u^abc^/^s^^1^0^^\r\nb^h^u^A^/^^^^^^\r\n"
    b"c^h^u^fF0g9Z\x98^/^s^\r\n")
put("profiles", "seed-nul-ends-text", lines[0] + b"\r\n\x00" + lines[1] + b"\r\n")
put("profiles", "seed-short-lines", b"\r\n^\r\nonly-a-name\r\n^^^^\r\n")
put("profiles", "seed-all-bytes-password", b"n^h^u^" + "".join("%02X" % b for b in range(256)).encode()
    + b"^/^s^^1^0^^\r\n")

# ---- zip archives -----------------------------------------------------------------------------
DAT = b"05.03.2010^08:15^x^^^^^^\r\n" * 20


def archive(members, compression=zipfile.ZIP_DEFLATED):
    """members: (name, data) or (ZipInfo, data) pairs, written with zipfile."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as z:
        for name, data in members:
            if isinstance(name, str):
                name = zipfile.ZipInfo(name, date_time=(2010, 3, 5, 8, 15, 0))
                name.compress_type = compression
            z.writestr(name, data)
    return buf.getvalue()


def symlink_member(name, target):
    info = zipfile.ZipInfo(name, date_time=(2010, 3, 5, 8, 15, 0))
    info.create_system = 3  # Unix
    info.external_attr = (0o120777 << 16)
    return info, target


def patch_names(data, old, new):
    """Renames a member in the local header and the central directory (same length)."""
    assert len(old) == len(new)
    return data.replace(old, new)


good = archive([("2009net.dat", DAT)])
put("unzip", "seed-good", good)
put("unzip", "seed-stored", archive([("2009net.dat", DAT)], zipfile.ZIP_STORED))
put("unzip", "seed-empty-archive", archive([]))
put("unzip", "seed-dot-dot-slash", archive([("../../escaped.dat", DAT), ("../x", b"1")]))
put("unzip", "seed-absolute", archive([("/tmp/kelmora-fuzz-escaped.dat", DAT), ("/abs", b"1")]))
put("unzip", "seed-backslashes", archive([("..\\..\\escaped.dat", DAT), ("C:\\dir\\win.dat", b"1"),
                                          ("\\abs.dat", b"2")]))
put("unzip", "seed-dot-names", archive([(".", b"1"), ("..", b"2"), ("dir/", b""), ("dir/.", b"3"),
                                        ("a/..", b"4")]))
put("unzip", "seed-nul-in-name", patch_names(archive([("evil.datXname", DAT)]), b"evil.datXname",
                                             b"evil.dat\x00name"))
put("unzip", "seed-symlink", archive([symlink_member("link", "/etc/passwd"),
                                      symlink_member("2009net.dat", "../../outside")]))
put("unzip", "seed-symlink-then-file", archive([symlink_member("a.dat", "/tmp"), ("a.dat", DAT)]))
put("unzip", "seed-duplicates", archive([("2009net.dat", b"first"), ("dir/2009net.dat", DAT),
                                         ("2009net.dat", b"last")]))

# Bad CRC: flip the stored CRC in both headers.
crc = struct.pack("<I", zlib.crc32(DAT))
put("unzip", "seed-bad-crc", good.replace(crc, struct.pack("<I", zlib.crc32(DAT) ^ 1)))
# Bad CRC in the data only: change one compressed byte of a stored member.
stored = archive([("2009net.dat", DAT)], zipfile.ZIP_STORED)
put("unzip", "seed-bad-data", stored.replace(b"08:15^x", b"08:15^y", 1))

# Truncation: the archive cut in the middle of the data and before the central directory.
put("unzip", "seed-truncated-file", good[: len(good) // 3])


def cut_member_data(data, start, length):
    """Removes bytes from a member's data and moves the central directory offset to match, so the
    archive opens but the member's sizes claim more than is there."""
    data = data[:start] + data[start + length:]
    eocd = data.rindex(b"PK\x05\x06")
    fields = list(struct.unpack("<IHHHHIIH", data[eocd:eocd + 22]))
    fields[6] -= length
    return data[:eocd] + struct.pack("<IHHHHIIH", *fields) + data[eocd + 22:]


put("unzip", "seed-truncated-member", cut_member_data(stored, 100, 200))
put("unzip", "seed-truncated-directory", good[:-10])

# False sizes: the uncompressed size in both headers claims less and more than the data.
size = struct.pack("<I", len(DAT))
put("unzip", "seed-size-too-small", stored.replace(size, struct.pack("<I", 10)))
put("unzip", "seed-size-too-large", good.replace(size, struct.pack("<I", 0x7FFFFFFF)))

# Overlapping entries: a second central directory record pointing at the first local header.
def overlapping(data):
    eocd = data.rindex(b"PK\x05\x06")
    (_, _, _, _, n, cd_size, cd_offset, _) = struct.unpack("<IHHHHIIH", data[eocd:eocd + 22])
    cd = data[cd_offset:cd_offset + cd_size]
    dup = cd.replace(b"2009net.dat", b"2009xyz.dat")
    new_cd = cd + dup
    tail = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n * 2, n * 2, len(new_cd), cd_offset, 0)
    return data[:cd_offset] + new_cd + tail


put("unzip", "seed-overlapping", overlapping(good))

# High ratio: 2 MiB of zeros (more than the fuzz target's cap) in a few kilobytes, split over two
# members so that the sum, not one member, goes over.
zeros = b"\0" * (1 << 20)
put("unzip", "seed-bomb", archive([("a.dat", zeros + zeros)], zipfile.ZIP_DEFLATED))
put("unzip", "seed-bomb-two-members", archive([("a.dat", zeros), ("b.dat", zeros), ("c.dat", zeros)]))
put("unzip", "seed-not-a-zip", b"PK\x03\x04" + b"\xff" * 40)
