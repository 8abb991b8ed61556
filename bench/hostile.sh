#!/usr/bin/env bash
# Peak memory and time of framecleave-cli on hostile GIFs made here byte by byte:
#   huge.gif       a 65535x65535 screen with one 1x1 frame (must be refused, in a few MiB)
#   bomb-N.gif     N one-pixel frames on a 16000x16000 screen: ~15 bytes a frame, 1 GiB a composed frame
#   tall.gif       100,000 one-pixel frames on an 8x8 screen
#   bench/hostile.sh [build-dir] [bomb frames to split, default 8]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
split_frames=${2:-8}
cli="$build/src/framecleave-cli"
[ -x "$cli" ] || { echo "hostile.sh: build framecleave-cli first ($cli)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Writes a GIF of a 2-colour global palette and `frames` 1x1 images of colour 1 (LZW: clear, 1, end at 3 bits)
# on a width x height screen, image i at (i*37 % width, i*91 % height) or, with "raster", in raster order.
gif() { # width height frames [raster]
    LC_ALL=C awk -v w="$1" -v h="$2" -v n="$3" -v raster="${4:-}" '
        function le16(v) { printf "%c%c", v % 256, int(v / 256) }
        BEGIN {
            printf "GIF89a"; le16(w); le16(h); printf "%c%c%c", 128, 0, 0
            printf "%c%c%c%c%c%c", 0, 0, 0, 255, 255, 255
            for (i = 0; i < n; i++) {
                x = raster ? i % w : (i * 37) % w
                y = raster ? int(i / w) % h : (i * 91) % h
                printf ","; le16(x); le16(y); le16(1); le16(1)
                printf "%c%c%c%c%c%c", 0, 2, 2, 76, 1, 0
            }
            printf ";"
        }'
}
measure() { # label, command...
    local label=$1
    shift
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/stdout" 2>"$work/err" && status=0 || status=$?
    read -r seconds kib < <(tail -n 1 "$work/time")
    printf '%-46s exit %d  %7.2f s  peak %8.1f MiB   %s\n' "$label" "$status" "$seconds" "$(awk "BEGIN { print $kib / 1024 }")" \
        "$(head -c 110 "$work/err" | tr '\n' ' ')"
}

gif 65535 65535 1 >"$work/huge.gif"
gif 16000 16000 "$split_frames" >"$work/bomb-$split_frames.gif"
gif 16000 16000 20000 >"$work/bomb-20000.gif"
gif 8 8 100000 raster >"$work/tall.gif"
ls -l "$work"/*.gif | awk '{printf "  %-16s %9d bytes\n", $NF, $5}' | sed "s|$work/||"

measure "info huge.gif (65535x65535)" "$cli" info "$work/huge.gif"
measure "split huge.gif" "$cli" split -q -o "$work/out" "$work/huge.gif"
measure "info bomb-20000.gif (20000 x 1 GiB composed)" "$cli" info "$work/bomb-20000.gif"
measure "split bomb-$split_frames.gif, -j 1" "$cli" split -q -j 1 -o "$work/out" "$work/bomb-$split_frames.gif"
measure "split bomb-$split_frames.gif, -j 2" "$cli" split -q -j 2 -o "$work/out" "$work/bomb-$split_frames.gif"
du -sh "$work/out/Split-bomb-$split_frames.gif" | sed 's/^/  PNG output of the bomb: /'
measure "split tall.gif (100,000 frames)" "$cli" split -q -o "$work/out" "$work/tall.gif"
ls "$work/out/Split-tall.gif" | wc -l | sed 's/^/  files written from tall.gif: /'
