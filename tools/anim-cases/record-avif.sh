#!/bin/bash
# Regenerates the AVIF cases and records Chromium's frames of them into tests/data/browser-avif.
#   tools/anim-cases/record-avif.sh [OUTDIR]
# Needs avifenc (apt-get install libavif-bin), ffmpeg with libaom, and Chromium (apt-get install chromium;
# CHROMIUM=path to use another build). The tests read only the recorded files: no tool is needed to run them.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/tests/data/browser-avif}
for tool in avifenc ffmpeg /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "record-avif: $tool is needed" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/avif-cases.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

/usr/bin/python3 "$here/gen-avif-cases.py" "$work/cases"
mkdir -p "$out"
find "$out" -maxdepth 1 -type f -name '*.avif' -delete
/usr/bin/python3 "$here/record-chromium.py" "$work/cases" "$out"
