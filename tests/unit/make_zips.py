#!/usr/bin/env python3
"""Zip archives for the unit tests of the zip check, made by writers we did not write: Python's
zipfile and Info-ZIP zip. Sound ones of every layout the check must read, listed in sound.txt
with the entry count and size that zipfile itself reads from them, and damaged copies.

Usage: make_zips.py FOLDER   (the folder is emptied first)"""
import io
import os
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

out = sys.argv[1]
shutil.rmtree(out, ignore_errors=True)
os.makedirs(out)
src = os.path.join(out, "src")
os.makedirs(os.path.join(src, "USR"))


def path(name):
    return os.path.join(out, name)


def read(name):
    with open(path(name), "rb") as f:
        return f.read()


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)


# Like a 7.7 unload: tables of repeating records, deflated, and a small dictionary file.
rows = b"".join(b"%06d;Ivanov;Moscow;%08.2f;2026-12-%02d\r\n" % (i, i * 1.5, i % 28 + 1)
                for i in range(20000))
dictionary = b"# dictionary\r\n" * 50
help_name = "Справка.txt"  # zipfile stores it as UTF-8 and sets the flag for it
help_text = "Справка по выгрузке\r\n".encode("cp1251") * 40
for name, data in (("1Cv7.DBF", rows), ("1Cv7.DD", dictionary), ("USR/RG1.DBF", rows[::-1])):
    with open(os.path.join(src, name), "wb") as f:
        f.write(data)


# --- Python's zipfile ---------------------------------------------------------------------
with zipfile.ZipFile(path("py.zip"), "w") as z:
    z.writestr("1Cv7.DD", dictionary, compress_type=zipfile.ZIP_STORED)
    z.writestr("1Cv7.DBF", rows, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr(help_name, help_text, compress_type=zipfile.ZIP_STORED)
    z.writestr("EMPTY.DBF", b"", compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("USR/", b"")
    z.writestr("USR/RG1.DBF", rows[::-1], compress_type=zipfile.ZIP_DEFLATED)

with zipfile.ZipFile(path("py_zip64.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in (("1Cv7.DBF", rows), ("1Cv7.DD", dictionary)):
        with z.open(name, "w", force_zip64=True) as f:
            f.write(data)


class Unseekable(io.RawIOBase):
    """A pipe, as far as zipfile can tell: it then follows each entry with a data descriptor."""

    def __init__(self):
        self.buf = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.buf += b
        return len(b)


for name, force in (("py_stream.zip", False), ("py_stream64.zip", True)):
    pipe = Unseekable()
    with zipfile.ZipFile(pipe, "w", zipfile.ZIP_DEFLATED) as z:
        for entry, data in (("1Cv7.DBF", rows), ("1Cv7.DD", dictionary)):
            with z.open(entry, "w", force_zip64=force) as f:
                f.write(data)
    write(name, bytes(pipe.buf))

# More entries than the end record can count: zipfile adds the zip64 end record.
with zipfile.ZipFile(path("py_many.zip"), "w", zipfile.ZIP_STORED) as z:
    for i in range(70000):
        z.writestr("T%05d.DBF" % i, b"%d\r\n" % i)

with zipfile.ZipFile(path("py_comment.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("1Cv7.DBF", rows)
    z.comment = b"Unloaded by night, checked in the morning\r\n" * 20

with zipfile.ZipFile(path("empty.zip"), "w"):
    pass

# Sound archives that hold no data: folders alone, and empty files alone.
with zipfile.ZipFile(path("folders.zip"), "w") as z:
    z.writestr("USR/", b"")
    z.writestr("EXTFORMS/", b"")
with zipfile.ZipFile(path("empty_files.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("1Cv7.DD", b"")
    z.writestr("1Cv7.DBF", b"")

with zipfile.ZipFile(path("bzip2.zip"), "w", zipfile.ZIP_BZIP2) as z:
    z.writestr("1Cv7.DBF", rows)

# A small one whose every cut the tests try.
with zipfile.ZipFile(path("tiny.zip"), "w") as z:
    z.writestr("A.DBF", b"abc" * 20, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("B.DD", b"dictionary", compress_type=zipfile.ZIP_STORED)
    z.writestr("C.DBF", b"", compress_type=zipfile.ZIP_STORED)


# --- Info-ZIP zip -------------------------------------------------------------------------
def zip_tool(name, *options, files=("-r", "."), stdin=None):
    subprocess.run(["zip", "-q", "-X", *options, os.path.join("..", name), *files],
                   cwd=src, input=stdin, check=True)


zip_tool("iz.zip")
zip_tool("iz_fd.zip", "-fd")  # data descriptors
zip_tool("iz_fz.zip", "-fz")  # zip64 fields and end records
zip_tool("iz_stored.zip", "-0")
zip_tool("iz_stdin.zip", files=["-"], stdin=rows)  # streamed: descriptor and zip64 local header
zip_tool("iz_encrypted.zip", "-P", "secret")
# The last part of a split archive, its others beside it.
zip_tool("iz_split.zip", "-0", "-s", "64k", files=["1Cv7.DBF"])

sound = ["py.zip", "py_zip64.zip", "py_stream.zip", "py_stream64.zip", "py_many.zip",
         "py_comment.zip", "tiny.zip", "iz.zip", "iz_fd.zip", "iz_fz.zip", "iz_stored.zip",
         "iz_stdin.zip"]
with open(path("sound.txt"), "w") as f:
    for name in sound:
        with zipfile.ZipFile(path(name)) as z:
            # Reading 70,000 entries back takes zipfile longer than writing them.
            assert name == "py_many.zip" or z.testzip() is None, name
            infos = z.infolist()
            f.write("%s %d %d\n" % (name, len(infos), sum(i.file_size for i in infos)))


# --- Damaged copies of py.zip -------------------------------------------------------------
base = read("py.zip")
with zipfile.ZipFile(path("py.zip")) as z:
    info = {i.filename: i for i in z.infolist()}


def data_span(entry):
    """Where the entry's stored or deflated bytes lie in py.zip."""
    at = info[entry].header_offset
    name_len, extra_len = struct.unpack_from("<HH", base, at + 26)
    start = at + 30 + name_len + extra_len
    return start, start + info[entry].compress_size


def flipped(at, mask=0x55):
    b = bytearray(base)
    b[at] ^= mask
    return b


def central(entry):
    """Offset of the entry's central directory header."""
    end = base.rindex(b"PK\x05\x06")
    at = struct.unpack_from("<I", base, end + 16)[0]
    while True:
        assert base[at:at + 4] == b"PK\x01\x02"
        n, x, c = struct.unpack_from("<HHH", base, at + 28)
        if base[at + 46:at + 46 + n].decode("utf-8") == entry:
            return at
        at += 46 + n + x + c


start, end = data_span(help_name)
write("flip_stored.zip", flipped((start + end) // 2))

# A flipped byte in deflated data either breaks the stream or inflates to other bytes of the
# right length; zlib itself picks a byte of each kind.
start, end = data_span("1Cv7.DBF")
usize = info["1Cv7.DBF"].file_size
want = {"flip_deflated_crc.zip": None, "flip_deflated_data.zip": None}
for at in range((start + end) // 2, end):
    d = zlib.decompressobj(-15)
    try:
        got = d.decompress(bytes(flipped(at, 0x01)[start:end]))
        kind = "flip_deflated_crc.zip" if d.eof and len(got) == usize else None
    except zlib.error:
        kind = "flip_deflated_data.zip"
    if kind and want[kind] is None:
        want[kind] = at
        write(kind, flipped(at, 0x01))
    if all(v is not None for v in want.values()):
        break
assert all(v is not None for v in want.values()), want

b = bytearray(base)
at = central("1Cv7.DBF")
struct.pack_into("<I", b, at + 24, usize + 1)  # recorded size one byte too many
write("usize.zip", b)

b = bytearray(base)
struct.pack_into("<I", b, at + 20, 0x7FFFFFFF)  # compressed size past the end
write("csize.zip", b)

b = bytearray(base)
struct.pack_into("<I", b, at + 20, info["1Cv7.DBF"].compress_size // 2)  # stream cut short
write("csize_short.zip", b)

write("local_sig.zip", flipped(info["1Cv7.DBF"].header_offset + 1))
write("central_sig.zip", flipped(central("1Cv7.DD") + 1))

# The end record counting one entry too few would leave the last unchecked.
b = bytearray(base)
end = base.rindex(b"PK\x05\x06")
count = struct.unpack_from("<H", base, end + 10)[0]
struct.pack_into("<HH", b, end + 8, count - 1, count - 1)
write("count.zip", b)

write("notzip.txt", b"Not an archive at all\r\n" * 10)
write("zero.zip", b"")

shutil.rmtree(src)
