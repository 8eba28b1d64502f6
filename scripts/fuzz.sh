#!/usr/bin/env bash
# Builds the request-reader fuzz targets with clang 14 (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each for a bounded time, then
# the JSON target once on a 200 MiB body of "[". Exits non-zero on any crash, leak,
# time-out or memory blow-up.
#   FUZZ_SECONDS   time per target (default 30)
#   FUZZ_BUILD     build folder (default build-fuzz)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${FUZZ_BUILD:-$here/build-fuzz}"
seconds="${FUZZ_SECONDS:-30}"

cmake -S "$here/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

common=(-rss_limit_mb=2048 -timeout=20 -print_final_stats=1)
for name in query json; do
    corpus="$build/corpus/$name"
    mkdir -p "$corpus"
    echo "fuzz_$name: ${seconds}s"
    # New inputs go to the corpus in the build folder; the checked-in seeds are only read.
    (cd "$build" && "./fuzz_$name" "${common[@]}" -max_total_time="$seconds" -max_len=65536 \
        -dict="$here/fuzz/$name.dict" "$corpus" "$here/fuzz/seeds/$name")
done

deep="$build/deep-brackets.json"
if [ ! -s "$deep" ]; then head -c 209715200 /dev/zero | tr '\0' '[' >"$deep"; fi
echo "fuzz_json: 200 MiB of \"[\""
start=$SECONDS
(cd "$build" && ./fuzz_json "${common[@]}" "$deep")
echo "deep brackets took $((SECONDS - start))s"
