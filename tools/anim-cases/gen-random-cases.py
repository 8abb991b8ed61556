#!/usr/bin/python3
"""Random animated WebP and APNG cases for the browser oracle: gen-random-cases.py CASEDIR

Eight files of 30 frames each (four APNG, the last 16-bit; four WebP, the last with lossy frames among lossless
ones) with random sizes, offsets, disposals, blends and pixels whose alpha is drawn from the values where
rounding differs (0, 1, 2, 64, 127 to 129, 200, 254, 255). Seeded: a rerun writes the same files. Record them with
record-chromium.py CASEDIR OUTDIR (tests/data/browser-random). Needs cwebp.
"""
import json, os, random, struct, subprocess, sys, zlib, tempfile
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
def chunk(t, d):
    c = t + d
    return struct.pack('>I', len(d)) + c + struct.pack('>I', zlib.crc32(c) & 0xffffffff)
def png_rgba(w, h, px, depth=8):
    raw = b''
    for y in range(h):
        row = px[y*w*4:(y+1)*w*4]
        raw += b'\0' + (row if depth == 8 else bytes(b for v in row for b in (v, (v*37+11)&255)))
    return raw
ALPHAS = [0, 1, 2, 64, 127, 128, 129, 200, 254, 255, 255, 255]
def rand_px(r, w, h):
    return bytes(v for _ in range(w*h) for v in (r.randrange(256), r.randrange(256), r.randrange(256), r.choice(ALPHAS)))
cases = []
for k in range(4):
    r = random.Random(100 + k)
    W, H = r.randrange(8, 40), r.randrange(6, 30)
    n = 30
    depth = 16 if k == 3 else 8
    d = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, depth, 6, 0, 0, 0)) + chunk(b'acTL', struct.pack('>II', n, 0))
    seq = 0
    for i in range(n):
        if i == 0:
            w, h, x, y = W, H, 0, 0
        else:
            w, h = r.randrange(1, W+1), r.randrange(1, H+1)
            x, y = r.randrange(0, W-w+1), r.randrange(0, H-h+1)
        d += chunk(b'fcTL', struct.pack('>IIIIIHHBB', seq, w, h, x, y, 1, 10, r.randrange(3), r.randrange(2))); seq += 1
        data = zlib.compress(png_rgba(w, h, rand_px(r, w, h), depth))
        if i == 0:
            d += chunk(b'IDAT', data)
        else:
            d += chunk(b'fdAT', struct.pack('>I', seq) + data); seq += 1
    d += chunk(b'IEND', b'')
    name = f'stress-apng-{k}.png'
    open(os.path.join(out, name), 'wb').write(d)
    cases.append({'file': name, 'format': 'APNG', 'what': 'random', 'lossy': False, 'width': W, 'height': H,
                  'fileLoop': 0, 'fileDurationsMs': [100]*n, 'malformed': False})
tmp = tempfile.mkdtemp()
for k in range(4):
    r = random.Random(200 + k)
    W, H = r.randrange(8, 40), r.randrange(6, 30)
    n = 30
    def riff(tag, data):
        return tag + struct.pack('<I', len(data)) + data + (b'\0' if len(data) % 2 else b'')
    body = riff(b'VP8X', bytes([0x12, 0, 0, 0]) + (W-1).to_bytes(3, 'little') + (H-1).to_bytes(3, 'little'))
    body += riff(b'ANIM', b'\xff\xff\xff\xff' + (0).to_bytes(2, 'little'))
    for i in range(n):
        w, h = r.randrange(1, W+1), r.randrange(1, H+1)
        x, y = r.randrange(0, (W-w)//2+1)*2, r.randrange(0, (H-h)//2+1)*2
        if r.random() < 0.2:
            w, h, x, y = W, H, 0, 0
        px = rand_px(r, w, h)
        p = os.path.join(tmp, 'f.png'); q = os.path.join(tmp, 'f.webp')
        open(p, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(png_rgba(w, h, px))) + chunk(b'IEND', b''))
        lossy = k == 3 and r.random() < 0.5
        subprocess.run(['cwebp', '-quiet'] + (['-q', '70'] if lossy else ['-lossless', '-exact']) + [p, '-o', q], check=True)
        fw = open(q, 'rb').read()
        at = 12
        if fw[12:16] == b'VP8X':
            at += 18
        frame = fw[at:]
        flags = (0 if r.random() < 0.6 else 2) | (1 if r.random() < 0.4 else 0)
        anmf = (x//2).to_bytes(3, 'little') + (y//2).to_bytes(3, 'little') + (w-1).to_bytes(3, 'little') + (h-1).to_bytes(3, 'little') + (100).to_bytes(3, 'little') + bytes([flags]) + frame
        body += riff(b'ANMF', anmf)
    d = b'RIFF' + struct.pack('<I', len(body) + 4) + b'WEBP' + body
    name = f'stress-webp-{k}.webp'
    open(os.path.join(out, name), 'wb').write(d)
    cases.append({'file': name, 'format': 'WebP', 'what': 'random', 'lossy': k == 3, 'width': W, 'height': H,
                  'fileLoop': 0, 'fileDurationsMs': [100]*n, 'malformed': False})
json.dump(cases, open(os.path.join(out, 'cases-src.json'), 'w'))
print(f'gen-random-cases: {len(cases)} files in {out}', file=sys.stderr)
