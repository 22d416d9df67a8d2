#!/usr/bin/env python3
"""Draws the program's icon: a database drum with a down arrow, 16x16 and 32x32, 256 colours.
Run once to regenerate res/Dovrek.ico; the result is committed."""
import struct, sys

PALETTE = [(0, 0, 0)] * 256
PALETTE[0] = (0, 0, 0)          # transparent (masked)
PALETTE[1] = (32, 64, 128)      # drum outline
PALETTE[2] = (70, 130, 200)     # drum body
PALETTE[3] = (150, 200, 240)    # drum top
PALETTE[4] = (255, 255, 255)    # arrow
PALETTE[5] = (200, 40, 40)      # arrow outline

def draw(n):
    px = [[0] * n for _ in range(n)]
    s = n / 16.0
    cx = (n - 1) / 2.0
    rx = 6.5 * s
    ry = 2.0 * s
    top, bottom = 2.5 * s, 12.5 * s
    for y in range(n):
        for x in range(n):
            dx = (x - cx) / rx
            if abs(dx) > 1:
                continue
            h = ry * (1 - dx * dx) ** 0.5
            if top - h <= y <= bottom + h:
                px[y][x] = 2
                if y <= top + h:
                    px[y][x] = 3
                if abs(abs(dx) - 1) < 1.2 / rx or y >= bottom + h - 0.9 or abs(y - (top + h)) < 0.6:
                    px[y][x] = 1
    # arrow pointing down in the middle
    ax = int(round(cx))
    for y in range(int(5 * s), int(13 * s)):
        for x in range(n):
            w = 1.0 * s if y < 10 * s else (13 * s - y) * 0.9
            if abs(x - cx) <= w:
                px[y][x] = 4
            elif abs(x - cx) <= w + 0.8:
                px[y][x] = 5 if px[y][x] != 0 else px[y][x]
    return px

def image(n):
    px = draw(n)
    header = struct.pack('<IiiHHIIiiII', 40, n, n * 2, 1, 8, 0, 0, 0, 0, 256, 0)
    pal = b''.join(struct.pack('BBBB', b, g, r, 0) for (r, g, b) in PALETTE)
    xor = b''.join(bytes(px[y]) for y in reversed(range(n)))
    row = ((n + 31) // 32) * 4
    andm = b''
    for y in reversed(range(n)):
        bits = 0
        out = bytearray(row)
        for x in range(n):
            if px[y][x] == 0:
                out[x // 8] |= 0x80 >> (x % 8)
        andm += bytes(out)
    return header + pal + xor + andm

imgs = [(16, image(16)), (32, image(32))]
out = struct.pack('<HHH', 0, 1, len(imgs))
offset = 6 + 16 * len(imgs)
for n, data in imgs:
    out += struct.pack('<BBBBHHII', n, n, 0, 0, 1, 8, len(data), offset)
    offset += len(data)
for _, data in imgs:
    out += data
open(sys.argv[1] if len(sys.argv) > 1 else 'res/Dovrek.ico', 'wb').write(out)
