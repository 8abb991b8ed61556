#!/usr/bin/python3
"""Composes the lossless cases from gen-cases.py's own pixel tables and compares with Chromium's recorded frames:
check-model.py [DATADIR]   (DATADIR defaults to tests/data/browser)

A cross-check of the recording (frames, order, disposal) and a record of the blend arithmetic each format needs to
match Chromium bit for bit: for every case it prints, per candidate blend formula, the pixels that differ.
"""

import json
import os
import runpy
import struct
import subprocess
import sys
import tempfile
import types
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ beside the scripts
gen = types.SimpleNamespace(**runpy.run_path(os.path.join(HERE, "gen-cases.py")))


def read_png(path):
    data = open(path, "rb").read()
    pos, idat = 8, b""
    while pos < len(data):
        n = struct.unpack(">I", data[pos:pos + 4])[0]
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            w, h = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = w * 4 + 1
    return [[tuple(raw[y * stride + 1 + x * 4:y * stride + 5 + x * 4]) for x in range(w)] for y in range(h)]


# Candidate src-over blends of straight 8-bit RGBA; each returns the new straight pixel.
def blend_webp(s, d):
    # libwebp's non-premultiplied blend: 8-bit fixed point, truncating; an opaque source is copied.
    sa, da = s[3], d[3]
    if sa == 0:
        return d
    if sa == 255:
        return s
    dfa = (da * (256 - sa)) >> 8
    a = sa + dfa
    scale = (1 << 24) // a
    return tuple(((s[k] * sa + d[k] * dfa) * scale) >> 24 for k in range(3)) + (a,)


def blend_exact(rounding):
    def f(s, d):
        sa, da = s[3] / 255, d[3] / 255
        if s[3] == 0:
            return d
        a = sa + da * (1 - sa)
        c = [(s[k] * sa + d[k] * da * (1 - sa)) / a for k in range(3)]
        return tuple(rounding(v) for v in c) + (rounding(a * 255),)
    return f


def mul255(a, b):
    p = a * b + 128
    return (p + (p >> 8)) >> 8


def blend_premul(s, d):
    # Premultiply with rounding, source-over with a 256 scale, unpremultiply as Skia does.
    if s[3] == 0:
        return d
    sp = [mul255(s[k], s[3]) for k in range(3)] + [s[3]]
    dp = [mul255(d[k], d[3]) for k in range(3)] + [d[3]]
    scale = 256 - s[3]
    r = [sp[k] + ((dp[k] * scale) >> 8) for k in range(4)]
    a = r[3]
    if a == 0:
        return (0, 0, 0, 0)
    us = (255 << 24) // a if a else 0
    return tuple(min(255, (r[k] * us + (1 << 23)) >> 24) for k in range(3)) + (a,)


def round_half_up(v):
    return int(v + 0.5)


def skip_clear(blend):
    return lambda s, d: s if d[3] == 0 else blend(s, d)


BLENDS = {"libwebp-fixed": blend_webp, "libwebp-fixed*": skip_clear(blend_webp), "exact-round": blend_exact(round_half_up), "exact-trunc": blend_exact(int),
          "premultiplied": blend_premul,
          "exact-round*": skip_clear(blend_exact(round_half_up))}


def to_rgba8(px, layout, extra):
    """A table pixel as the file stores it, read back as 8-bit straight RGBA."""
    if layout is None or layout[1] == 8 and layout[0] == 6:
        return tuple(px)
    ctype, depth = layout[0], layout[1]
    if depth == 16:
        return tuple(v >> 8 for v in px)  # the 16-bit case's table holds 16-bit samples
    trns = dict(extra).get(b"tRNS")
    if ctype == 0 and trns and px[0] == struct.unpack(">H", trns)[0]:
        return (px[0], px[0], px[0], 0)
    if ctype == 2 and trns and tuple(px[:3]) == struct.unpack(">HHH", trns):
        return tuple(px[:3]) + (0,)
    return tuple(px)


def compose(case, blend, to8=None):
    model = case["model"]
    apng = case["format"] != "WebP"
    w, h = case["width"], case["height"]
    canvas = [[(0, 0, 0, 0)] * w for _ in range(h)]
    frames = []
    # Chromium draws a WebP frame without blending when nothing before it can show through: the first frame, or
    # one after a frame that cleared the whole canvas (on an empty canvas the blend arithmetic loses a level).
    empty = True
    for n, f in enumerate(model["frames"] or []):
        img, x0, y0 = f["img"], f["x"], f["y"]
        if apng:
            dispose, over = f["dispose"], f["blend"] == gen.OVER
            if n == 0 and dispose == gen.PREVIOUS:
                dispose = gen.BACKGROUND
        else:
            dispose, over = (gen.BACKGROUND if f["dispose"] else gen.NONE), f["blend"]
        saved = [row[:] for row in canvas] if dispose == gen.PREVIOUS else None
        for j in range(img.h):
            for i in range(img.w):
                if x0 + i >= w or y0 + j >= h:
                    continue
                p = img.px[j][i]
                p = (to8 or to_rgba8)(p, model.get("layout"), model.get("extra", []))
                d = canvas[y0 + j][x0 + i]
                canvas[y0 + j][x0 + i] = blend(p, d) if over and not (empty and not apng) else p
        frames.append([row[:] for row in canvas])
        covers = x0 == 0 and y0 == 0 and img.w >= w and img.h >= h
        empty = dispose == gen.BACKGROUND and (empty or covers)
        if dispose == gen.BACKGROUND:
            for j in range(y0, min(h, y0 + img.h)):
                for i in range(x0, min(w, x0 + img.w)):
                    canvas[j][i] = (0, 0, 0, 0)
        elif dispose == gen.PREVIOUS:
            canvas = saved
    return frames


def dwebp_frames(path, tmp, options):
    """The file's frames as Debian's dwebp decodes them (webpmux pulls each frame out): (w, h, rows)."""
    frames = []
    n = 1
    while True:
        one = os.path.join(tmp, "one.webp")
        got = subprocess.run(["webpmux", "-get", "frame", str(n), path, "-o", one], capture_output=True)
        if got.returncode != 0:
            return frames
        pam = os.path.join(tmp, "one.pam")
        subprocess.run(["dwebp", "-quiet", *options, one, "-pam", "-o", pam], check=True)
        data = open(pam, "rb").read()
        head, _, body = data.partition(b"ENDHDR\n")
        fields = dict(line.split(b" ", 1) for line in head.split(b"\n")[1:] if b" " in line)
        w, h = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"])
        frames.append([[tuple(body[(y * w + x) * 4:(y * w + x) * 4 + 4]) for x in range(w)] for y in range(h)])
        n += 1


def with_decoded(case, decoded):
    """The case with each frame's table replaced by the decoded pixels."""
    frames = []
    for f, rows in zip(case["model"]["frames"], decoded):
        img = gen.Img(len(rows[0]), len(rows))
        img.px = rows
        frames.append(dict(f, img=img))
    return dict(case, model=dict(case["model"], frames=frames))


def differences(mine, theirs):
    n, worst = 0, 0
    for a_row, b_row in zip(mine, theirs):
        for a, b in zip(a_row, b_row):
            if a[3] == 0 and b[3] == 0:
                continue
            if a != b:
                n += 1
                worst = max(worst, max(abs(x - y) for x, y in zip(a, b)))
    return n, worst


def main():
    datadir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "tests", "data", "browser")
    with open(os.path.join(datadir, "cases.json")) as f:
        recorded = {c["file"]: c for c in json.load(f)["cases"]}
    with tempfile.TemporaryDirectory() as tmp:
        cases = gen.webp_cases(tmp) + gen.apng_cases()
    print(f"{'case':32} " + " ".join(f"{b:>16}" for b in BLENDS) + "   (pixels differing / largest difference)")
    for case in cases:
        rec = recorded[case["file"]]
        if case["lossy"] or case["malformed"] or not case.get("model", {}).get("frames"):
            continue
        theirs = [read_png(os.path.join(datadir, "expected", e)) for e in rec["expected"]]
        cells = []
        for name, blend in BLENDS.items():
            mine = compose(case, blend)
            if len(mine) != len(theirs):
                cells.append(f"{len(mine)} vs {len(theirs)} frames")
                continue
            n, worst = 0, 0
            for a, b in zip(mine, theirs):
                dn, dw = differences(a, b)
                n, worst = n + dn, max(worst, dw)
            cells.append(f"{n}/{worst}")
        print(f"{case['file']:32} " + " ".join(f"{c:>16}" for c in cells))
    # Lossy WebP: the frames as this machine's libwebp decodes them, composed with libwebp's blend.
    print("\nWebP frames decoded by dwebp " + subprocess.run(["dwebp", "-version"], capture_output=True,
                                                             text=True).stdout.strip() + ", libwebp blend:")
    with tempfile.TemporaryDirectory() as tmp:
        for case in cases:
            if case["format"] != "WebP" or case["malformed"] or not case.get("model"):
                continue
            rec = recorded[case["file"]]
            theirs = [read_png(os.path.join(datadir, "expected", e)) for e in rec["expected"]]
            cells = []
            for options in ([], ["-nofancy"]):
                decoded = dwebp_frames(os.path.join(datadir, case["file"]), tmp, options)
                mine = compose(with_decoded(case, decoded), blend_webp, to8=lambda p, *_: p)
                n, worst = 0, 0
                for a, b in zip(mine, theirs):
                    dn, dw = differences(a, b)
                    n, worst = n + dn, max(worst, dw)
                cells.append(f"{' '.join(options) or 'default'}: {n}/{worst}")
            print(f"{case['file']:32} " + "   ".join(cells))


if __name__ == "__main__":
    main()
