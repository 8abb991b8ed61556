#!/bin/bash
# Times `framecleave-cli split` on animated WebP, APNG, AVIF and JPEG XL against ImageMagick and, for APNG and AVIF,
# ffmpeg.
#
#   bench/formats.sh [-r REPS] [-c CORPUS] [-x CLI] [-o TABLE] [FILE...]
#
# FILEs default to CORPUS's *.webp, *-apng.png, *.avif and *.jxl (made by make-corpus.sh from its GIFs; CORPUS
# defaults to bench/corpus). REPS repetitions (default 3), tools interleaved within each repetition so that a busy
# machine slows them alike; medians of wall time, the largest peak RSS (/usr/bin/time %M), total PNG bytes and
# files. ffmpeg cannot decode animated WebP, so WebP is compared with ImageMagick alone; ImageMagick 6 reads APNG as
# apng:FILE (through ffmpeg; as a plain .png it gives the first frame only). For AVIF, ImageMagick (libheif 1.15)
# reads the primary image only and ffmpeg (libdav1d) the colour track without alpha. Nothing here reads a JPEG XL
# animation (ImageMagick 6 has no JPEG XL coder, ffmpeg 5.1 reads stills, djxl writes one frame): JPEG XL is timed
# alone. ImageMagick's frames are checked: their count against the file's, and its last frame against the source
# GIF's last frame (as ffmpeg decodes the GIF; the lossless files must match it exactly, lossy ones are given as
# PSNR). A framecleave-cli that cannot read a file yet is reported as such and the peers' figures are still printed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
reps=3 corpus=$here/corpus cli=${FC_CLI:-} table=
while [ $# -gt 0 ]; do
    case $1 in
    -r) reps=$2; shift 2 ;;
    -c) corpus=$2; shift 2 ;;
    -x) cli=$2; shift 2 ;;
    -o) table=$2; shift 2 ;;
    -h | --help) sed -n '2,16p' "$0"; exit 0 ;;
    --) shift; break ;;
    -*) echo "formats.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
. "$here/common.sh"
cli=$(fc_find_cli formats.sh "$root" "$cli") || exit 1
# The real ImageMagick, not a stand-in that may come first in PATH.
convert=/usr/bin/convert compare=/usr/bin/compare
for tool in ffmpeg ffprobe webpmux avifdec jxlinfo /usr/bin/time "$convert" "$compare"; do
    command -v "$tool" >/dev/null || { echo "formats.sh: $tool is needed (tools/dev.sh bench-deps)" >&2; exit 1; }
done

if [ $# -eq 0 ]; then
    ls "$corpus"/*.webp >/dev/null 2>&1 || sh "$here/make-corpus.sh" "$corpus"
    set -- "$corpus"/*.webp "$corpus"/*-apng.png "$corpus"/*.avif "$corpus"/*.jxl
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/fc-formats.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

fc_magick_policy "$work"

# The frame count the file declares.
frames_of() {
    case $1 in
    *.webp) webpmux -info "$1" | awk -F: '/Number of frames/ { gsub(/ /, "", $2); print $2 }' ;;
    *.avif) avifdec --info "$1" | sed -n 's/.* \([0-9][0-9]*\) frames$/\1/p' ;;
    # Frames of no duration are composed into the next one, as libjxl shows them.
    *.jxl) jxlinfo "$1" | grep -c '^frame: .*duration: [0-9.]*[1-9][0-9.]* ms' ;;
    *) ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" ;;
    esac
}

# run TOOL FILE OUT: one timed run; appends "milliseconds KiB" (or "fail fail") to $work/TOOL.samples
run() {
    local tool=$1 file=$2 dest=$3
    rm -rf "$dest"
    mkdir -p "$dest"
    local cmd
    case $tool in
    ours) cmd=("$cli" split -q -o "$dest" "$file") ;;
    ffmpeg) cmd=(ffmpeg -nostdin -v error -i "$file" -fps_mode passthrough "$dest/%d.png") ;;
    magick)
        # ImageMagick 6 reads an APNG's first frame only unless told the format (its APNG reader calls ffmpeg).
        local input=$file
        case $file in *.png) input=apng:$file ;; esac
        cmd=(env MAGICK_CONFIGURE_PATH="$work" "$convert" "$input" -coalesce "$dest/%d.png")
        ;;
    esac
    local start end
    start=$(date +%s%N)
    if ! /usr/bin/time -f '%M' -o "$work/rss" "${cmd[@]}" >"$work/log-$tool" 2>&1; then
        echo "fail fail" >>"$work/$tool.samples"
        return 0
    fi
    end=$(date +%s%N)
    echo "$(((end - start) / 1000000)) $(tail -n 1 "$work/rss")" >>"$work/$tool.samples"
}

# Median seconds and the largest MiB, or "fail fail".
summary() {
    awk 'function median(a, n,   i, j, x) {
            for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (a[j] < a[i]) { x = a[i]; a[i] = a[j]; a[j] = x }
            return n % 2 ? a[int(n / 2)] : (a[n / 2 - 1] + a[n / 2]) / 2
        }
        $1 == "fail" { failed = 1 } $1 != "fail" { t[n++] = $1; if ($2 > m) m = $2 }
        END {
            if (failed || n == 0) { print "fail fail"; exit }
            printf "%.3f %.0f\n", median(t, n) / 1000, m / 1024
        }' "$1"
}

# Total PNG bytes (MB) and files under a folder.
pngbytes() {
    find "$1" -name '*.png' -type f -printf '%s\n' | awk '{ s += $1; n++ } END { printf "%.2f %d\n", s / 1e6, n }'
}

ratio() {
    awk -v p="$1" -v u="$2" 'BEGIN { if (p ~ /^[0-9.]+$/ && u ~ /^[0-9.]+$/ && u > 0) printf "%.2f", p / u; else printf "-" }'
}

report=$work/table
{
    echo "framecleave-cli split vs ImageMagick (convert -coalesce) and ffmpeg (APNG, AVIF): $reps repetitions, medians," \
        "$(nproc) cores, $(date -u +%F)"
    printf '%-34s %6s | %8s %8s %8s | %6s %6s | %6s %6s %6s | %8s %8s %8s\n' file frames ours magick ffmpeg \
        im/us ff/us us-MiB im-MiB ff-MiB us-MB im-MB ff-MB
    printf '%-34s %6s | %26s | %13s | %20s | %26s\n' "" "" "wall seconds" "time ratios" "peak RSS" "PNG bytes"
} >"$report"
cat "$report"
for file in "$@"; do
    name=$(basename "$file")
    declared=$(frames_of "$file")
    tools="ours magick"
    case $name in
    *.webp) ;;
    *.jxl) tools="ours" ;;
    *) tools="$tools ffmpeg" ;;
    esac
    rm -f "$work"/*.samples "$work"/*.result
    r=0
    while [ "$r" -lt "$reps" ]; do
        for tool in $tools; do
            run "$tool" "$file" "$work/out-$tool"
        done
        r=$((r + 1))
    done
    for tool in ours magick ffmpeg; do
        if [ -f "$work/$tool.samples" ]; then
            read -r secs mib < <(summary "$work/$tool.samples")
            read -r mb count < <(pngbytes "$work/out-$tool")
            [ "$secs" != fail ] || { mb=- count=0; }
        else
            secs=- mib=- mb=- count=0
        fi
        echo "$secs $mib $mb $count" >"$work/$tool.result"
    done
    read -r us_s us_m us_b us_n <"$work/ours.result"
    read -r im_s im_m im_b im_n <"$work/magick.result"
    read -r ff_s ff_m ff_b ff_n <"$work/ffmpeg.result"
    printf '%-34s %6s | %8s %8s %8s | %6s %6s | %6s %6s %6s | %8s %8s %8s\n' "$name" "$declared" "$us_s" "$im_s" \
        "$ff_s" "$(ratio "$im_s" "$us_s")" "$(ratio "$ff_s" "$us_s")" "$us_m" "$im_m" "$ff_m" "$us_b" "$im_b" "$ff_b" |
        tee -a "$report"
    notes=()
    if [ "$us_s" = fail ]; then
        notes+=("framecleave-cli failed: $(grep -v '^Command exited' "$work/log-ours" | head -n 1)")
    elif [ "$us_n" != "$declared" ]; then
        notes+=("framecleave-cli wrote $us_n frames, the file has $declared")
    fi
    for tool in magick ffmpeg; do
        case $tools in *"$tool"*) ;; *) continue ;; esac
        n=$im_n
        [ "$tool" = magick ] || n=$ff_n
        if grep -q '^fail' "$work/$tool.samples"; then
            notes+=("$tool failed: $(grep -v '^Command exited' "$work/log-$tool" | head -n 1)")
        elif [ "$n" != "$declared" ]; then
            notes+=("$tool wrote $n frames, the file has $declared")
        fi
    done
    # ImageMagick's last composed frame against the source GIF's, decoded by ffmpeg.
    gif=$(dirname "$file")/$(echo "$name" | sed -E 's/-(lossy|lossless)\.(webp|jxl)$|-apng\.png$|\.avif$//').gif
    last=$((declared - 1))
    if [ -f "$gif" ] && [ -f "$work/out-magick/$last.png" ]; then
        ffmpeg -nostdin -v error -i "$gif" -fps_mode passthrough -vf "select=eq(n\,$last)" -frames:v 1 \
            -pix_fmt rgba "$work/gif-last.png" -y
        ae=$("$compare" -metric AE "$work/out-magick/$last.png" "$work/gif-last.png" null: 2>&1 || true)
        psnr=$("$compare" -metric PSNR "$work/out-magick/$last.png" "$work/gif-last.png" null: 2>&1 || true)
        notes+=("ImageMagick's frame $last vs the GIF's: $ae pixels differ, PSNR $psnr dB")
    fi
    for note in "${notes[@]}"; do
        echo "    $note" | tee -a "$report"
    done
done
[ -z "$table" ] || cp "$report" "$table"
