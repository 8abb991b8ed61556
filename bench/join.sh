#!/bin/sh
# join against its peers on the benchmark corpus: time, bytes and peak memory of putting a file's split frames back
# into one animation.
#
#   bench/join.sh [-r REPS] [-c CORPUS] [-x CLI] [FILE...]
#
# For each FILE (default: the GIFs of CORPUS, bench/corpus, made by make-corpus.sh when missing) the frames are split
# once with --manifest, then joined REPS times (default 3, medians of wall time; peak memory the largest) by:
#   webp: framecleave-cli join -o a.webp   against img2webp -lossless (a delay before each frame, 0 given as 1)
#   gif:  framecleave-cli join -o a.gif    against ImageMagick's convert -delay ... -loop 0 (a delay before each frame)
#   apng: framecleave-cli join -o a.png    against ffmpeg -f apng -pix_fmt rgba (one rate: the first frame's delay)
# Measured with /usr/bin/time -f '%e %M'. Needs img2webp (webp), convert (imagemagick), ffmpeg and python3.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
reps=3 corpus=$here/corpus cli=${FC_CLI:-}
while [ $# -gt 0 ]; do
    case $1 in
    -r) reps=$2; shift 2 ;;
    -c) corpus=$2; shift 2 ;;
    -x) cli=$2; shift 2 ;;
    -h | --help) sed -n '2,13p' "$0"; exit 0 ;;
    --) shift; break ;;
    -*) echo "join.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
[ -n "$cli" ] || cli=$(ls -t "$root"/build*/src/framecleave-cli 2>/dev/null | head -n 1)
[ -n "$cli" ] && [ -x "$cli" ] || { echo "join.sh: framecleave-cli not found; build it or pass -x" >&2; exit 1; }
for tool in img2webp convert ffmpeg python3; do
    command -v "$tool" >/dev/null || { echo "join.sh: $tool is needed (tools/dev.sh bench-deps)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "join.sh: /usr/bin/time is needed (apt-get install time)" >&2; exit 1; }
if [ $# -eq 0 ]; then
    ls "$corpus"/*.gif >/dev/null 2>&1 || sh "$here/make-corpus.sh" "$corpus"
    set -- "$corpus"/*.gif
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/fc-join.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# measure NAME OUT PROGRAM ARGS...: one run; appends "seconds kilobytes" to $work/NAME and the output's bytes.
measure() {
    what=$1 out=$2
    shift 2
    rm -f "$out"
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || {
        echo "join.sh: $what failed:" >&2
        cat "$work/err" >&2
        echo "- -" >>"$work/$what"
        return 0
    }
    cat "$work/time" >>"$work/$what"
    stat -c %s "$out" >"$work/$what.bytes"
}
# summary NAME: "median-seconds peak-MiB bytes"
summary() {
    awk -v bytes="$(cat "$work/$1.bytes" 2>/dev/null || echo -)" '
        $1 != "-" { t[++n] = $1; if ($2 > m) m = $2 }
        END {
            if (n == 0) { print "- - -"; exit }
            for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (t[j] < t[i]) { x = t[i]; t[i] = t[j]; t[j] = x }
            med = (n % 2) ? t[(n + 1) / 2] : (t[n / 2] + t[n / 2 + 1]) / 2
            printf "%.2f %.0f %s\n", med, m / 1024, bytes
        }' "$work/$1"
}

printf '%-26s %-5s %8s %8s %7s %7s %11s %11s %6s %7s %6s\n' file fmt ours-s peer-s time ours-MiB peer-MiB \
    ours-bytes peer-bytes bytes mem
for file in "$@"; do
    name=$(basename "$file")
    rm -rf "$work/split" "$work"/ours-* "$work"/peer-*
    "$cli" split -q --manifest -o "$work/split" "$file"
    frames=$work/split/Split-$name
    # The peers' command lines: each frame's file after its delay, in the order of frames.json.
    python3 - "$frames" "$work" <<'EOF'
import json, sys
folder, work = sys.argv[1], sys.argv[2]
m = json.load(open(folder + "/frames.json"))
frames = m["frames"]
delay = lambda f: f.get("durationMs", f["delayMs"])
with open(work + "/img2webp.args", "w") as out:
    for f in frames:
        # img2webp refuses a duration of 0.
        out.write("-d\n%d\n%s/%s\n" % (max(delay(f), 1), folder, f["file"]))
with open(work + "/convert.args", "w") as out:
    for f in frames:
        out.write("-delay\n%d\n%s/%s\n" % ((delay(f) + 5) // 10, folder, f["file"]))
with open(work + "/rate", "w") as out:
    out.write("1000/%d\n" % max(delay(frames[0]), 1))
EOF
    i=0
    while [ "$i" -lt "$reps" ]; do
        i=$((i + 1))
        measure ours-webp "$work/a.webp" "$cli" join -q -o "$work/a.webp" "$frames"
        # shellcheck disable=SC2046 # one argument a line, no blanks in them
        (IFS='
'; measure peer-webp "$work/b.webp" img2webp -lossless -loop 0 $(cat "$work/img2webp.args") -o "$work/b.webp")
        measure ours-gif "$work/a.gif" "$cli" join -q -o "$work/a.gif" "$frames"
        (IFS='
'; measure peer-gif "$work/b.gif" convert -loop 0 $(cat "$work/convert.args") "$work/b.gif")
        measure ours-apng "$work/a.png" "$cli" join -q -o "$work/a.png" "$frames"
        measure peer-apng "$work/b.apng" ffmpeg -nostdin -loglevel error -y -framerate "$(cat "$work/rate")" \
            -start_number 0 -i "$frames/%d.png" -pix_fmt rgba -plays 0 -f apng "$work/b.apng"
    done
    for fmt in webp gif apng; do
        set -- $(summary "ours-$fmt") $(summary "peer-$fmt")
        ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }
        printf '%-26s %-5s %8s %8s %7s %7s %11s %11s %6s %7s %6s\n' "$name" "$fmt" "$1" "$4" "$(ratio "$1" "$4")" \
            "$2" "$5" "$3" "$6" "$(ratio "$3" "$6")" "$(ratio "$2" "$5")"
    done
done
