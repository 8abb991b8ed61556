#!/bin/sh
# The split options on the benchmark corpus: PNG against lossless WebP (bytes and time), the default split against
# a baseline build (to show that the options cost nothing when unused), and one run of every option.
#
#   bench/split-options.sh [-r REPS] [-c CORPUS] [-x CLI] [-b BASELINE-CLI] [-j N] [FILE...]
#
# REPS alternating repetitions (default 5; 0 runs only every option once); medians of wall time. CORPUS defaults to bench/corpus (made by
# make-corpus.sh when missing); CLI to $FC_CLI, else build/src/framecleave-cli, else the newest build*/ one. Without -b the
# baseline comparison is left out.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
reps=5 corpus=$here/corpus cli=${FC_CLI:-} base= jobs=
while [ $# -gt 0 ]; do
    case $1 in
    -r) reps=$2; shift 2 ;;
    -c) corpus=$2; shift 2 ;;
    -x) cli=$2; shift 2 ;;
    -b) base=$2; shift 2 ;;
    -j) jobs="-j $2"; shift 2 ;;
    -h | --help) sed -n '2,9p' "$0"; exit 0 ;;
    --) shift; break ;;
    -*) echo "split-options.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
. "$here/common.sh"
cli=$(fc_find_cli split-options.sh "$root" "$cli") || exit 1
if [ $# -eq 0 ]; then
    ls "$corpus"/*.gif >/dev/null 2>&1 || sh "$here/make-corpus.sh" "$corpus"
    set -- "$corpus"/*.gif
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/fc-options.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# timed NAME PROGRAM ARGS...: one run into a fresh folder; appends the seconds to $work/NAME.
timed() {
    name=$1
    shift
    rm -rf "$work/out"
    mkdir -p "$work/out"
    start=$(date +%s%N)
    "$@" -o "$work/out" >/dev/null 2>"$work/err" || { echo "split-options.sh: $name failed:" >&2; cat "$work/err" >&2; exit 1; }
    end=$(date +%s%N)
    echo "$(((end - start) / 1000000))" >>"$work/$name"
    du -sb "$work/out" | cut -f1 >"$work/$name.bytes"
}
median() {
    fc_median <"$work/$1"
}

# -r 0: only the run of every option.
if [ "$reps" -gt 0 ]; then
    printf '%-28s %10s %10s %7s %9s %9s %7s' file png-bytes webp-bytes bytes png-ms webp-ms time
    [ -z "$base" ] || printf ' %9s %9s %7s' base-ms ours-ms ratio
    printf '\n'
    for file in "$@"; do
        rm -f "$work"/png* "$work"/webp* "$work"/base* "$work"/ours*
        i=0
        while [ "$i" -lt "$reps" ]; do
            # shellcheck disable=SC2086
            timed png "$cli" split -q $jobs "$file"
            # shellcheck disable=SC2086
            timed webp "$cli" split -q $jobs --format webp "$file"
            if [ -n "$base" ]; then
                # shellcheck disable=SC2086
                timed base "$base" split -q $jobs "$file"
                # shellcheck disable=SC2086
                timed ours "$cli" split -q $jobs "$file"
            fi
            i=$((i + 1))
        done
        pb=$(cat "$work/png.bytes") wb=$(cat "$work/webp.bytes")
        pm=$(median png) wm=$(median webp)
        printf '%-28s %10s %10s %7s %9s %9s %7s' "$(basename "$file")" "$pb" "$wb" \
            "$(awk "BEGIN { printf \"%.2f\", $wb / $pb }")" "$pm" "$wm" "$(awk "BEGIN { printf \"%.2f\", $wm / $pm }")"
        if [ -n "$base" ]; then
            bm=$(median base) om=$(median ours)
            printf ' %9s %9s %7s' "$bm" "$om" "$(awk "BEGIN { printf \"%.3f\", $om / $bm }")"
        fi
        printf '\n'
    done
fi

# Every option once on every file: exit 0, and a manifest that parses and lists what was written.
for file in "$@"; do
    rm -rf "$work/out"
    mkdir -p "$work/out"
    # shellcheck disable=SC2086
    "$cli" split -q $jobs -o "$work/out" --pad --name '{stem}-{number}.png' --manifest --unique \
        --background '#336699' "$file" || { echo "split-options.sh: options failed on $file" >&2; exit 1; }
    # shellcheck disable=SC2086
    "$cli" split -q $jobs -o "$work/out" --frames '0,-1' --format webp --manifest "$file" ||
        { echo "split-options.sh: --frames/--format failed on $file" >&2; exit 1; }
    folder=$work/out/Split-$(basename "$file")
    listed=$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["frames"]))' "$folder/frames.json")
    files=$(ls "$folder" | grep -c '\.webp$')
    [ "$listed" = "$files" ] || { echo "split-options.sh: $file: manifest lists $listed frames, $files written" >&2; exit 1; }
    unique=$(ls "$folder" | grep -c '\.png$')
    echo "$(basename "$file"): $unique distinct frames of $(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["frameCount"])' "$folder/frames.json")"
done
echo "every option: ok on $# files"
