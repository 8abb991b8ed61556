#!/usr/bin/env bash
# Fills a libFuzzer corpus folder with seeds: the public GIF conformance files (../shared/testdata beside the
# project, when present) and the project's own fixtures in tests/data: GIF, WebP, PNG/APNG, AVIF and JPEG XL files
# (the browser cases included, not their expected frames). Files are named by content, so a rerun
# adds nothing twice.
#   tests/fuzz/make-seeds.sh <corpus-dir>
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
corpus=${1:?usage: make-seeds.sh <corpus-dir>}
mkdir -p "$corpus"
count=0
while IFS= read -r -d '' file; do
    cp -f "$file" "$corpus/seed-$(sha1sum "$file" | cut -c1-16)"
    count=$((count + 1))
done < <(find "$root/../shared/testdata" "$root/tests/data" -type f \( -iname '*.gif' -o -iname '*.webp' -o -iname '*.png' -o -iname '*.avif' -o -iname '*.jxl' \) -not -path '*/expected/*' -size -2M -print0 2>/dev/null)
echo "make-seeds: $count seed files in $corpus" >&2
