#!/usr/bin/python3
"""Writes the AVIF cases: gen-avif-cases.py OUTDIR

Frames are pixel tables of this script, written as PNG and encoded by Debian's avifenc (libavif-bin) and by ffmpeg's
AVIF muxer with libaom, so both writers' boxes are covered: stills and sequences, 4:2:0, 4:2:2, 4:4:4 and 4:0:0,
8, 10 and 12-bit, full and limited range, BT.601 and BT.709 matrices, alpha (premultiplied too), odd sizes, edit
lists that repeat. The files are lossy; dav1d decodes them the same everywhere, so Chromium's frames are exact
answers. Also writes OUTDIR/cases-src.json for record-chromium.py.
"""

import json
import os
import runpy
import struct
import subprocess
import sys
import tempfile
import types

HERE = os.path.dirname(os.path.abspath(__file__))
gen = types.SimpleNamespace(**runpy.run_path(os.path.join(HERE, "gen-cases.py")))


def picture(w, h, seed, alpha=None):
    """Smooth colour ramps with a few hard edges (chroma subsampling shows there); alpha: None, or a ramp's floor."""
    def px(i, j):
        r = (i * 255 // max(w - 1, 1) + seed * 40) % 256
        g = (j * 255 // max(h - 1, 1) + seed * 90) % 256
        b = 230 if (i // 3 + j // 3 + seed) % 2 else 30
        a = 255 if alpha is None else max(alpha, ((i + j) * 255 // max(w + h - 2, 1) + seed * 50) % 256)
        return (r, g, b, a)
    return gen.Img(w, h).fn(px)


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def avifenc(tmp, name, frames, options, durations=None, timescale=1000):
    """A still (one frame) or a sequence of frames by avifenc; durations in timescale units."""
    args = ["avifenc", "--jobs", "1", "--speed", "8", "--min", "8", "--max", "24", *options]
    if len(frames) > 1:
        args += ["--timescale", str(timescale)]
    for k, img in enumerate(frames):
        path = os.path.join(tmp, f"{name}-{k}.png")
        gen.write_png8(path, img)
        if durations:
            args += ["--duration", str(durations[k])]
        args.append(path)
    out = os.path.join(tmp, name + ".avif")
    run(args + [out])
    return out


def ffmpeg(tmp, name, frames, pix_fmt, fps, loop, extra=()):
    """A sequence by ffmpeg's AVIF muxer (libaom), from an APNG of the frames at a constant rate."""
    src = os.path.join(tmp, name + ".apng")
    fs = [gen.fc(img, delay=(1, fps)) for img in frames]
    with open(src, "wb") as f:
        f.write(gen.png(frames[0].w, frames[0].h, gen.RGBA8, fs, plays=0))
    out = os.path.join(tmp, name + ".avif")
    run(["ffmpeg", "-v", "error", "-y", "-i", src, "-c:v", "libaom-av1", "-cpu-used", "8", "-crf", "20",
         "-pix_fmt", pix_fmt, *extra, "-loop", str(loop), "-f", "avif", out])
    return out


def boxes(b, pos, end):
    """(type, start, header size, end) of the ISO BMFF boxes in b[pos:end]."""
    while pos + 8 <= end:
        size, kind = struct.unpack(">I4s", b[pos:pos + 8])
        header = 8
        if size == 1:
            size, header = struct.unpack(">Q", b[pos + 8:pos + 16])[0], 16
        yield kind, pos, header, pos + (size or end - pos)
        pos += size or end - pos


def with_edit_list(data, repeat, plays):
    """The sequence with an edit list (elst) in its colour track, as libavif 1.x writes one: the track repeats
    `plays` times (None: forever) or, without `repeat`, plays once. The old moov becomes a free box and the new one
    goes at the end, so that no sample moves."""
    b = bytearray(data)
    kind, start, header, end = next(x for x in boxes(b, 0, len(b)) if x[0] == b"moov")
    moov = bytearray(b[start:end])
    b[start + 4:start + 8] = b"free"
    mvhd = next(x for x in boxes(moov, header, len(moov)) if x[0] == b"mvhd")
    trak = next(x for x in boxes(moov, header, len(moov)) if x[0] == b"trak")
    tkhd = next(x for x in boxes(moov, trak[1] + trak[2], trak[3]) if x[0] == b"tkhd")
    assert moov[mvhd[1] + 8] == 1 and moov[tkhd[1] + 8] == 1, "version 1 headers expected (avifenc)"
    segment = struct.unpack(">Q", moov[mvhd[1] + 8 + 24:mvhd[1] + 8 + 32])[0]
    total = 0xFFFFFFFFFFFFFFFF if plays is None else segment * (plays if repeat else 1)
    moov[tkhd[1] + 8 + 28:tkhd[1] + 8 + 36] = struct.pack(">Q", total)
    moov[mvhd[1] + 8 + 24:mvhd[1] + 8 + 32] = struct.pack(">Q", total)
    elst = struct.pack(">I4sBBHI", 8 + 4 + 4 + 12, b"elst", 0, 0, 1 if repeat else 0, 1) + struct.pack(
        ">IiHH", segment, 0, 1, 0)
    edts = struct.pack(">I4s", 8 + len(elst), b"edts") + elst
    moov[tkhd[3]:tkhd[3]] = edts
    moov[trak[1]:trak[1] + 4] = struct.pack(">I", trak[3] - trak[1] + len(edts))
    moov[0:4] = struct.pack(">I", len(moov))
    return bytes(b + moov)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gen-avif-cases.py OUTDIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    cases = []

    def add(name, what, path, w, h, loop, durations):
        with open(path, "rb") as f:
            data = f.read()
        with open(os.path.join(out, name + ".avif"), "wb") as f:
            f.write(data)
        cases.append({"file": name + ".avif", "format": "AVIF", "what": what, "lossy": True, "width": w,
                      "height": h, "fileLoop": loop, "fileDurationsMs": durations, "malformed": False})

    with tempfile.TemporaryDirectory() as tmp:
        w, h = 17, 11
        one = [picture(w, h, 0)]
        add("avif-still-420-8-limited", "still, 4:2:0 8-bit, limited range, BT.601, odd size",
            avifenc(tmp, "a", one, ["-y", "420", "-d", "8", "-r", "limited", "--cicp", "1/13/6"]), w, h, None, None)
        add("avif-still-444-10-full", "still, 4:4:4 10-bit, full range, BT.709",
            avifenc(tmp, "b", one, ["-y", "444", "-d", "10", "-r", "full", "--cicp", "1/13/1"]), w, h, None, None)
        add("avif-still-422-10-limited", "still, 4:2:2 10-bit, limited range, BT.709",
            avifenc(tmp, "c", one, ["-y", "422", "-d", "10", "-r", "limited", "--cicp", "1/13/1"]), w, h, None, None)
        add("avif-still-420-12-full", "still, 4:2:0 12-bit, full range, BT.601",
            avifenc(tmp, "c2", one, ["-y", "420", "-d", "12", "-r", "full", "--cicp", "1/13/6"]), w, h, None, None)
        add("avif-still-400-8-full", "still, monochrome 8-bit, full range",
            avifenc(tmp, "d", one, ["-y", "400", "-d", "8", "-r", "full"]), w, h, None, None)
        alpha = [picture(9, 7, 1, alpha=0)]
        add("avif-still-alpha-420-8", "still with alpha, 4:2:0 8-bit, full range, BT.601",
            avifenc(tmp, "e", alpha, ["-y", "420", "-d", "8", "-r", "full", "--cicp", "1/13/6"]), 9, 7, None, None)
        add("avif-still-premultiplied-444-8", "still with premultiplied alpha, 4:4:4 8-bit",
            avifenc(tmp, "f", alpha, ["-y", "444", "-d", "8", "-r", "full", "-p"]), 9, 7, None, None)
        add("avif-still-identity-444-8", "still, 4:4:4 8-bit with the identity matrix (GBR)",
            avifenc(tmp, "g", one, ["-y", "444", "-d", "8", "-r", "full", "--cicp", "1/13/0"]), w, h, None, None)

        seq = [picture(13, 9, k, alpha=(None if k % 2 else 64)) for k in range(3)]
        add("avis-avifenc-420-8-alpha", "sequence by avifenc, 4:2:0 8-bit limited, alpha, durations 40/70/1000 ms",
            avifenc(tmp, "s1", seq, ["-y", "420", "-d", "8", "-r", "limited"], [40, 70, 1000]), 13, 9, 0,
            [40, 70, 1000])
        add("avis-avifenc-444-10-601-alpha", "sequence by avifenc, 4:4:4 10-bit full range BT.601, alpha, 1/30 s",
            avifenc(tmp, "s2", seq, ["-y", "444", "-d", "10", "-r", "full", "--cicp", "1/13/6"], [1, 2, 3], 30),
            13, 9, 0, [33, 67, 100])
        add("avis-avifenc-444-10-premultiplied", "sequence by avifenc, 4:4:4 10-bit full range, premultiplied alpha",
            avifenc(tmp, "s3", seq, ["-y", "444", "-d", "10", "-r", "full", "-p"], [50, 50, 50]), 13, 9, 0, [50] * 3)
        opaque = [picture(15, 10, k) for k in range(4)]
        # Debian's ffmpeg 5.1 writes no edit list whatever -loop says: these play forever.
        add("avis-ffmpeg-420-8", "sequence by ffmpeg, 4:2:0 8-bit limited range, 10 fps",
            ffmpeg(tmp, "m1", opaque, "yuv420p", 10, 2), 15, 10, 0, [100] * 4)
        add("avis-ffmpeg-444-10", "sequence by ffmpeg, 4:4:4 10-bit limited range, 25 fps",
            ffmpeg(tmp, "m2", opaque, "yuv444p10le", 25, 0), 15, 10, 0, [40] * 4)
        # Enough frames, all but the first predicted from the ones before, for walks in any order.
        long = [picture(12, 8, k) for k in range(16)]
        add("avis-ffmpeg-420-8-16-frames", "sequence by ffmpeg, 16 inter-predicted frames after one keyframe",
            ffmpeg(tmp, "m4", long, "yuv420p", 25, 0), 12, 8, 0, [40] * 16)
        add("avis-ffmpeg-420-10-full", "sequence by ffmpeg, 4:2:0 10-bit full range, 20 fps",
            ffmpeg(tmp, "m3", opaque, "yuv420p10le", 20, 1, ["-color_range", "pc"]), 15, 10, 0, [50] * 4)
        # Edit lists as libavif 1.x writes them (the encoders here write none): plays 3 times, forever, once.
        with open(os.path.join(out, "avis-avifenc-420-8-alpha.avif"), "rb") as f:
            base = f.read()
        for name, what, repeat, plays, loop in [("avis-elst-plays3", "repeats: plays 3 times", True, 3, 3),
                                                ("avis-elst-forever", "repeats forever", True, None, 0),
                                                ("avis-elst-once", "does not repeat: plays once", False, 1, 1)]:
            path = os.path.join(tmp, name + ".avif")
            with open(path, "wb") as f:
                f.write(with_edit_list(base, repeat, plays))
            add(name, "the avifenc sequence with an edit list that " + what, path, 13, 9, loop, [40, 70, 1000])
    with open(os.path.join(out, "cases-src.json"), "w") as f:
        json.dump(cases, f, indent=1)
        f.write("\n")
    print(f"gen-avif-cases: {len(cases)} files in {out}", file=sys.stderr)


if __name__ == "__main__":
    main()
