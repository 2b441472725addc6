#!/bin/sh
# Installs what is missing, builds, and runs every test: the full suite in
# the normal build, the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and a short run of each fuzz target.
set -eu
cd "$(dirname "$0")/.."
JOBS="$(nproc)"

scripts/deps.sh

echo "== build and test (RelWithDebInfo)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
(cd build && ctest --output-on-failure -j "$JOBS")

echo "== unit tests under ASan + UBSan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOL_SANITIZE=ON \
    -DZOL_BENCH=OFF -DZOL_DESKTOP=OFF >/dev/null
cmake --build build-asan
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest -L unit --output-on-failure -j "$JOBS")

echo "== fuzz targets (short run each)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZOL_FUZZ=ON -DZOL_TESTS=OFF -DZOL_BENCH=OFF -DZOL_DESKTOP=OFF >/dev/null
cmake --build build-fuzz --target fuzzers
for f in build-fuzz/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    name="$(basename "$f")"
    corpus="build-fuzz/corpus/$name"
    mkdir -p "$corpus"
    seeds="fuzz/seeds/${name#fuzz_}"
    [ -d "$seeds" ] || seeds=""
    echo "-- $name"
    "$f" -max_total_time="${ZOL_FUZZ_SECONDS:-20}" -print_final_stats=1 "$corpus" $seeds 2>&1 | tail -3
done
echo "all tests passed"
