#!/usr/bin/env python3
"""Writes hostile animated files byte by byte (standard library only), for bench/hostile-formats.sh.

  make-hostile.py FORMAT WIDTH HEIGHT FRAMES OUT
FORMAT is gif, webp or apng: FRAMES one-pixel frames on a WIDTH x HEIGHT canvas, each a few bytes, at places that
walk the canvas. The canvas is declared, never drawn: a tiny file that claims a huge one. For APNG the first frame is
the default image and covers the canvas: transparent pixels up to 2^20 of them, else one short zlib stream (damaged,
which is all the bench needs: such a canvas is refused before any pixel is decoded).
"""
import struct
import sys
import zlib

# A 1x1 lossless WebP bitstream of one opaque red pixel (cwebp -lossless).
VP8L_1X1 = bytes.fromhex("2f000000000710fd8ffe0722a2ff01")


def gif(width, height, frames, out):
    out.write(b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80, 0, 0) + bytes([0, 0, 0, 255, 255, 255]))
    out.write(b"!\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00")
    for i in range(frames):
        x, y = (i * 37) % width, (i * 91) % height
        # Clear, 1, end at 3 bits: one pixel of colour 1.
        out.write(b"," + struct.pack("<HHHHB", x, y, 1, 1, 0) + bytes([2, 2, 76, 1, 0]))
    out.write(b";")


def webp(width, height, frames, out):
    def chunk(tag, data):
        return tag + struct.pack("<I", len(data)) + data + (b"\0" if len(data) & 1 else b"")

    def le24(v):
        return struct.pack("<I", v)[:3]

    body = [chunk(b"VP8X", bytes([0x12, 0, 0, 0]) + le24(width - 1) + le24(height - 1)),
            chunk(b"ANIM", struct.pack("<IH", 0, 0))]
    frame = chunk(b"VP8L", VP8L_1X1)
    for i in range(frames):
        x, y = ((i * 37) % width) // 2, ((i * 91) % height) // 2
        body.append(chunk(b"ANMF", le24(x) + le24(y) + le24(0) + le24(0) + le24(10) + bytes([0x02]) + frame))
    data = b"WEBP" + b"".join(body)
    out.write(b"RIFF" + struct.pack("<I", len(data)) + data)


def apng(width, height, frames, out):
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))

    seq = 0

    def fctl(w, h, x, y):
        nonlocal seq
        seq += 1
        return chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq - 1, w, h, x, y, 1, 100, 0, 0))

    out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
    out.write(chunk(b"acTL", struct.pack(">II", frames, 0)))
    pixel = zlib.compress(b"\x00\xff\x00\x00\xff")
    # The first frame covers the canvas: real pixels where that is cheap, else a short stream (damaged).
    first = zlib.compress((b"\0" + b"\0" * 4 * width) * height) if width * height <= 1 << 20 else zlib.compress(b"\0")
    out.write(fctl(width, height, 0, 0) + chunk(b"IDAT", first))
    for i in range(1, frames):
        x, y = (i * 37) % width, (i * 91) % height
        out.write(fctl(1, 1, x, y))
        seq += 1
        out.write(chunk(b"fdAT", struct.pack(">I", seq - 1) + pixel))
    out.write(chunk(b"IEND", b""))


if __name__ == "__main__":
    if len(sys.argv) != 6 or sys.argv[1] not in ("gif", "webp", "apng"):
        sys.exit(__doc__)
    fmt, w, h, n, path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    with open(path, "wb") as f:
        {"gif": gif, "webp": webp, "apng": apng}[fmt](w, h, n, f)
