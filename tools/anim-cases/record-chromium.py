#!/usr/bin/python3
"""Records Chromium's composed frames of the cases: record-chromium.py CASEDIR OUTDIR

CASEDIR holds the files and cases-src.json written by gen-cases.py. Serves record.html and the cases on a local port
(ImageDecoder needs a secure context: localhost is one), runs headless Chromium on it, takes the posted frames and
writes OUTDIR/<case file>, OUTDIR/expected/<case>-<NNN>.png (8-bit straight RGBA) and OUTDIR/cases.json.
"""

import base64
import http.server
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, w, h, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + rgba[y * w * 4:(y + 1) * w * 4] for y in range(h))
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: record-chromium.py CASEDIR OUTDIR")
    casedir, outdir = map(os.path.abspath, sys.argv[1:])
    browser = os.environ.get("CHROMIUM", shutil.which("chromium") or shutil.which("chromium-browser") or "")
    if not browser:
        sys.exit("record-chromium: chromium not found (apt-get install chromium), or set CHROMIUM")
    posted = {}
    done = threading.Event()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def translate_path(self, path):
            path = path.split("?")[0]
            if path.startswith("/cases/"):
                return os.path.join(casedir, os.path.basename(path))
            return os.path.join(HERE, os.path.basename(path))

        def do_POST(self):
            body = self.rfile.read(int(self.headers["Content-Length"]))
            posted.update(json.loads(body))
            self.send_response(204)
            self.end_headers()
            done.set()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/record.html"
    version = subprocess.run([browser, "--version"], capture_output=True, text=True).stdout.strip()
    profile = tempfile.mkdtemp(prefix="anim-cases-profile.")
    try:
        proc = subprocess.Popen([browser, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                 f"--user-data-dir={profile}", "--remote-debugging-port=0", url],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            if not done.wait(120):
                sys.exit("record-chromium: no answer from the page within 120 s")
        finally:
            proc.terminate()
            proc.wait()
    finally:
        # Chromium's helper processes may still be writing the profile for a moment after the browser exits.
        time.sleep(1)
        shutil.rmtree(profile, ignore_errors=True)
    server.shutdown()
    if "fatal" in posted:
        sys.exit("record-chromium: the page failed: " + posted["fatal"])

    with open(os.path.join(casedir, "cases-src.json")) as f:
        sources = {c["file"]: c for c in json.load(f)}
    os.makedirs(os.path.join(outdir, "expected"), exist_ok=True)
    for old in os.listdir(os.path.join(outdir, "expected")):
        if old.endswith(".png"):
            os.remove(os.path.join(outdir, "expected", old))
    listing = []
    notes = set()
    for r in posted["results"]:
        src = sources[r["file"]]
        shutil.copyfile(os.path.join(casedir, r["file"]), os.path.join(outdir, r["file"]))
        stem = os.path.splitext(r["file"])[0]
        entry = {"file": r["file"], "format": src["format"], "what": src["what"], "lossy": src["lossy"]}
        frames = [f for f in r["frames"] if "rgba" in f]
        entry["width"], entry["height"] = src["width"], src["height"]
        for f in frames:
            if (f["width"], f["height"]) != (src["width"], src["height"]):
                sys.exit(f"record-chromium: {r['file']} frame {f['index']} is {f['width']}x{f['height']} in Chromium")
        entry["frames"] = len(frames)
        # The file's own loop field (0 = forever) and Chromium's repetitionCount ("Infinity" for forever).
        entry["loop"] = src["fileLoop"]
        entry["repetitionCount"] = r.get("repetitionCount")
        # Chromium gives a still image no duration (null).
        entry["durationsMs"] = [None if f.get("durationUs") is None else round(f["durationUs"] / 1000, 3)
                                for f in frames]
        entry["durationsMs"] = [int(d) if d is not None and d == int(d) else d for d in entry["durationsMs"]]
        entry["fileDurationsMs"] = src["fileDurationsMs"]
        entry["expected"] = []
        for f in frames:
            name = f"{stem}-{f['index']:03d}.png"
            write_png(os.path.join(outdir, "expected", name), f["width"], f["height"], base64.b64decode(f["rgba"]))
            entry["expected"].append(name)
            notes.add(f["how"])
        # Pixels that differ when the same file is decoded with ImageDecoder's default options (premultiplied,
        # colour-converted), over all frames: 0 means the options do not matter for this case.
        other = {f["index"]: f for f in r.get("defaultOptions", {}).get("frames", []) if "rgba" in f}
        differ = 0
        for f in frames:
            mine = base64.b64decode(f["rgba"])
            theirs = base64.b64decode(other[f["index"]]["rgba"]) if f["index"] in other else b""
            differ += sum(mine[k:k + 4] != theirs[k:k + 4] for k in range(0, len(mine), 4))
        entry["pixelsDifferingWithDefaultOptions"] = differ
        if src["malformed"]:
            entry["malformed"] = True
            chromium = {"frameCount": r.get("frameCount"), "framesDecoded": len(frames)}
            for key in ("error", "completedError", "frameCountAtReady"):
                if key in r:
                    chromium[key] = r[key]
            errors = [{"index": f["index"], "error": f["error"]} for f in r["frames"] if "error" in f]
            if errors:
                chromium["frameErrors"] = errors
            entry["chromium"] = chromium
        elif "error" in r or any("error" in f for f in r["frames"]):
            print(f"record-chromium: {r['file']} failed in Chromium: {r}", file=sys.stderr)
        listing.append(entry)
    doc = {"recordedWith": version, "userAgent": posted["userAgent"], "pixelsReadBy": sorted(notes),
           "decoderOptions": {"premultiplyAlpha": "none", "colorSpaceConversion": "none",
                              "completeFramesOnly": True},
           "cases": listing}
    with open(os.path.join(outdir, "cases.json"), "w") as f:
        json.dump(doc, f, indent=1)
        f.write("\n")
    print(f"record-chromium: {len(listing)} cases from {version}", file=sys.stderr)


if __name__ == "__main__":
    main()
