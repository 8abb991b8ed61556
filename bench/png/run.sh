#!/bin/sh
# run.sh BENCH-BINARY PROJECT-ROOT CACHE-DIR [fc-png-bench options...]
# Runs the PNG encoder benchmark over the corpus and the larger conformance GIFs.
set -eu
bench=$1 root=$2 cache=$3
shift 3
corpus=${FC_BENCH_CORPUS:-$root/bench/corpus}
[ -d "$corpus" ] && ls "$corpus"/*.gif >/dev/null 2>&1 || sh "$root/bench/make-corpus.sh" "$corpus"
conformance=$root/../shared/testdata/gif-conformance
extra=
for f in wuffs/test/data/harvesters.gif wuffs/test/data/gifplayer-muybridge.gif wuffs/test/data/hibiscus.regular.gif \
    wuffs/test/data/muybridge.gif wuffs/test/data/bricks-dither.gif peterdn-gif-test-suite/gifs/animated_loop_interlaced.gif; do
    [ -f "$conformance/$f" ] && extra="$extra $conformance/$f"
done
# Debian's ImageMagick policy (256 MiB memory, 1 GiB disk) refuses the large corpus files with "cache resources
# exhausted"; a policy of our own, for this run only, lets them finish as on a default build.
mkdir -p "$cache"
cat >"$cache/policy.xml" <<'POLICY'
<policymap>
  <policy domain="resource" name="area" value="16GP"/>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="disk" value="16GiB"/>
</policymap>
POLICY
export MAGICK_CONFIGURE_PATH="$cache"
# shellcheck disable=SC2086
exec "$bench" --cache "$cache" "$@" "$corpus"/*.gif $extra
