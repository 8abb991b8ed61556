#!/usr/bin/python3
"""Writes the JPEG XL cases: lossless copies (cjxl -d 0, Debian's libjxl-tools 0.7) of GIF and APNG cases, each of
which must split into exactly the frames of its source. gen-jxl-cases.py [OUTDIR] (default tests/data/jxl)

Sources are named "data:<path under tests/data>" or "shared:<path under ../shared/testdata>". Only sources that
cjxl 0.7 copies faithfully are listed: its APNG import loses the canvas outside a partial frame that replaces its
area, and the dispose ops "background" and "previous"; and a frame without delay (GIF) becomes a JPEG XL frame of
no duration, which JPEG XL composes into the next one. Writes OUTDIR/cases.json.
"""

import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SHARED = os.path.join(os.path.dirname(ROOT), "shared", "testdata")
PYGIF = "shared:gif-conformance/pygif/test-suite/"
PETERDN = "shared:gif-conformance/peterdn-gif-test-suite/gifs/"

CASES = [
    ("apng-blend-over", "data:browser/apng-blend-over.png", False),
    ("apng-dispose-none-container", "data:browser/apng-dispose-none.png", True),
    ("apng-grey-alpha", "data:browser/apng-grey-alpha.png", False),
    ("apng-previous-first", "data:browser/apng-previous-first.png", False),
    ("png-still", "data:browser/png-still.png", False),
    ("png-16bit-still", "data:jxl/png-16bit-still.png", False),
    ("gif-animation-speed", PYGIF + "animation-speed.gif", False),
    ("gif-dispose-keep", PYGIF + "dispose-keep.gif", False),
    ("gif-transparent-norestore", PETERDN + "animated_transparent_frame_norestore_loop.gif", False),
    ("gif-transparent-restoreprev", PETERDN + "animated_transparent_restoreprev_loop.gif", False),
    ("gif-noloop", PETERDN + "animated_noloop.gif", True),
    ("gif-variable-delay", PETERDN + "animated_loop_variable_delay.gif", False),
    ("gif-muybridge", "shared:gif-conformance/wuffs/test/data/muybridge.gif", False),
]


def resolve(source, out):
    kind, path = source.split(":", 1)
    return os.path.join(os.path.join(ROOT, "tests", "data") if kind == "data" else SHARED, path)


def png16(path):
    """A 16-bit RGB still whose low bytes would round the high ones either way: 16-bit samples are shown by their
    high byte. Opaque: cjxl 0.7 keeps a 16-bit alpha channel as 8 bits."""
    w, h = 7, 5
    raw = b""
    for y in range(h):
        raw += b"\0" + b"".join(struct.pack(">HHH", (x * 37 + y * 11) * 257 % 65536 ^ 0x80,
                                            (x * 5 + y * 50) * 300 % 65536, (x * y * 999) % 65536) for x in range(w))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 16, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tests", "data", "jxl")
    os.makedirs(out, exist_ok=True)
    png16(os.path.join(out, "png-16bit-still.png"))
    listing = []
    for name, source, container in CASES:
        src = resolve(source, out)
        if not os.path.exists(src):
            sys.exit(f"gen-jxl-cases: {src} is missing")
        subprocess.run(["cjxl", "-d", "0", "--container=1" if container else "--container=0", src,
                        os.path.join(out, name + ".jxl")], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        with open(os.path.join(out, name + ".jxl"), "rb") as f:
            # cjxl may choose the container even when asked not to (it does for a 16-bit PNG).
            container = f.read(2) != b"\xff\x0a"
        listing.append({"file": name + ".jxl", "source": source, "container": container})
    with open(os.path.join(out, "cases.json"), "w") as f:
        json.dump({"madeWith": subprocess.run(["cjxl", "--version"], capture_output=True, text=True).stdout.strip()
                   .splitlines()[0], "cases": listing}, f, indent=1)
        f.write("\n")
    print(f"gen-jxl-cases: {len(listing)} files in {out}", file=sys.stderr)


if __name__ == "__main__":
    main()
