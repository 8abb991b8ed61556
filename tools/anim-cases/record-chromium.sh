#!/bin/bash
# Regenerates the composition cases and records Chromium's frames of them into tests/data/browser.
#   tools/anim-cases/record-chromium.sh [OUTDIR]
# Needs cwebp (apt-get install webp) and Chromium (apt-get install chromium; CHROMIUM=path to use another build).
# The tests read only the recorded files: neither tool is needed to run them.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/tests/data/browser}
for tool in cwebp /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "record-chromium: $tool is needed" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/anim-cases.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

/usr/bin/python3 "$here/gen-cases.py" "$work/cases"
mkdir -p "$out"
# Case files that are no longer generated must not linger beside the new ones.
find "$out" -maxdepth 1 -type f \( -name '*.webp' -o -name '*.png' \) -delete
/usr/bin/python3 "$here/record-chromium.py" "$work/cases" "$out"
