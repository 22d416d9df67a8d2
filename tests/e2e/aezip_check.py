"""Reads an encrypted zip archive's directory with Python's own zipfile, which we did not write:
prints each entry's name, sizes, method, flags and its AES extra field, one line each."""
import struct
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        fields, e = {}, i.extra
        while len(e) >= 4:
            key, n = struct.unpack('<HH', e[:4])
            fields[key] = e[4:4 + n]
            e = e[4 + n:]
        aes = fields.get(0x9901)
        version, vendor, strength, method = struct.unpack('<H2sBH', aes) if aes else (0, b'', 0, 0)
        sys.stdout.write('%s|%d|%d|%d|%d|AE-%d %s %d %d\n' % (
            i.filename, i.file_size, i.compress_size, i.compress_type, i.flag_bits,
            version, vendor.decode('ascii', 'replace'), strength, method))
