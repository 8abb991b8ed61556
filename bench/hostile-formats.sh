#!/usr/bin/env bash
# Peak memory and time of framecleave-cli on hostile GIF, WebP and APNG files made here (bench/make-hostile.py),
# under the default limits (1 GiB of memory, 2^34 composed pixels):
#   canvas     one frame on a declared 16000x16000 (GIF) or 16384x16384 canvas: refused, in a few MiB
#   65536      a 65536x65536 WebP canvas: refused for its size
#   composed   1025 one-pixel frames on 4096x4096: 2^34 pixels and more to compose, refused
#   noise      2 frames of 4000x4000 random pixels (APNG, 122 MiB): the largest kind of file admitted, split
#   not-image  a 2 GiB file (sparse) that is no image; a pipe of a GIF header and 1.5 GiB of zeros
#   N frames   25k, 50k, 100k and 200k one-pixel frames on 8x8, info (3 runs) and split: time linear in frames,
#              with the 200k:100k ratio of the best info CPU times (user + system, less swayed than wall time by
#              a busy machine; 2.0 is linear, WebP's demuxer lookups made it 4)
#   stop       SIGINT 0.5 s into `info` of a 2M-frame file: seconds from the signal to the exit, and its status
#
#   bench/hostile-formats.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
cli="$build/src/framecleave-cli"
make="$root/bench/make-hostile.py"
[ -x "$cli" ] || { echo "hostile-formats.sh: build framecleave-cli first ($cli)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

measure() { # label, command...
    local label=$1
    shift
    /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$@" >"$work/stdout" 2>"$work/err" && status=0 || status=$?
    read -r seconds kib user system < <(tail -n 1 "$work/time")
    last_cpu=$(awk "BEGIN { print $user + $system }")
    printf '%-44s exit %d  %7.2f s (cpu %6.2f s)  peak %7.1f MiB  %s\n' "$label" "$status" "$seconds" "$last_cpu" \
        "$(awk "BEGIN { print $kib / 1024 }")" "$(grep -v '^  ' "$work/err" | head -c 150 | sed "s|$work/||g" | tr '\n' ' ')"
}

echo "== bombs (default limits)"
for f in gif webp apng; do
    side=16384
    [ $f = gif ] && side=16000
    python3 "$make" $f $side $side 1 "$work/canvas.$f"
    python3 "$make" $f 4096 4096 1025 "$work/composed.$f"
    measure "info canvas.$f (${side}x$side)" "$cli" info "$work/canvas.$f"
    measure "split canvas.$f" "$cli" split -q -o "$work/out" "$work/canvas.$f"
    measure "info canvas.$f --limit memory=64GiB" "$cli" info --limit memory=64GiB "$work/canvas.$f"
    measure "info composed.$f (1025 x 4096x4096)" "$cli" info "$work/composed.$f"
    measure "split composed.$f" "$cli" split -q -o "$work/out" "$work/composed.$f"
done
python3 "$make" webp 65536 65536 1 "$work/65536.webp"
measure "info 65536.webp" "$cli" info "$work/65536.webp"

echo "== the largest kind admitted: 2 frames of 4000x4000 noise"
python3 - "$work/noise.apng" <<'EOF'
import os, struct, sys, zlib
w = h = 4000
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)))
    f.write(chunk(b"acTL", struct.pack(">II", 2, 0)))
    seq = 0
    for i in range(2):
        data = zlib.compress(b"".join(b"\0" + os.urandom(w * 4) for _ in range(h)), 0)
        f.write(chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, w, h, 0, 0, 1, 10, 0, 0)))
        seq += 1
        if i == 0:
            f.write(chunk(b"IDAT", data))
        else:
            f.write(chunk(b"fdAT", struct.pack(">I", seq) + data))
            seq += 1
    f.write(chunk(b"IEND", b""))
EOF
for j in 1 2 4; do
    rm -rf "$work/out"
    measure "split noise.apng -j $j" "$cli" split -q -j $j -o "$work/out" "$work/noise.apng"
done
rm -rf "$work/out"

echo "== no image"
truncate -s 2G "$work/zeros"
measure "info 2 GiB of zeros" "$cli" info "$work/zeros"
{ printf 'GIF89a'; head -c 1536M /dev/zero; } >"$work/gif-then-zeros" 2>/dev/null || true
measure "info a pipe of GIF89a + 1.5 GiB of zeros" bash -c "cat '$work/gif-then-zeros' | '$cli' info /dev/stdin"
rm -f "$work/zeros" "$work/gif-then-zeros"

echo "== frames"
declare -A info_seconds
for n in 25000 50000 100000 200000; do
    for f in gif webp apng; do
        python3 "$make" $f 8 8 $n "$work/n.$f"
        # The best of three CPU times: the ratio below is of the work, not of the machine's other load.
        best=
        for rep in 1 2 3; do
            measure "info $n frames ($f)" "$cli" info "$work/n.$f"
            best=$(awk "BEGIN { b = \"$best\"; print (b == \"\" || $last_cpu < b) ? $last_cpu : b }")
        done
        info_seconds[$f.$n]=$best
        rm -rf "$work/out"
        measure "split $n frames ($f)" "$cli" split -q -o "$work/out" "$work/n.$f"
        rm -rf "$work/out"
    done
done
for f in gif webp apng; do
    printf 'info 200k:100k cpu time ratio (%s): %s\n' $f "$(awk "BEGIN { printf \"%.2f\", ${info_seconds[$f.200000]} / ${info_seconds[$f.100000]} }")"
done

echo "== stop while loading (SIGINT 0.5 s into info of 2,000,000 frames)"
for f in gif webp apng; do
    python3 "$make" $f 8 8 2000000 "$work/stop.$f"
    "$cli" info "$work/stop.$f" >/dev/null 2>"$work/err" &
    pid=$!
    sleep 0.5
    start=$(date +%s.%N)
    kill -INT $pid 2>/dev/null || true
    wait $pid && status=0 || status=$?
    end=$(date +%s.%N)
    printf '%-44s exit %d  %5.2f s from the signal  %s\n' "stop $f" $status "$(awk "BEGIN { print $end - $start }")" \
        "$(head -c 100 "$work/err" | sed "s|$work/||g" | tr '\n' ' ')"
    rm -f "$work/stop.$f"
done
