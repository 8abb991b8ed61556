#!/bin/sh
# Builds the benchmark corpus: bench/make-corpus.sh [DIR]   (DIR defaults to bench/corpus)
# palettegen needs the end of its input, hence the trim before it.
# Deterministic for a given ffmpeg/gifsicle version; files already present are kept (delete DIR to rebuild).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/corpus}
mkdir -p "$out"
for tool in ffmpeg gifsicle; do
    command -v "$tool" >/dev/null || { echo "make-corpus: $tool is needed (apt-get install $tool)" >&2; exit 1; }
done
command -v gif2webp >/dev/null || { echo "make-corpus: gif2webp is needed (apt-get install webp)" >&2; exit 1; }
command -v cjxl >/dev/null || { echo "make-corpus: cjxl is needed (apt-get install libjxl-tools)" >&2; exit 1; }
font=$(fc-match -f '%{file}' 'DejaVu Sans Mono' 2>/dev/null || true)
[ -n "$font" ] && [ -f "$font" ] || { echo "make-corpus: no monospace font found (apt-get install fonts-dejavu-core)" >&2; exit 1; }

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# make NAME SOURCE-FILTER FRAMES COLOURS [GIF-ENCODER-OPTIONS...]: a two-pass palette GIF from a lavfi source.
make() {
    name=$1 src=$2 frames=$3 colours=$4
    shift 4
    [ -s "$out/$name" ] && return 0
    echo "make-corpus: $name" >&2
    ff -f lavfi -i "$src" -frames:v "$frames" \
        -vf "trim=end_frame=$frames,split[a][b];[a]palettegen=max_colors=$colours:stats_mode=full[p];[b][p]paletteuse=dither=bayer:bayer_scale=3" \
        "$@" "$out/$name.tmp.gif"
    mv "$out/$name.tmp.gif" "$out/$name"
}

# A few small files.
make small-testsrc-64x64x24.gif "testsrc2=size=64x64:rate=12" 24 64
make small-life-160x120x40.gif "life=size=160x120:rate=10:seed=7:mold=10:life_color=#ffcc00:death_color=#202040" 40 16
make small-still-320x200x1.gif "mandelbrot=size=320x200:rate=1" 1 256

# The flat window both screen recordings draw on: a title bar, a side panel and a page.
window_chrome="color=c=#e8e8e8:size=800x600:rate=15"
window_chrome="$window_chrome,drawbox=x=0:y=0:w=800:h=28:color=#3c4a5c:t=fill"
window_chrome="$window_chrome,drawbox=x=0:y=28:w=180:h=572:color=#d0d4da:t=fill"
window_chrome="$window_chrome,drawbox=x=196:y=44:w=588:h=520:color=white:t=fill"

# An 800x600 screen recording, 300 frames: a static window frame, text that types itself line by line, a moving
# pointer and a ticking counter; gifsicle -O3 turns it into partial frames with transparency.
if [ ! -s "$out/screen-800x600x300.gif" ]; then
    echo "make-corpus: screen-800x600x300.gif" >&2
    ui=$window_chrome
    ui="$ui,drawtext=fontfile=$font:text='editor - notes.txt':x=10:y=6:fontsize=14:fontcolor=white"
    i=0
    for entry in Files Edit View Build Debug Tools Help; do
        ui="$ui,drawtext=fontfile=$font:text='$entry':x=16:y=$((48 + i * 26)):fontsize=14:fontcolor=#203040"
        i=$((i + 1))
    done
    i=0
    for line in 'int main(int argc, char** argv)' '{' '    load(argv[1]);' '    for (int k = 0; k < n; ++k)' \
        '        split(frame[k], out);' '    report(total);' '    return 0;' '}' '' '// frames are written backwards' \
        '// so the folder fills from the end' '// and progress counts upwards'; do
        start=$((i * 22 + 5))
        [ -n "$line" ] || { i=$((i + 1)); continue; }
        ui="$ui,drawtext=fontfile=$font:text='$line':x=210:y=$((60 + i * 20)):fontsize=15:fontcolor=#101010:enable='gte(n,$start)'"
        i=$((i + 1))
    done
    # drawtext evaluates its position per frame (drawbox does not): a text cursor and a red pointer.
    ui="$ui,drawtext=fontfile=$font:text='|':x='210+mod(n*9\\,540)':y='60+20*min(11\\,floor(n/22))':fontsize=16:fontcolor=black"
    ui="$ui,drawtext=fontfile=$font:text='>':x='300+200*sin(n/23)':y='300+150*cos(n/31)':fontsize=18:fontcolor=white:box=1:boxcolor=#c02020:boxborderw=3"
    ui="$ui,drawtext=fontfile=$font:text='frame %{frame_num}':x=680:y=6:fontsize=14:fontcolor=#ffe080"
    ff -f lavfi -i "$ui" -frames:v 300 \
        -vf "trim=end_frame=300,split[a][b];[a]palettegen=max_colors=32:stats_mode=full[p];[b][p]paletteuse=dither=none" \
        "$out/screen.raw.gif"
    gifsicle -O3 --careful -o "$out/screen.tmp.gif" "$out/screen.raw.gif"
    rm -f "$out/screen.raw.gif"
    mv "$out/screen.tmp.gif" "$out/screen-800x600x300.gif"
fi

# The same kind of screen with a lot of change in every frame: a band of noisy picture (a video playing in a page,
# a scrolling photo strip) moves down over the flat window, so each frame's PNG carries ~30 KB of hard-to-deflate
# rows over mostly flat ones, as users' screen recordings do.
if [ ! -s "$out/screen-band-800x600x300.gif" ]; then
    echo "make-corpus: screen-band-800x600x300.gif" >&2
    ui=$window_chrome
    band="gradients=size=800x72:rate=15:speed=0.02:seed=5:c0=#204080:c1=#e0a040:c2=#40a060,format=rgb24,noise=alls=16:allf=t:all_seed=5"
    ff -f lavfi -i "$ui" -f lavfi -i "$band" -frames:v 300 \
        -filter_complex "[0][1]overlay=x=0:y='mod(n*3\\,528)',trim=end_frame=300,split[a][b];[a]palettegen=max_colors=64:stats_mode=full[p];[b][p]paletteuse=dither=none" \
        "$out/screen-band.raw.gif"
    gifsicle -O3 --careful -o "$out/screen-band.tmp.gif" "$out/screen-band.raw.gif"
    rm -f "$out/screen-band.raw.gif"
    mv "$out/screen-band.tmp.gif" "$out/screen-band-800x600x300.gif"
fi

# A 480x270 video of 500 full frames (no offsetting, no transparency between frames).
make video-480x270x500.gif "mandelbrot=size=480x270:rate=25:end_scale=0.02:maxiter=256" 500 256 \
    -gifflags -offsetting-transdiff
# A 640x480 video of 600 full frames: long enough that the window's time to its first frame and to a stop shows.
make video-640x480x600.gif "mandelbrot=size=640x480:rate=25:end_scale=0.02:maxiter=256" 600 256 \
    -gifflags -offsetting-transdiff
# A 1920x1080 GIF of 60 frames.
make hd-1920x1080x60.gif "testsrc2=size=1920x1080:rate=30" 60 256
# A 100x100 GIF of 5,000 frames.
make long-100x100x5000.gif "testsrc2=size=100x100:rate=50" 5000 128

# Animated WebP and APNG from two of the GIFs, for bench/formats.sh. gif2webp keeps the GIF's frame rectangles,
# transparency and timing as converters do; lossy is what sticker and chat sites serve, lossless what a GIF
# conversion keeps exact. ffmpeg's APNG encoder picks each frame's rectangle, dispose and blend operations itself.
anim() {
    gif=$1 name=$2
    shift 2
    [ -s "$out/$name" ] && return 0
    echo "make-corpus: $name" >&2
    case $name in
    *.webp) gif2webp -quiet "$@" "$out/$gif" -o "$out/$name.tmp" ;;
    *.png) ff -i "$out/$gif" -f apng -plays 0 "$@" "$out/$name.tmp" ;;
    *.avif) ff -i "$out/$gif" -c:v libaom-av1 -cpu-used 8 -row-mt 1 -crf 30 -pix_fmt yuv420p "$@" -f avif "$out/$name.tmp" ;;
    *.jxl) cjxl --quiet "$@" "$out/$gif" "$out/$name.tmp" >/dev/null 2>&1 ;;
    esac
    mv "$out/$name.tmp" "$out/$name"
}
for stem in video-480x270x500 hd-1920x1080x60; do
    anim "$stem.gif" "$stem-lossy.webp" -lossy -q 75 -m 4
    anim "$stem.gif" "$stem-lossless.webp" -m 4
    anim "$stem.gif" "$stem-apng.png"
    # AVIF sequences as phones and ffmpeg write them (AV1 4:2:0, lossy); JPEG XL as cjxl copies a GIF: lossless
    # (-d 0) and lossy (-d 1), effort 3 to keep the corpus quick to make.
    anim "$stem.gif" "$stem.avif"
    anim "$stem.gif" "$stem-lossless.jxl" -d 0 -e 3
    anim "$stem.gif" "$stem-lossy.jxl" -d 1 -e 3
done

ls -l "$out"/*.gif "$out"/*.webp "$out"/*-apng.png "$out"/*.avif "$out"/*.jxl >&2
