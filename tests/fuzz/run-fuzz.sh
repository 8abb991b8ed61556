#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs one fuzzing session on the seed corpus.
#   tests/fuzz/run-fuzz.sh [-t seconds] [-T seconds-per-input] [-b build-dir] [-j jobs] [target]
# target: fuzz_tgpimage (default), fuzz_split or fuzz_lzw (our LZW decoder against giflib). The corpus grows
# in <build-dir>/corpus/<target>; crashing, leaking or slow inputs land in <build-dir>/artifacts/<target>.
# Exits 77 (skipped) without clang/libFuzzer.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
seconds=600
build="$root/build-fuzz"
jobs=1
unit_timeout=25
while getopts "t:T:b:j:" option; do
    case $option in
    t) seconds=$OPTARG ;;
    T) unit_timeout=$OPTARG ;;
    b) build=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) sed -n '3,6p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
target=${1:-fuzz_tgpimage}

if ! command -v clang++ >/dev/null 2>&1; then
    echo "run-fuzz: clang++ is not installed (Debian: clang libclang-rt-14-dev); fuzzing skipped" >&2
    exit 77
fi
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer,address,undefined -o /dev/null - 2>/dev/null; then
    echo "run-fuzz: clang cannot link libFuzzer with ASan/UBSan (Debian: libclang-rt-14-dev); fuzzing skipped" >&2
    exit 77
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DFRAMECLEAVE_FUZZ=ON -DFRAMECLEAVE_SANITIZE=ON -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target "$target" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

corpus="$build/corpus/$target"
artifacts="$build/artifacts/$target"
mkdir -p "$corpus" "$artifacts"
"$root/tests/fuzz/make-seeds.sh" "$corpus"

# Known crashers first: each must now pass.
regressions=("$root"/tests/data/fuzz/*)
if [ -e "${regressions[0]}" ]; then
    "$build/tests/fuzz/$target" -rss_limit_mb=4096 "${regressions[@]}" >"$artifacts/regressions.log" 2>&1 || {
        tail -n 60 "$artifacts/regressions.log" >&2
        echo "run-fuzz: a regression input fails again (log: $artifacts/regressions.log)" >&2
        exit 1
    }
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
echo "run-fuzz: $target for ${seconds}s, $jobs job(s); corpus $corpus, findings in $artifacts" >&2
cd "$artifacts"
exec "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout="$unit_timeout" -rss_limit_mb=4096 -max_len=65536 \
    -print_final_stats=1 -dict="$root/tests/fuzz/gif.dict" -artifact_prefix="$artifacts/" \
    $([ "$jobs" -gt 1 ] && echo "-jobs=$jobs -workers=$jobs") "$corpus"
