#!/usr/bin/env python3
"""The executable's message table, read with pefile: every event identifier the program writes
has a message, and that message is its one string alone, so Event Viewer shows the run's text.
The identifiers are those the code declares. Usage: messages.py Dovrek.exe notify/Event.h"""
import re
import struct
import sys

import pefile

RT_MESSAGETABLE = 11


def messages(path):
    pe = pefile.PE(path)
    found = {}
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if rtype.id != RT_MESSAGETABLE:
            continue
        for name in rtype.directory.entries:
            for lang in name.directory.entries:
                d = lang.data.struct
                data = pe.get_data(d.OffsetToData, d.Size)
                # MESSAGE_RESOURCE_DATA: a count, then (low id, high id, offset) per block;
                # each entry a length, flags (1: UTF-16) and the text.
                (blocks,) = struct.unpack_from("<I", data, 0)
                for b in range(blocks):
                    low, high, at = struct.unpack_from("<III", data, 4 + 12 * b)
                    for ident in range(low, high + 1):
                        length, flags = struct.unpack_from("<HH", data, at)
                        raw = data[at + 4:at + length]
                        text = raw.decode("utf-16-le" if flags & 1 else "latin-1").rstrip("\0")
                        found[ident] = (lang.id, text)
                        at += length
    return found


def main():
    path = sys.argv[1]
    with open(sys.argv[2], encoding="utf-8") as h:
        wanted = [int(n) for n in re.findall(r"constexpr unsigned kEvent\w+ = (\d+);", h.read())]
    found = messages(path)
    bad = 0
    for ident in wanted:
        if ident not in found:
            print(f"messages: no message for event {ident}")
            bad += 1
        elif not found[ident][1].startswith("%1%0"):
            print(f"messages: event {ident} has {found[ident][1]!r}, not its string alone")
            bad += 1
        else:
            print(f"messages: event {ident}: {found[ident][1]!r} (language {found[ident][0]:#x})")
    if not wanted or bad:
        sys.exit(1)
    print(f"messages: {path} has a message for each of {len(wanted)} events")


if __name__ == "__main__":
    main()
