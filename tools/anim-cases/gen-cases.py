#!/usr/bin/python3
"""Writes the animated WebP / APNG composition cases: gen-cases.py OUTDIR

Every file is built from pixel tables in this script. APNG chunks are written here; WebP frame bitstreams come
from cwebp (lossless with -lossless -exact, lossy with -q) and the animation container around them is written here,
so offsets, durations and the blend/dispose flags are exactly the ones listed. Output is the same for the same
cwebp version. Also writes OUTDIR/cases-src.json: per case its file, format, description and what the file says
(loop count, durations) for the recorder to put beside Chromium's answers.
"""

import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib

# Colours with partial alpha: 0x80 is the midpoint, 0x01 and 0xFE catch rounding in the blend arithmetic.
RED = (0xE0, 0x20, 0x20, 0xFF)
GREEN = (0x20, 0xC0, 0x40, 0xFF)
BLUE = (0x20, 0x40, 0xE0, 0xFF)
YELLOW = (0xF0, 0xD0, 0x10, 0xFF)
WHITE = (0xFF, 0xFF, 0xFF, 0xFF)
BLACK = (0x00, 0x00, 0x00, 0xFF)
CLEAR = (0x00, 0x00, 0x00, 0x00)
INVISIBLE = (0x12, 0x34, 0x56, 0x00)  # transparent with colour bytes: kept or dropped?
HALF_GREEN = (0x10, 0xF0, 0x30, 0x80)
HALF_BLUE = (0x30, 0x50, 0xF0, 0x80)
FAINT_RED = (0xFF, 0x10, 0x10, 0x01)
NEAR_WHITE = (0xF8, 0xF0, 0xE8, 0xFE)
QUARTER_MAGENTA = (0xD0, 0x20, 0xC0, 0x40)
HALF_ORANGE = (0xFF, 0x80, 0x00, 0x80)


class Img:
    """A w x h grid of RGBA tuples (8-bit), or of 16-bit tuples for the 16-bit case."""

    def __init__(self, w, h, fill=CLEAR):
        self.w, self.h = w, h
        self.px = [[fill] * w for _ in range(h)]

    def rect(self, x, y, w, h, c):
        for j in range(y, min(y + h, self.h)):
            for i in range(x, min(x + w, self.w)):
                self.px[j][i] = c
        return self

    def fn(self, f):
        for j in range(self.h):
            for i in range(self.w):
                self.px[j][i] = f(i, j)
        return self


def stripes(w, h, colours):
    """Vertical stripes of the given colours, one column each, repeating: every colour shows in every region."""
    return Img(w, h).fn(lambda i, j: colours[(i + j) % len(colours)])


# ---------------------------------------------------------------------------------------------------------------
# PNG / APNG writing

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_rows(rows, bpp, vary):
    """Filters scanlines; with vary, row k uses filter k % 5 so that the decoder meets every filter type."""
    out = bytearray()
    prev = bytes(len(rows[0])) if rows else b""
    for k, row in enumerate(rows):
        ft = k % 5 if vary else 0
        line = bytearray()
        for i, x in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            pred = (0, a, b, (a + b) // 2, paeth(a, b, c))[ft]
            line.append((x - pred) & 0xFF)
        out.append(ft)
        out += line
        prev = row
    return bytes(out)


def pack_samples(samples, depth):
    """Packs one row of samples at a bit depth (1, 2, 4, 8 or 16)."""
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out = bytearray()
    per = 8 // depth
    for k in range(0, len(samples), per):
        byte = 0
        group = samples[k:k + per]
        for n, s in enumerate(group):
            byte |= s << (8 - depth * (n + 1))
        out.append(byte)
    return bytes(out)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def image_data(img, layout, vary=True):
    """The zlib stream of one image: layout = (colour_type, depth, to_samples, interlaced)."""
    ctype, depth, to_samples, interlaced = layout
    bits_per_px = depth * {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    bpp = max(1, bits_per_px // 8)
    raw = bytearray()
    passes = ADAM7 if interlaced else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        rows = []
        for j in range(y0, img.h, dy):
            samples = []
            for i in range(x0, img.w, dx):
                samples += to_samples(img.px[j][i])
            rows.append(pack_samples(samples, depth))
        if rows and rows[0]:
            raw += filter_rows(rows, bpp, vary)
    return zlib.compress(bytes(raw), 9)


def rgba8(p):
    return list(p)


def png(w, h, layout, frames, default=None, plays=0, extra=(), corrupt=None):
    """An APNG (or a plain PNG when frames is None and default is given).

    frames: list of dicts {img, x, y, delay (num, den), dispose, blend}. default: an Img shown before the animation
    and not part of it (IDAT without fcTL); when None the first frame is the IDAT image.
    corrupt: optional function(list of (kind, data)) -> list, to damage the chunk list before writing.
    """
    ctype, depth, _, interlaced = layout
    chunks = [(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, 1 if interlaced else 0))]
    if extra:
        chunks += extra
    seq = 0
    if frames is not None:
        chunks.append((b"acTL", struct.pack(">II", len(frames), plays)))
    if default is not None:
        chunks.append((b"IDAT", image_data(default, layout)))
    for n, f in enumerate(frames or []):
        img = f["img"]
        num, den = f.get("delay", (1, 10))
        chunks.append((b"fcTL", struct.pack(">IIIIIHHBB", seq, img.w, img.h, f.get("x", 0), f.get("y", 0), num, den,
                                            f.get("dispose", 0), f.get("blend", 0))))
        seq += 1
        data = image_data(img, layout)
        if n == 0 and default is None:
            chunks.append((b"IDAT", data))
        else:
            # Two fdATs for bigger frames: a decoder must join them.
            parts = [data] if len(data) < 64 else [data[:len(data) // 2], data[len(data) // 2:]]
            for part in parts:
                chunks.append((b"fdAT", struct.pack(">I", seq) + part))
                seq += 1
    chunks.append((b"IEND", b""))
    if corrupt:
        chunks = corrupt(chunks)
    return b"\x89PNG\r\n\x1a\n" + b"".join(chunk(k, d) for k, d in chunks)


def fc(img, x=0, y=0, delay=(1, 10), dispose=0, blend=0):
    return {"img": img, "x": x, "y": y, "delay": delay, "dispose": dispose, "blend": blend}


NONE, BACKGROUND, PREVIOUS = 0, 1, 2
SOURCE, OVER = 0, 1
RGBA8 = (6, 8, rgba8, False)


def delay_ms(num, den):
    return num * 1000 // (den or 100)


# ---------------------------------------------------------------------------------------------------------------
# WebP writing

def write_png8(path, img):
    data = png(img.w, img.h, RGBA8, None, default=img)
    with open(path, "wb") as f:
        f.write(data)


def riff_chunks(data):
    """(fourcc, payload) of the chunks inside a RIFF WEBP file."""
    assert data[:4] == b"RIFF" and data[8:12] == b"WEBP"
    pos, out = 12, []
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        out.append((kind, data[pos + 8:pos + 8 + size]))
        pos += 8 + size + (size & 1)
    return out


def wchunk(kind, payload):
    return kind + struct.pack("<I", len(payload)) + payload + (b"\0" if len(payload) & 1 else b"")


def u24(v):
    return struct.pack("<I", v)[:3]


def cwebp_frame(img, tmp, lossy, quality=90):
    """The frame's bitstream chunks (ALPH + VP8, or VP8L) as cwebp writes them."""
    src = os.path.join(tmp, "f.png")
    dst = os.path.join(tmp, "f.webp")
    write_png8(src, img)
    args = ["cwebp", "-quiet", "-m", "6"]
    args += ["-q", str(quality), "-alpha_q", "100"] if lossy else ["-lossless", "-exact", "-z", "9"]
    subprocess.run(args + [src, "-o", dst], check=True)
    with open(dst, "rb") as f:
        parts = riff_chunks(f.read())
    return b"".join(wchunk(k, d) for k, d in parts if k in (b"ALPH", b"VP8 ", b"VP8L"))


def webp(w, h, frames, tmp, loop=0, background=(0, 0, 0, 0), corrupt=None):
    """An animated WebP. frames: dicts {img, x, y (even), ms, blend (True = alpha-blend), dispose (True = to
    background), lossy}. background is (r, g, b, a) and is stored B, G, R, A."""
    body = bytearray()
    alpha = any(px[3] != 255 for f in frames for row in f["img"].px for px in row)
    flags = 0x02 | (0x10 if alpha else 0)
    body += wchunk(b"VP8X", bytes([flags, 0, 0, 0]) + u24(w - 1) + u24(h - 1))
    r, g, b, a = background
    body += wchunk(b"ANIM", bytes([b, g, r, a]) + struct.pack("<H", loop))
    for f in frames:
        img = f["img"]
        x, y = f.get("x", 0), f.get("y", 0)
        assert x % 2 == 0 and y % 2 == 0
        bits = (0 if f.get("blend", True) else 2) | (1 if f.get("dispose", False) else 0)
        payload = u24(x // 2) + u24(y // 2) + u24(img.w - 1) + u24(img.h - 1) + u24(f.get("ms", 100)) + bytes([bits])
        payload += cwebp_frame(img, tmp, f.get("lossy", False), f.get("quality", 90))
        body += wchunk(b"ANMF", payload)
    data = b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WEBP" + bytes(body)
    return corrupt(data) if corrupt else data


def wf(img, x=0, y=0, ms=100, blend=True, dispose=False, lossy=False, quality=90):
    return {"img": img, "x": x, "y": y, "ms": ms, "blend": blend, "dispose": dispose, "lossy": lossy,
            "quality": quality}


def gradient(w, h, seed, alpha=None):
    """Smooth colour with some edges: lossy coding changes it visibly but keeps it recognisable."""
    def f(i, j):
        r = (i * 255 // max(1, w - 1) + seed * 40) & 0xFF
        g = (j * 255 // max(1, h - 1) + seed * 90) & 0xFF
        b = ((i + j) * 8 + seed * 60) & 0xFF
        if ((i // 4) + (j // 4) + seed) % 3 == 0:
            r, g, b = 255 - r, 255 - g, b // 2
        a = 255 if alpha is None else alpha(i, j)
        return (r, g, b, a)
    return Img(w, h).fn(f)


# ---------------------------------------------------------------------------------------------------------------
# The cases

def webp_cases(tmp):
    cases = []

    def add(name, what, w, h, frames, loop=0, background=(0, 0, 0, 0), corrupt=None, malformed=False):
        data = webp(w, h, frames, tmp, loop, background, corrupt)
        cases.append({"file": name + ".webp", "format": "WebP", "what": what, "data": data, "width": w, "height": h,
                      "fileLoop": loop,
                      "fileDurationsMs": [f["ms"] for f in frames], "lossy": any(f["lossy"] for f in frames),
                      "malformed": malformed, "model": {"frames": frames}})

    base16 = Img(16, 16, RED).rect(8, 0, 8, 8, HALF_GREEN).rect(8, 8, 8, 8, CLEAR).rect(0, 8, 4, 8, FAINT_RED)
    patch = stripes(8, 8, [HALF_BLUE, FAINT_RED, NEAR_WHITE, CLEAR, QUARTER_MAGENTA, BLUE, INVISIBLE])
    add("webp-blend-alpha", "alpha-blended frames with partial alpha (0x80, 0x40, 0x01, 0xFE) over opaque, "
        "partial and transparent canvas", 16, 16,
        [wf(base16), wf(patch, 4, 4), wf(stripes(10, 6, [HALF_ORANGE, QUARTER_MAGENTA, CLEAR]), 6, 10, ms=250)])
    add("webp-no-blend", "no-blend frames replace their area, transparent and partial pixels included", 16, 16,
        [wf(base16), wf(patch, 4, 4, blend=False), wf(stripes(10, 6, [HALF_ORANGE, CLEAR, GREEN]), 6, 10,
                                                       blend=False)])
    add("webp-dispose-background", "dispose to background clears the frame's area to transparent (the ANIM "
        "background colour, opaque yellow here, is not used); first frame disposed too", 16, 12,
        [wf(Img(16, 12, BLUE).rect(2, 2, 4, 4, HALF_GREEN), dispose=True),
         wf(Img(8, 6, RED).rect(0, 0, 4, 3, HALF_ORANGE), 2, 2, dispose=True),
         wf(Img(6, 4, GREEN), 8, 6),
         wf(Img(4, 4, QUARTER_MAGENTA), 0, 0, dispose=True),
         wf(Img(2, 2, WHITE), 14, 10)],
        background=(0xF0, 0xD0, 0x10, 0xFF))
    add("webp-offsets", "frames of odd sizes at even offsets on a 21x13 canvas, one touching the right and bottom "
        "edges", 21, 13,
        [wf(Img(21, 13, CLEAR).rect(0, 0, 21, 1, WHITE)),
         wf(Img(7, 5, RED), 2, 6),
         wf(Img(5, 3, BLUE).rect(0, 0, 1, 3, HALF_GREEN), 10, 4),
         wf(Img(7, 5, GREEN).rect(6, 4, 1, 1, HALF_BLUE), 14, 8)])
    add("webp-lossless", "lossless frames with gradients and partial alpha, blended and not", 24, 16,
        [wf(gradient(24, 16, 0)),
         wf(gradient(12, 8, 1, alpha=lambda i, j: (i * 21 + j * 3) & 0xFF), 6, 4),
         wf(gradient(10, 10, 2, alpha=lambda i, j: 0x80 if (i + j) % 2 else 0x01), 14, 6, blend=False)])
    add("webp-lossy", "lossy (VP8) opaque frames: full canvas, then offset partial frames", 32, 24,
        [wf(gradient(32, 24, 0), lossy=True, quality=80),
         wf(gradient(16, 12, 1), 8, 6, lossy=True, quality=60),
         wf(gradient(10, 8, 2), 20, 14, lossy=True, quality=95, ms=40)])
    add("webp-lossy-alpha", "lossy frames with an alpha plane (VP8 + ALPH), partial alpha blended over the previous "
        "frame", 32, 24,
        [wf(gradient(32, 24, 0, alpha=lambda i, j: 255 if i < 16 else (j * 11) & 0xFF), lossy=True),
         wf(gradient(16, 16, 3, alpha=lambda i, j: (0x80, 0x01, 0xFE, 0x00, 0x40)[(i // 3) % 5]), 8, 4,
            lossy=True)])
    add("webp-mixed", "a lossy frame, a lossless frame on top, then a lossy one not blended", 24, 16,
        [wf(gradient(24, 16, 4), lossy=True),
         wf(stripes(8, 8, [HALF_BLUE, CLEAR, RED, FAINT_RED]), 4, 4),
         wf(gradient(8, 6, 5, alpha=lambda i, j: 0x80), 14, 8, lossy=True, blend=False)])
    faint = stripes(6, 4, [NEAR_WHITE, (0x69, 0x8C, 0x93, 0x0B), (0xC8, 0x64, 0x32, 0xFE), HALF_BLUE])
    add("webp-empty-canvas", "blend onto an empty canvas: frames after a whole-canvas dispose to background are "
        "drawn as they are, while blending onto cleared pixels of a kept canvas goes through the blend arithmetic "
        "(alpha 0xFE and 0x0B show the difference)", 12, 8,
        [wf(Img(12, 8, GREEN), dispose=True), wf(faint, 2, 2, dispose=True), wf(faint, 4, 2),
         wf(Img(4, 8, CLEAR), 0, 0, blend=False), wf(faint, 0, 4)])
    add("webp-loop", "loop count 3 and unusual durations (0 ms, 10 ms, 65535 ms)", 8, 8,
        [wf(Img(8, 8, RED), ms=0), wf(Img(4, 4, GREEN), 2, 2, ms=10), wf(Img(2, 2, BLUE), 6, 6, ms=65535)],
        loop=3)

    # A still image: a plain lossless file (no VP8X, no animation), partial alpha.
    still = cwebp_frame(Img(10, 6, BLUE).rect(0, 0, 5, 3, HALF_ORANGE).rect(5, 3, 5, 3, CLEAR), tmp, False)
    cases.append({"file": "webp-still.webp", "format": "WebP", "what": "a still lossless WebP (VP8L only, no "
                  "animation chunks): one frame", "data": b"RIFF" + struct.pack("<I", 4 + len(still)) + b"WEBP" + still,
                  "width": 10, "height": 6,
                  "fileLoop": 0, "fileDurationsMs": [0], "lossy": False, "malformed": False})

    def cut_in_anmf(data):
        chunks = riff_chunks(data)
        pos = 12
        n = 0
        for kind, payload in chunks:
            if kind == b"ANMF":
                n += 1
                if n == 2:
                    return data[:pos + 8 + len(payload) // 2]
            pos += 8 + len(payload) + (len(payload) & 1)
        raise AssertionError("no second ANMF")

    three = [wf(Img(12, 8, RED)), wf(Img(6, 4, GREEN), 2, 2), wf(Img(4, 4, BLUE), 8, 4)]
    add("bad-webp-cut-in-anmf", "malformed: cut in the middle of the second ANMF chunk", 12, 8, three,
        corrupt=cut_in_anmf, malformed=True)

    def cut_after_second(data):
        # Ends the file right after the second ANMF chunk; the RIFF size still promises the third.
        pos, n = 12, 0
        for kind, payload in riff_chunks(data):
            pos += 8 + len(payload) + (len(payload) & 1)
            n += kind == b"ANMF"
            if n == 2:
                return data[:pos]
        raise AssertionError("no second ANMF")

    add("bad-webp-cut-after-frame", "malformed: ends after the second ANMF chunk while the RIFF size promises more",
        12, 8, three, corrupt=cut_after_second, malformed=True)

    def outside(data):
        # Moves the last frame so that it crosses the canvas's right edge.
        chunks = riff_chunks(data)
        out = bytearray()
        n = 0
        for kind, payload in chunks:
            if kind == b"ANMF":
                n += 1
                if n == 3:
                    payload = u24(5) + payload[3:]
            out += wchunk(kind, payload)
        return b"RIFF" + struct.pack("<I", 4 + len(out)) + b"WEBP" + bytes(out)

    add("bad-webp-frame-outside", "malformed: the third frame crosses the canvas's right edge", 12, 8, three,
        corrupt=outside, malformed=True)
    return cases


def apng_cases():
    cases = []

    def add(name, what, w, h, layout, frames, default=None, plays=0, extra=(), corrupt=None, cut=None,
            malformed=False, fmt="APNG"):
        data = png(w, h, layout, frames, default, plays, list(extra), corrupt)
        data = cut(data) if cut else data
        durations = [delay_ms(*f["delay"]) for f in frames] if frames else [0]
        cases.append({"file": name + ".png", "format": fmt, "what": what, "data": data, "width": w, "height": h,
                      "fileLoop": plays,
                      "fileDurationsMs": durations, "lossy": False, "malformed": malformed,
                      "model": {"frames": frames, "layout": layout, "extra": list(extra), "default": default}})

    base = Img(16, 16, RED).rect(8, 0, 8, 8, HALF_GREEN).rect(8, 8, 8, 8, CLEAR).rect(0, 8, 4, 8, FAINT_RED)
    patch = stripes(8, 8, [HALF_BLUE, FAINT_RED, NEAR_WHITE, CLEAR, QUARTER_MAGENTA, BLUE, INVISIBLE])
    add("apng-dispose-none", "dispose OP_NONE: each frame stays under the next; the IDAT image is the first frame",
        16, 16, RGBA8, [fc(base), fc(Img(8, 8, BLUE), 4, 4, blend=OVER), fc(Img(4, 4, GREEN), 10, 2, blend=OVER)])
    add("apng-dispose-background", "dispose OP_BACKGROUND clears the frame's area to transparent black before the "
        "next frame", 16, 16, RGBA8,
        [fc(base), fc(Img(8, 8, BLUE), 4, 4, dispose=BACKGROUND, blend=OVER),
         fc(Img(4, 4, GREEN), 10, 2, blend=OVER), fc(Img(2, 2, WHITE), 0, 0, dispose=BACKGROUND)])
    add("apng-dispose-previous", "dispose OP_PREVIOUS restores the area as it was before the frame, twice in a row "
        "and over a frame that was itself disposed to background", 16, 16, RGBA8,
        [fc(base), fc(Img(8, 8, BLUE), 4, 4, dispose=PREVIOUS, blend=OVER),
         fc(Img(6, 6, GREEN), 0, 0, dispose=PREVIOUS, blend=OVER),
         fc(Img(4, 4, WHITE), 12, 12, dispose=BACKGROUND),
         fc(Img(16, 4, HALF_ORANGE), 0, 10, dispose=PREVIOUS, blend=OVER),
         fc(Img(2, 2, BLACK), 7, 7)])
    add("apng-previous-first", "OP_PREVIOUS on the first frame is taken as OP_BACKGROUND", 12, 12, RGBA8,
        [fc(Img(12, 12, BLUE), dispose=PREVIOUS), fc(Img(4, 4, RED), 4, 4, blend=OVER),
         fc(Img(2, 2, GREEN), 0, 0, blend=OVER)])
    add("apng-blend-over", "blend OP_OVER with partial alpha (0x80, 0x40, 0x01, 0xFE) over opaque, partial and "
        "transparent pixels", 16, 16, RGBA8,
        [fc(base), fc(patch, 4, 4, blend=OVER),
         fc(stripes(10, 6, [HALF_ORANGE, QUARTER_MAGENTA, CLEAR]), 6, 10, blend=OVER)])
    add("apng-blend-source", "blend OP_SOURCE replaces the area, transparent and partial pixels included", 16, 16,
        RGBA8, [fc(base), fc(patch, 4, 4, blend=SOURCE),
                fc(stripes(10, 6, [HALF_ORANGE, CLEAR, GREEN]), 6, 10, blend=SOURCE)])
    add("apng-default-hidden", "the IDAT image (white with a black bar) comes before any fcTL and is not part of "
        "the animation; the animation's frames are all fdAT", 12, 10, RGBA8,
        [fc(Img(12, 10, GREEN).rect(0, 0, 12, 2, HALF_BLUE)), fc(Img(6, 4, RED), 6, 6, blend=OVER)],
        default=Img(12, 10, WHITE).rect(0, 4, 12, 2, BLACK))
    add("apng-offsets", "frames at odd offsets and odd sizes, one ending on the right and bottom edges", 21, 13,
        RGBA8, [fc(Img(21, 13, CLEAR).rect(0, 0, 21, 1, WHITE)), fc(Img(7, 5, RED), 1, 3),
                fc(Img(5, 3, BLUE).rect(0, 0, 1, 3, HALF_GREEN), 9, 5, blend=OVER),
                fc(Img(7, 5, GREEN).rect(6, 4, 1, 1, HALF_BLUE), 14, 8, blend=OVER)])

    # 16 bits per sample: the low bytes decide the rounding to 8 bits (0x80FF vs 0x8000, 0x7F80...).
    def w16(c8, lo):
        return tuple((v << 8) | lo for v in c8)

    def rgba16(p):
        return list(p)

    layout16 = (6, 16, rgba16, False)
    b16 = Img(16, 8).fn(lambda i, j: (i * 0x1111, j * 0x2492, 0xFFFF - i * 0x1000, 0xFFFF))
    p16 = Img(8, 4).fn(lambda i, j: (0x80FF, 0x7F80, (i * 0x2000) | 0xFF, (0x8000, 0x80FF, 0x0180, 0x00FF,
                                                                          0xFEFF, 0x7FFF, 0xFF00, 0x4040)[i]))
    add("apng-16bit", "16-bit RGBA frames (low bytes chosen to expose 16-to-8-bit rounding), the second blended over "
        "the first with partial alpha", 16, 8, layout16,
        [fc(b16), fc(p16, 4, 2, blend=OVER), fc(Img(4, 4, w16(HALF_GREEN, 0x7F)), 0, 0, blend=SOURCE)])

    palette = [RED, GREEN, BLUE, WHITE, HALF_GREEN, FAINT_RED, NEAR_WHITE, CLEAR, QUARTER_MAGENTA, YELLOW, BLACK]

    def idx(p):
        return [palette.index(p)]

    plte = (b"PLTE", b"".join(bytes(c[:3]) for c in palette))
    trns = (b"tRNS", bytes(c[3] for c in palette[:9]))  # shorter than PLTE: the rest are opaque
    add("apng-palette", "4-bit palette frames with a tRNS shorter than PLTE (partial alpha entries), odd widths",
        13, 9, (3, 4, idx, False),
        [fc(Img(13, 9, WHITE).rect(0, 0, 13, 3, YELLOW).rect(0, 6, 5, 3, HALF_GREEN)),
         fc(stripes(7, 5, [FAINT_RED, CLEAR, NEAR_WHITE, QUARTER_MAGENTA, BLACK]), 3, 2, blend=OVER),
         fc(stripes(5, 3, [CLEAR, BLUE]), 8, 6, blend=SOURCE, dispose=BACKGROUND), fc(Img(1, 1, RED), 12, 8)],
        extra=[plte, trns])

    def grey(p):
        return [p[0]]

    def g(v):
        return (v, v, v, 255)

    add("apng-grey-trns", "8-bit greyscale frames with a tRNS key: the key grey (0x40) is transparent", 12, 8,
        (0, 8, grey, False),
        [fc(Img(12, 8).fn(lambda i, j: g(i * 20 + j))), fc(Img(6, 4, g(0x40)).rect(0, 0, 2, 4, g(0xC0)), 4, 2,
                                                          blend=OVER),
         fc(Img(6, 4, g(0x40)).rect(0, 0, 2, 4, g(0x10)), 4, 2, blend=SOURCE)],
        extra=[(b"tRNS", struct.pack(">H", 0x40))])

    def ga(p):
        return [p[0], p[3]]

    add("apng-grey-alpha", "8-bit greyscale + alpha frames with partial alpha, blended over", 12, 8,
        (4, 8, ga, False),
        [fc(Img(12, 8).fn(lambda i, j: (i * 20, i * 20, i * 20, 255 if j < 4 else 0x80))),
         fc(Img(8, 4).fn(lambda i, j: (j * 60, j * 60, j * 60, (0x80, 0x01, 0xFE, 0x00)[i % 4])), 2, 2, blend=OVER)])

    def rgb(p):
        return list(p[:3])

    add("apng-rgb-interlaced", "8-bit RGB frames, Adam7 interlaced, with a tRNS colour key, offset frames", 19, 11,
        (2, 8, rgb, True),
        [fc(gradient(19, 11, 0)), fc(gradient(9, 7, 1).rect(2, 2, 3, 3, (1, 2, 3, 255)), 5, 3, blend=OVER),
         fc(Img(3, 2, YELLOW), 16, 9)],
        extra=[(b"tRNS", struct.pack(">HHH", 1, 2, 3))])
    add("apng-loop-delays", "num_plays 2 and delays: 0/100, 1/0 (denominator 0 means 1/100 s), 3/1000, 65535/1",
        8, 8, RGBA8,
        [fc(Img(8, 8, RED), delay=(0, 100)), fc(Img(4, 4, GREEN), 2, 2, delay=(1, 0)),
         fc(Img(4, 4, BLUE), 4, 4, delay=(3, 1000)), fc(Img(2, 2, WHITE), 0, 6, delay=(65535, 1))], plays=2)
    add("png-still", "a plain PNG without acTL: one frame", 10, 6, RGBA8, None,
        default=Img(10, 6, BLUE).rect(0, 0, 5, 3, HALF_ORANGE).rect(5, 3, 5, 3, CLEAR), fmt="PNG")

    three = [fc(Img(12, 8, RED)), fc(Img(6, 4, GREEN), 2, 2, blend=OVER), fc(stripes(8, 6, [BLUE, HALF_ORANGE]), 4, 2)]

    def truncate(data):
        # Ends the file in the middle of the last frame's fdAT: no CRC, no IEND.
        at = data.rfind(b"fdAT")
        size = struct.unpack(">I", data[at - 4:at])[0]
        return data[:at + 4 + size // 2]

    add("bad-apng-truncated", "malformed: the file ends in the middle of the third frame's data", 12, 8, RGBA8,
        three, cut=truncate, malformed=True)

    def third_fctl(change):
        def corrupt(chunks):
            out, n = [], 0
            for kind, data in chunks:
                if kind == b"fcTL":
                    n += 1
                    data = change(data) if n == 3 else data
                out.append((kind, data))
            return out
        return corrupt

    bad_sequence = third_fctl(lambda data: struct.pack(">I", 7) + data[4:])

    add("bad-apng-sequence", "malformed: the third frame's fcTL has sequence number 7 instead of 3", 12, 8, RGBA8,
        three, corrupt=bad_sequence, malformed=True)

    # x offset 9 + width 8 > 12
    outside = third_fctl(lambda data: data[:12] + struct.pack(">I", 9) + data[16:])
    add("bad-apng-frame-outside", "malformed: the third frame's region crosses the canvas's right edge", 12, 8,
        RGBA8, three, corrupt=outside, malformed=True)

    def fewer_frames(chunks):
        return [(b"acTL", struct.pack(">II", 5, 0)) if kind == b"acTL" else (kind, data) for kind, data in chunks]

    add("bad-apng-frame-count", "malformed: acTL says 5 frames, the file has 3", 12, 8, RGBA8, three,
        corrupt=fewer_frames, malformed=True)
    return cases


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gen-cases.py OUTDIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        cases = webp_cases(tmp) + apng_cases()
    manifest = []
    for c in cases:
        with open(os.path.join(out, c["file"]), "wb") as f:
            f.write(c.pop("data"))
        c.pop("model", None)
        manifest.append(c)
    with open(os.path.join(out, "cases-src.json"), "w") as f:
        json.dump(manifest, f, indent=1)
        f.write("\n")
    print(f"gen-cases: {len(manifest)} files in {out}", file=sys.stderr)


if __name__ == "__main__":
    main()
