#!/bin/sh
# Times the window's batch split through a real X server (Xvfb), driven as a user drives it, against
# `framecleave-cli split` with default threads on the same file, alternating, in one run.
#
#   bench/window-x11.sh [-r REPS] [-b BUILD] [-a] FILE...   (any format the window splits)
#
# Each repetition runs the CLI once and the window five times, started with the file on its command line and
# driven by Select All, Split Selected, Return on "Split selected item?" and the folder typed in the picker, 0.8 s
# after that Return as a person might (the window reads and walks the first file meanwhile), or with -a as soon as
# the picker shows (little of that head start is left); every clock starts at the folder's Return unless said
# otherwise:
#   total  the window to 0.png, the last frame it writes (window / CLI is the ratio to keep near 1);
#   first  the window to its first frame on disk (the file's last);
#   stop   Cancel Split then Return on "Cancel Split?", 0.4 s after the folder (before the first frame on a long
#          file): the clock runs from that Return to the final box;
#   close  the window's close request (WM_DELETE_WINDOW), 0.4 s after the folder: the clock runs to the process's
#          exit;
#   stop_m, close_m  the same, once a third of the frames are on disk (a stop part-way), in seconds.
# A stop or close that comes after the split is over (a short file) has nothing to time: "-" where every one did.
# The first and last PNG are watched for by one process started ahead of the split (a shell loop starting `sleep`
# every few milliseconds took CPU from the window that the CLI's run did not lose).
# Prints the medians in seconds and each as a share of the CLI's whole-file time. After stop and close every PNG
# written must be whole (chunks and CRCs) and no other file (a temporary) may be left; the last column says so.
# Needs Xvfb, xdotool and python3 (apt-get install xvfb xdotool).
# On a machine shared with builds: nice values count across sessions only with the kernel's session groups off
# (`sysctl kernel.sched_autogroup_enabled=0`, as root); then run this under `nice -n -15` and the builds niced up,
# and the two cores are the benchmark's.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
reps=3 build=$(dirname "$here")/build atonce=0
while [ $# -gt 0 ]; do
    case $1 in
    -r) reps=$2; shift 2 ;;
    -b) build=$2; shift 2 ;;
    -a) atonce=1; shift ;;
    -h | --help) sed -n '2,27p' "$0"; exit 0 ;;
    -*) echo "window-x11.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "window-x11.sh: no file given" >&2; exit 2; }
gui=$build/src/framecleave cli=$build/src/framecleave-cli
for tool in Xvfb xdotool python3 "$gui" "$cli"; do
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
. "$here/common.sh"
# "-" marks a run with nothing to time (the split was over first); "-" when every run is one.
median() { grep -v '^-' | fc_median | sed 's/^$/-/'; }
# $1 to two places, or "-".
two() { if [ "$1" = - ]; then echo -; else printf '%.2f' "$1"; fi; }
# $1 as a share of $2, or "-".
share() { if [ "$1" = - ]; then echo -; else printf '%.2f' "$(echo "$1 / $2" | bc -l)"; fi; }
elapsed() { echo "$2 - $1" | bc; }

# Waits for a file; gives up after 300 s.
await_file() {
    deadline=$(($(date +%s) + 300))
    while [ ! -e "$1" ]; do
        if [ "$(date +%s)" -gt "$deadline" ]; then
            echo "window-x11.sh: no $1 after 300 s; the window did not split as driven" >&2
            kill "$pid" 2>/dev/null || true
            exit 1
        fi
        sleep 0.01
    done
}

# Notes when files $2, $3... appear in folder $1, polling from one process started ahead of the split: a shell loop
# starts a `sleep` every few milliseconds, whose CPU the window would share and the CLI's run does not. Prints the
# time each appeared, or "none" after 300 s.
start_watch() {
    python3 - "$@" >"$work/seen" <<'PY' &
import os, sys, time
folder, names = sys.argv[1], sys.argv[2:]
deadline = time.time() + 300
for name in names:
    path = os.path.join(folder, name)
    while not os.path.exists(path):
        if time.time() > deadline:
            print("none")
            sys.exit(1)
        time.sleep(0.001)
    print("%.6f" % time.time())
PY
    watcher=$!
}

# Waits for the watcher; leaves the times it printed in $seen.
await_watch() {
    if ! wait "$watcher"; then
        echo "window-x11.sh: no frame after 300 s in $folder; the window did not split as driven" >&2
        kill "$pid" 2>/dev/null || true
        exit 1
    fi
    seen=$(tr '\n' ' ' <"$work/seen")
}

# Waits for a visible window titled exactly $1; false after $2 seconds (60 unless given).
await_window() {
    deadline=$(($(date +%s) + ${2:-60}))
    while ! xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; do
        [ "$(date +%s)" -le "$deadline" ] || return 1
        sleep 0.01
    done
}

# The same, ending the run when none comes.
must_see_window() {
    if ! await_window "$1"; then
        echo "window-x11.sh: no \"$1\" box after 60 s" >&2
        kill "$pid" 2>/dev/null || true
        exit 1
    fi
}

# Asks a window to close as a window manager would (there is none on the bare server). The asker starts ahead and
# waits for the window's id on a pipe, so that its own start-up is not counted: it prints the time it sent the
# request.
start_closer() {
    rm -f "$work/closer"
    mkfifo "$work/closer"
    python3 - "$work/closer" >"$work/asked" <<'PY' &
import ctypes, sys, time
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
display = x.XOpenDisplay(None)
protocols = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
delete = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
window = int(open(sys.argv[1]).readline())
asked = time.time()
event = Event()
event.xclient.type = 33  # ClientMessage
event.xclient.window = window
event.xclient.message_type = protocols
event.xclient.format = 32
event.xclient.l[0] = delete
x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
x.XFlush(display)
print("%.6f" % asked)
PY
    closer=$!
}

close_request() {
    echo "$1" >"$work/closer"
    wait "$closer"
}

# Every file in folder $1 is <index>.png and a whole PNG: prints "ok", or what is wrong.
check_folder() {
    python3 - "$1" <<'PY'
import os, re, struct, sys, zlib
folder, bad = sys.argv[1], []
for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
    if not re.fullmatch(r"[0-9]+\.png", name):
        bad.append(name + " (not a frame)")
        continue
    data = open(os.path.join(folder, name), "rb").read()
    pos, ended = 8, False
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        bad.append(name)
        continue
    while pos + 12 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 4:pos + 8 + length]
        if len(body) != 4 + length or struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0] != zlib.crc32(body):
            break
        pos += 12 + length
        if kind == b"IEND":
            ended = pos == len(data)
            break
    if not ended:
        bad.append(name)
print("ok" if not bad else "BAD: " + " ".join(bad[:5]))
PY
}

# Starts the window on $1 and splits into $2 as a user would; leaves pid, win and start (the folder's Return).
start_split() {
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
    if [ "$atonce" = 1 ] && await_window "Select Directory" 10; then
        sleep 0.05 # its name field takes the keys once it has the focus
    else
        sleep 0.8
    fi
    xdotool type --delay 5 "$2"
    start=$(now)
    xdotool key Return
}

finish() {
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

window_total() { # gif out top -> "first total"
    folder="$2/Split-$(basename "$1")"
    start_watch "$folder" "$3.png" 0.png
    start_split "$1" "$2"
    await_watch
    first=${seen%% *} end=${seen#* }
    sleep 0.3
    xdotool key Return # "Split Successfully"
    finish
    echo "$(elapsed "$start" "$first") $(elapsed "$start" "$end")"
}

# Waits for the moment $4 of a split into $folder of a file whose last frame is $3: "early", 0.4 s after the folder
# (before the first frame of a long file), or "mid", once a third of the frames are on disk.
await_moment() {
    if [ "$4" = mid ]; then
        await_file "$folder/$(($3 - ($3 + 1) / 3)).png"
    else
        sleep 0.4
    fi
}

window_stop() { # gif out top moment -> "seconds check"
    start_split "$1" "$2"
    folder="$2/Split-$(basename "$1")"
    await_moment "$@"
    xdotool mousemove 530 196 click 1 # Cancel Split
    if ! await_window Confirm 5; then
        # The split was over before the stop (a short file): its box holds the window, and there is nothing to time.
        xdotool key Return
        finish
        echo "- $(check_folder "$folder")"
        return
    fi
    [ "$4" = mid ] || [ ! -e "$folder/$3.png" ] || echo "window-x11.sh: the first frame came before the stop" >&2
    asked=$(now)
    xdotool key Return # Yes
    must_see_window Framecleave
    end=$(now)
    xdotool key Return
    finish
    echo "$(elapsed "$asked" "$end") $(check_folder "$folder")"
}

window_close() { # gif out top moment -> "seconds check"
    start_closer
    start_split "$1" "$2"
    folder="$2/Split-$(basename "$1")"
    await_moment "$@"
    [ "$4" = mid ] || [ ! -e "$folder/$3.png" ] || echo "window-x11.sh: the first frame came before the close" >&2
    close_request "$win"
    asked=$(cat "$work/asked")
    deadline=$(($(date +%s) + 10))
    while kill -0 "$pid" 2>/dev/null && [ "$(ps -o stat= -p "$pid" | cut -c1)" != Z ]; do
        if [ "$(date +%s)" -gt "$deadline" ]; then
            # Still open: the split was over before the close, and its box holds the window.
            finish
            echo "- $(check_folder "$folder")"
            return
        fi
        sleep 0.01
    done
    end=$(now)
    finish
    echo "$(elapsed "$asked" "$end") $(check_folder "$folder")"
}

cli_once() {
    start=$(now)
    "$cli" split -q -o "$2" "$1" >/dev/null
    end=$(now)
    elapsed "$start" "$end"
}

fresh() { rm -rf "$work/o" && mkdir -p "$work/o"; }

printf '%-24s %7s %7s %6s %7s %6s %7s %6s %7s %6s %7s %7s  %s\n' file cli_s window ratio first share stop share \
    close share stop_m close_m after
for gif in "$@"; do
    top=$(($("$cli" info "$gif" | awk '/frames:/ { print $2 }') - 1))
    for f in c w f s k sm km checks; do : >"$work/$f"; done
    i=0
    while [ $i -lt "$reps" ]; do
        fresh && cli_once "$gif" "$work/o" >>"$work/c"
        fresh && window_total "$gif" "$work/o" "$top" >"$work/t"
        cut -d' ' -f1 <"$work/t" >>"$work/f"
        cut -d' ' -f2 <"$work/t" >>"$work/w"
        for moment in early mid; do
            fresh && window_stop "$gif" "$work/o" "$top" $moment >"$work/t"
            cut -d' ' -f1 <"$work/t" >>"$work/$([ $moment = mid ] && echo sm || echo s)"
            cut -d' ' -f2- <"$work/t" >>"$work/checks"
            fresh && window_close "$gif" "$work/o" "$top" $moment >"$work/t"
            cut -d' ' -f1 <"$work/t" >>"$work/$([ $moment = mid ] && echo km || echo k)"
            cut -d' ' -f2- <"$work/t" >>"$work/checks"
        done
        i=$((i + 1))
    done
    c=$(median <"$work/c") w=$(median <"$work/w") f=$(median <"$work/f") s=$(median <"$work/s") k=$(median <"$work/k")
    sm=$(median <"$work/sm") km=$(median <"$work/km")
    after=$(sort -u "$work/checks" | tr '\n' ' ')
    printf '%-24s %7s %7s %6s %7s %6s %7s %6s %7s %6s %7s %7s  %s\n' "$(basename "$gif")" "$(two "$c")" "$(two "$w")" \
        "$(share "$w" "$c")" "$(two "$f")" "$(share "$f" "$c")" "$(two "$s")" "$(share "$s" "$c")" "$(two "$k")" \
        "$(share "$k" "$c")" "$(two "$sm")" "$(two "$km")" "$after"
done
