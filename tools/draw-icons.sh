#!/usr/bin/env bash
# Rebuilds the checked-in icon PNGs in resources/icons from tools/draw-icons.cpp (needs qt6-base-dev).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O1 -fPIC "$root/tools/draw-icons.cpp" -o "$work/draw-icons" $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$work/draw-icons" "$root/resources/icons"
