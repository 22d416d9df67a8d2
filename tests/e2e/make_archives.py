#!/usr/bin/env python3
"""Unload files for the end-to-end tests, made with Python's zipfile (a zip writer we did not
write): a sound archive, one with a damaged entry, a cut-off one, an empty one and a large one."""
import os
import sys
import zipfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
# Like a 7.7 unload: a few tables of repeating records, deflated, and a small stored file.
rows = "".join("%06d;Ivanov;Moscow;%08.2f;2026-12-%02d\r\n" % (i, i * 1.5, i % 28 + 1)
               for i in range(4000)).encode()
sound = os.path.join(out, "sound.zip")
with zipfile.ZipFile(sound, "w") as z:
    z.writestr("1Cv7.DD", b"# dictionary\r\n" * 50, compress_type=zipfile.ZIP_STORED)
    z.writestr("1Cv7.DBF", rows, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("RG1.DBF", rows[::-1], compress_type=zipfile.ZIP_DEFLATED)
data = open(sound, "rb").read()

# A byte in the middle of the second entry's deflated data turned over: its CRC-32 fails.
with zipfile.ZipFile(sound) as z:
    info = z.getinfo("1Cv7.DBF")
header = info.header_offset
name_len = int.from_bytes(data[header + 26:header + 28], "little")
extra_len = int.from_bytes(data[header + 28:header + 30], "little")
at = header + 30 + name_len + extra_len + info.compress_size // 2
damaged = bytearray(data)
damaged[at] ^= 0x55
open(os.path.join(out, "damaged.zip"), "wb").write(bytes(damaged))

# Cut off half-way, as a full disk or a killed program leaves it.
open(os.path.join(out, "cut.zip"), "wb").write(data[: len(data) // 2])

with zipfile.ZipFile(os.path.join(out, "empty.zip"), "w"):
    pass

# A large one (24 MiB stored), more than a connection's buffers hold before the server reads.
block = bytes(range(256)) * 4096
with zipfile.ZipFile(os.path.join(out, "large.zip"), "w") as z:
    z.writestr("1Cv7.DBF", block * 24, compress_type=zipfile.ZIP_STORED)
