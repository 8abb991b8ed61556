#!/usr/bin/env bash
# Set-up and everyday commands for a fresh Debian 12 machine.
#   tools/dev.sh run    install what is missing, build, start the window program
#   tools/dev.sh test   install what is missing, check the format, build, run every test
#   tools/dev.sh format format every C++ file with clang-format (.clang-format)
#   tools/dev.sh tsan   build the split engine's and the export's tests with ThreadSanitizer and run them
#   tools/dev.sh deps   only install what is missing
#   tools/dev.sh bench-deps   install the benchmarks' corpus tools and peers (ffmpeg, gifsicle, webp, ImageMagick)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

build_packages=(cmake g++ make pkg-config qt6-base-dev libspng-dev libdeflate-dev libwebp-dev zlib1g-dev libavif-dev libjxl-dev libimagequant-dev)
run_packages=(fonts-wine xdg-utils)
# giflib is the oracle our LZW decoder is tested against; the programs do not link it.
test_packages=(desktop-file-utils appstream lintian clang libclang-rt-14-dev libgif-dev clang-format)
# bench/: the corpus (make-corpus.sh; webp has gif2webp) and the peers the benchmarks compare against.
bench_packages=(ffmpeg gifsicle imagemagick fonts-dejavu-core webp libavif-bin libjxl-tools)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "dev.sh: need root to install packages: $*" >&2
        exit 1
    fi
}

install_missing() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "dev.sh: installing ${missing[*]}" >&2
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
    fi
}

# Builds belong to the invoking user even when the script runs under sudo.
as_user() {
    if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
        sudo -u "$SUDO_USER" -E "$@"
    else
        "$@"
    fi
}

clang_format=${CLANG_FORMAT:-clang-format}

# Every C++ file of ours, build folders left out.
cxx_files() {
    find "$root/src" "$root/tests" "$root/bench" "$root/tools" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
        sort -z
}

# Lists the files clang-format would change and fails when there are any.
check_format() {
    local files=()
    mapfile -d '' files < <(cxx_files)
    local unformatted
    unformatted=$("$clang_format" --style=file --dry-run "${files[@]}" 2>&1 |
        sed -n 's/^\(.*\):[0-9]*:[0-9]*: [a-z]*: code should be clang-formatted.*/\1/p' | sort -u)
    if [ -n "$unformatted" ]; then
        echo "dev.sh: clang-format would change these files (run tools/dev.sh format):" >&2
        echo "$unformatted" | sed "s|^$root/|  |" >&2
        return 1
    fi
}

build() {
    local dir=$1
    shift
    as_user cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
    as_user cmake --build "$dir" -j "$jobs"
}

case "${1:-}" in
deps)
    install_missing "${build_packages[@]}" "${run_packages[@]}" "${test_packages[@]}"
    ;;
bench-deps)
    install_missing "${bench_packages[@]}"
    ;;
run)
    install_missing "${build_packages[@]}" "${run_packages[@]}"
    build "$root/build" -DBUILD_TESTING=OFF
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        echo "framecleave: no graphical display here (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
        echo "The window program needs a desktop session. For scripts and servers use the command line:" >&2
        echo "  $root/build/src/framecleave-cli --help" >&2
        exit 1
    fi
    as_user "$root/build/src/framecleave"
    ;;
format)
    install_missing clang-format
    cxx_files | xargs -0 "$clang_format" --style=file -i
    ;;
test)
    install_missing "${build_packages[@]}" "${run_packages[@]}" "${test_packages[@]}"
    check_format
    build "$root/build-test" -DBUILD_TESTING=ON -DFRAMECLEAVE_WERROR=ON
    cd "$root/build-test"
    as_user ctest --output-on-failure -j "$jobs"
    ;;
tsan)
    # The thread pools' tests under ThreadSanitizer, in a tree of its own (it cannot share one with ASan).
    install_missing "${build_packages[@]}" "${test_packages[@]}"
    as_user cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
        -DFRAMECLEAVE_TSAN=ON >/dev/null
    as_user cmake --build "$root/build-tsan" -j "$jobs" --target TestSplitEngine TestFrameExport
    cd "$root/build-tsan"
    as_user ctest --output-on-failure -R '^core\.(TestSplitEngine|TestFrameExport)$'
    ;;
*)
    sed -n '2,8p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
