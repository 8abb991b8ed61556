#!/bin/sh
# Times the window's batch split through a real X server (Xvfb), driven as a user drives it, against
# `framecleave-cli split` with default threads on the same file, alternating, in one run.
#
#   bench/window-x11.sh [-r REPS] [-b BUILD] GIF...
#
# Window: the program starts with the GIF on its command line; Select All, Split Selected, Return on "Split
# selected item?", the folder typed in the picker; the clock runs from the folder's Return to the moment 0.png
# (the last frame the window writes) appears. CLI: the whole `framecleave-cli split` command. Prints the medians
# of each and their ratio (window / CLI). Needs Xvfb and xdotool (apt-get install xvfb xdotool).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
reps=3 build=$(dirname "$here")/build
while [ $# -gt 0 ]; do
    case $1 in
    -r) reps=$2; shift 2 ;;
    -b) build=$2; shift 2 ;;
    -h | --help) sed -n '2,10p' "$0"; exit 0 ;;
    -*) echo "window-x11.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "window-x11.sh: no GIF given" >&2; exit 2; }
gui=$build/src/framecleave cli=$build/src/framecleave-cli
for tool in Xvfb xdotool "$gui" "$cli"; do
    command -v "$tool" >/dev/null || { echo "window-x11.sh: $tool not found" >&2; exit 1; }
done

display=:$((90 + $$ % 100))
Xvfb "$display" -screen 0 1280x1024x24 >/dev/null 2>&1 &
xvfb=$!
work=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT INT TERM
export DISPLAY=$display
sleep 1

now() { date +%s.%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

window_once() { # gif out -> seconds
    "$gui" "$1" >/dev/null 2>&1 &
    pid=$!
    win=
    while [ -z "$win" ]; do
        sleep 0.2
        win=$(xdotool search --name '^Quorvel Framecleave$' 2>/dev/null | head -n 1 || true)
    done
    xdotool windowmove "$win" 0 0
    sleep 0.5
    # Window coordinates of the designed layout: Select All, then Split Selected.
    xdotool mousemove 189 196 click 1
    sleep 0.2
    xdotool mousemove 416 196 click 1
    sleep 0.5
    xdotool key Return # Yes
    sleep 0.8
    xdotool type --delay 5 "$2"
    last="$2/Split-$(basename "$1")/0.png"
    start=$(now)
    xdotool key Return
    deadline=$(($(date +%s) + 300))
    while [ ! -e "$last" ]; do
        if [ "$(date +%s)" -gt "$deadline" ]; then
            echo "window-x11.sh: no $last after 300 s; the window did not split as driven" >&2
            kill "$pid" 2>/dev/null || true
            exit 1
        fi
        sleep 0.01
    done
    end=$(now)
    sleep 0.3
    xdotool key Return # "Split Successfully"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "$end - $start" | bc
}

cli_once() {
    start=$(now)
    "$cli" split -q -o "$2" "$1" >/dev/null
    end=$(now)
    echo "$end - $start" | bc
}

printf '%-28s %10s %10s %8s\n' file window_s cli_s ratio
for gif in "$@"; do
    : >"$work/w" && : >"$work/c"
    i=0
    while [ $i -lt "$reps" ]; do
        rm -rf "$work/o" && mkdir -p "$work/o"
        window_once "$gif" "$work/o" >>"$work/w"
        rm -rf "$work/o" && mkdir -p "$work/o"
        cli_once "$gif" "$work/o" >>"$work/c"
        i=$((i + 1))
    done
    w=$(median <"$work/w") c=$(median <"$work/c")
    printf '%-28s %10.3f %10.3f %8.2f\n' "$(basename "$gif")" "$w" "$c" "$(echo "$w / $c" | bc -l)"
done
