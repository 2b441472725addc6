#!/bin/sh
# Long fuzzing runs: builds the libFuzzer targets with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang) and runs each one, one after the
# other, for a given time, keeping its corpus in build-fuzz/corpus/<name>
# and anything it finds in build-fuzz/artifacts/. Prints the executions
# and the coverage each reached; exits non-zero when any target crashed.
#
#   scripts/fuzz-long.sh [seconds per target] [target ...]
#
# Seconds default to 3600; targets default to all (fuzz_block_page, …).
# ZOL_FUZZ_RUNS=N also ends each target after N executions, whichever
# comes first.
# The runs are niced, so the machine stays usable meanwhile.
set -eu
cd "$(dirname "$0")/.."
EACH="${1:-3600}"
[ $# -gt 0 ] && shift

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZOL_FUZZ=ON -DZOL_TESTS=OFF -DZOL_BENCH=OFF -DZOL_DESKTOP=OFF >/dev/null
nice -n 19 cmake --build build-fuzz --target fuzzers

targets="$*"
if [ -z "$targets" ]; then
    targets="$(cd build-fuzz/fuzz && ls fuzz_* | sort)"
fi
mkdir -p build-fuzz/logs build-fuzz/artifacts
failed=0
printf '%-22s %14s %8s %8s  %s\n' target executions cov ft result
for name in $targets; do
    f="build-fuzz/fuzz/$name"
    [ -x "$f" ] || { echo "no such target: $name" >&2; failed=1; continue; }
    corpus="build-fuzz/corpus/$name"
    mkdir -p "$corpus"
    seeds="fuzz/seeds/${name#fuzz_}"
    [ -d "$seeds" ] || seeds=""
    log="build-fuzz/logs/$name.log"
    result=ok
    nice -n 19 "$f" -max_total_time="$EACH" ${ZOL_FUZZ_RUNS:+-runs="$ZOL_FUZZ_RUNS"} -print_final_stats=1 -rss_limit_mb=2048 \
        -artifact_prefix="build-fuzz/artifacts/$name-" "$corpus" $seeds >"$log" 2>&1 || result="CRASH (see $log)"
    execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    last="$(grep -E '^#[0-9]+' "$log" | grep 'cov:' | tail -n 1)"
    cov="$(echo "$last" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')"
    ft="$(echo "$last" | sed -n 's/.*ft: \([0-9]*\).*/\1/p')"
    printf '%-22s %14s %8s %8s  %s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result"
    [ "$result" = ok ] || failed=1
done
exit "$failed"
