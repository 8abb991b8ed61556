#!/bin/sh
# Times `framecleave-cli split` against ImageMagick and ffmpeg on the benchmark corpus, in one run.
#
#   bench/run.sh [-r REPS] [-c CORPUS] [-x CLI] [-f FLOOR] [-o TABLE] [--no-imagemagick] [FILE...]
#
# REPS repetitions (default 3), tools interleaved within each repetition so that a busy machine slows them alike;
# medians of wall time, the largest peak RSS (/usr/bin/time %M). CORPUS defaults to bench/corpus (made by
# make-corpus.sh when missing); CLI to $FC_CLI, else build/src/framecleave-cli, else the newest build*/ one.
# Prints per file: seconds of each, the ratio of each peer's time to ours (default threads and -j 1), peak memory
# and total PNG bytes; then whether the targets hold. TABLE (optional) gets a copy of the table.
# FLOOR is bench-deflate-floor (default: the one beside CLI's build, built with -DFRAMECLEAVE_BENCH=ON): deflate
# alone over the rows our encoder filters, at its levels, in CPU seconds of one thread (fl-1) and that shared by
# the cores (fl-N); us/fl is our wall time over fl-N, j1/fl our -j 1 CPU seconds over fl-1: the gap to the limit.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
reps=3 corpus=$here/corpus cli=${FC_CLI:-} table= magick=1 floor=
while [ $# -gt 0 ]; do
    case $1 in
    -r) reps=$2; shift 2 ;;
    -c) corpus=$2; shift 2 ;;
    -x) cli=$2; shift 2 ;;
    -o) table=$2; shift 2 ;;
    -f) floor=$2; shift 2 ;;
    --no-imagemagick) magick=0; shift ;;
    -h | --help) sed -n '2,13p' "$0"; exit 0 ;;
    --) shift; break ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
. "$here/common.sh"
cli=$(fc_find_cli run.sh "$root" "$cli") || exit 1
[ -n "$floor" ] || floor=$(dirname "$(dirname "$cli")")/bench/bench-deflate-floor
[ -x "$floor" ] || { echo "run.sh: no deflate floor ($floor); configure with -DFRAMECLEAVE_BENCH=ON or pass -f" >&2; floor=; }
# The real ImageMagick, not a stand-in that may come first in PATH.
convert=/usr/bin/convert
for tool in ffmpeg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed" >&2; exit 1; }
done
[ "$magick" = 0 ] || [ -x "$convert" ] || { echo "run.sh: $convert missing (apt-get install imagemagick)" >&2; exit 1; }

if [ $# -eq 0 ]; then
    ls "$corpus"/*.gif >/dev/null 2>&1 || sh "$here/make-corpus.sh" "$corpus"
    set -- "$corpus"/*.gif
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/fc-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cores=$(nproc)

fc_magick_policy "$work"

tools="ours ours-j1 ffmpeg"
[ "$magick" = 0 ] || tools="$tools magick"

# run TOOL FILE OUT: one timed run; appends "seconds kilobytes" to $work/TOOL.samples
run() {
    tool=$1 file=$2 dest=$3
    rm -rf "$dest"
    mkdir -p "$dest"
    case $tool in
    ours) set -- "$cli" split -q -o "$dest" "$file" ;;
    ours-j1) set -- "$cli" split -q -j 1 -o "$dest" "$file" ;;
    ffmpeg) set -- ffmpeg -nostdin -v error -i "$file" -fps_mode passthrough "$dest/%d.png" ;;
    magick) set -- env MAGICK_CONFIGURE_PATH="$work" "$convert" "$file" -coalesce "$dest/%d.png" ;;
    esac
    start=$(date +%s%N)
    if ! /usr/bin/time -f '%M %U %S' -o "$work/rss" "$@" >"$work/log" 2>&1; then
        echo "run.sh: $tool failed on $file:" >&2
        sed 's/^/  /' "$work/log" | tail -n 5 >&2
        echo "fail fail fail" >>"$work/$tool.samples"
        return 0
    fi
    end=$(date +%s%N)
    # milliseconds, KiB, CPU seconds (user + system)
    echo "$(( (end - start) / 1000000 )) $(tail -n 1 "$work/rss" | awk '{ print $1, $2 + $3 }')" >>"$work/$tool.samples"
}

# Median seconds, the largest KiB, median CPU seconds; or "fail".
summary() {
    awk 'function median(a, n,   i, j, x) {
            for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (a[j] < a[i]) { x = a[i]; a[i] = a[j]; a[j] = x }
            return n % 2 ? a[int(n / 2)] : (a[n / 2 - 1] + a[n / 2]) / 2
        }
        # n starts at 0, not "": the first sample must land in t[0], where median() reads it.
        BEGIN { n = 0 }
        $1 == "fail" { failed = 1 } $1 != "fail" { t[n] = $1; c[n] = $3; n++; if ($2 > m) m = $2 }
        END {
            if (failed || n == 0) { print "fail fail fail"; exit }
            printf "%.3f %d %.2f\n", median(t, n) / 1000, m, median(c, n)
        }' "$1"
}

pngbytes() {
    find "$1" -name '*.png' -type f -printf '%s\n' | awk '{ s += $1; n++ } END { printf "%d %d\n", s, n }'
}

report=$work/table
{
    echo "framecleave-cli split vs ffmpeg and ImageMagick: $reps repetitions, medians, $cores cores, $(date -u +%F)"
    printf '%-28s %6s | %7s %7s %7s %7s | %6s %6s %6s | %5s %5s %5s %5s | %6s %6s %6s | %6s %6s %6s %6s | %6s %6s %5s %5s\n' \
        file frames ours ours-j1 ffmpeg magick ff/us ff/j1 im/us us-MB j1-MB ff-MB im-MB us-MB im-MB ff-MB \
        ours j1 ffmpeg magick fl-1 fl-N us/fl j1/fl
    printf '%-28s %6s | %31s | %20s | %23s | %20s | %27s | %25s\n' "" "" "wall seconds" "wall time ratios" "peak RSS" \
        "PNG bytes (MB)" "CPU seconds (user+sys)" "deflate floor (CPU s)"
} >"$report"
cat "$report"
misses=0
for file in "$@"; do
    name=$(basename "$file")
    rm -f "$work"/*.samples
    r=0
    while [ "$r" -lt "$reps" ]; do
        for tool in $tools; do
            run "$tool" "$file" "$work/out-$tool"
        done
        r=$((r + 1))
    done
    # The floor: deflate alone, CPU seconds on one thread and that shared by the cores.
    if [ -n "$floor" ] && "$floor" --reps "$reps" --threads "$cores" "$file" >"$work/floor.out" 2>"$work/floor.err"; then
        awk 'NR == 2 { print $4, $5 }' "$work/floor.out" >"$work/floor.result"
    else
        [ -z "$floor" ] || sed 's/^/  floor: /' "$work/floor.err" | tail -n 3 >&2
        echo "- -" >"$work/floor.result"
    fi
    # Per tool: seconds, KiB, PNG bytes, PNG files.
    for tool in ours ours-j1 ffmpeg magick; do
        if [ -f "$work/$tool.samples" ]; then
            echo "$(summary "$work/$tool.samples") $(pngbytes "$work/out-$tool")" >"$work/$tool.result"
        else
            echo "- - - 0 0" >"$work/$tool.result"
        fi
    done
    line=$(awk -v name="$name" '
        FNR == 1 { f++ } { s[f] = $1; m[f] = $2; u[f] = $3; b[f] = $4; c[f] = $5; if ($1 == "fail") c[f] = 0 }
        function ratio(peer, us) { return (peer ~ /^[0-9.]+$/ && us ~ /^[0-9.]+$/ && us > 0) ? sprintf("%.2f", peer / us) : "-" }
        function mb(k) { return k ~ /^[0-9]+$/ ? sprintf("%.0f", k / 1024) : k }
        function bytes(x) { return sprintf("%.2f", x / 1e6) }
        END {
            printf "%-28s %6d | %7s %7s %7s %7s | %6s %6s %6s | %5s %5s %5s %5s | %6s %6s %6s | %6s %6s %6s %6s | %6s %6s %5s %5s\n",
                name, c[1], s[1], s[2], s[3], s[4], ratio(s[3], s[1]), ratio(s[3], s[2]), ratio(s[4], s[1]),
                mb(m[1]), mb(m[2]), mb(m[3]), mb(m[4]), bytes(b[1]), (c[4] ? bytes(b[4]) : "-"), bytes(b[3]),
                u[1], u[2], u[3], u[4], s[5], m[5], ratio(s[1], m[5]), ratio(u[2], s[5])
        }' "$work/ours.result" "$work/ours-j1.result" "$work/ffmpeg.result" "$work/magick.result" "$work/floor.result")
    echo "$line" | tee -a "$report"
    # Targets: >= 3.5x ffmpeg (default threads), >= 1.8x (-j 1), bytes <= ImageMagick's, peak memory <= ffmpeg's,
    # within 1.25x of the deflate floor (wall time at default threads, CPU seconds at -j 1).
    verdict=$(awk '
        FNR == 1 { f++ } { s[f] = $1; m[f] = $2; u[f] = $3; b[f] = $4; c[f] = $5; if ($1 == "fail") c[f] = 0 }
        END {
            if (s[1] !~ /^[0-9.]+$/ || s[3] !~ /^[0-9.]+$/) { print "n/a"; exit }
            v = ""
            if (s[3] / s[1] < 3.5) v = v " speed(default)"
            if (s[3] / s[2] < 1.8) v = v " speed(-j 1)"
            if (c[4] && b[1] > b[4]) v = v " bytes"
            if (m[1] > m[3] || m[2] > m[3]) v = v " memory"
            if (m[5] ~ /^[0-9.]+$/ && m[5] > 0 && s[1] / m[5] > 1.25) v = v " floor(default)"
            if (s[5] ~ /^[0-9.]+$/ && s[5] > 0 && u[2] / s[5] > 1.25) v = v " floor(-j 1)"
            print (v == "" ? "met" : "missed:" v)
        }' "$work/ours.result" "$work/ours-j1.result" "$work/ffmpeg.result" "$work/magick.result" "$work/floor.result")
    case $verdict in met) ;; *) misses=$((misses + 1)) ;; esac
    echo "    targets: $verdict" | tee -a "$report"
done
[ -z "$table" ] || cp "$report" "$table"
echo "files missing a target: $misses"
