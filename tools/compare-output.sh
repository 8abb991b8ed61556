#!/usr/bin/env bash
# Compares what two builds of framecleave-cli write for every image under the given folders: `info --json`
# (stdout, stderr, exit status) and `split --manifest` (every file written, stderr, exit status).
#   tools/compare-output.sh OLD-CLI NEW-CLI DIR...
# e.g. tools/compare-output.sh /tmp/old/framecleave-cli build/src/framecleave-cli ../shared/testdata tests/data
# Prints one line per file whose output differs, then the counts.
set -uo pipefail
[ $# -ge 3 ] || { sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
old=$1
new=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=0
differences=0
while IFS= read -r -d '' file; do
    files=$((files + 1))
    "$old" info --json "$file" >"$work/old.out" 2>"$work/old.err"
    oldStatus=$?
    "$new" info --json "$file" >"$work/new.out" 2>"$work/new.err"
    newStatus=$?
    if [ "$oldStatus" != "$newStatus" ] || ! cmp -s "$work/old.out" "$work/new.out" \
        || ! cmp -s "$work/old.err" "$work/new.err"; then
        echo "info --json differs: $file (exit $oldStatus / $newStatus)"
        differences=$((differences + 1))
    fi
    rm -rf "$work/old" "$work/new"
    mkdir "$work/old" "$work/new"
    "$old" split -q -j 1 --manifest -o "$work/old" "$file" >/dev/null 2>"$work/old.err"
    oldStatus=$?
    "$new" split -q -j 1 --manifest -o "$work/new" "$file" >/dev/null 2>"$work/new.err"
    newStatus=$?
    if [ "$oldStatus" != "$newStatus" ] || ! diff -r -q "$work/old" "$work/new" >/dev/null \
        || ! cmp -s "$work/old.err" "$work/new.err"; then
        echo "split --manifest differs: $file (exit $oldStatus / $newStatus)"
        differences=$((differences + 1))
    fi
done < <(find "$@" -type f \( -iname '*.gif' -o -iname '*.webp' -o -iname '*.png' -o -iname '*.apng' \) -print0 | sort -z)
echo "$files files, $differences differences"
