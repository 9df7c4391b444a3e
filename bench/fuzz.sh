#!/bin/sh
# Builds the fuzz targets (tests/fuzz) with clang, libFuzzer and the address
# and undefined-behaviour sanitizers in build-fuzz, writes their seed
# corpora, and runs each target for SECONDS (default 600), printing
# libFuzzer's final statistics: executions, executions per second, coverage
# (cov:, ft:) and corpus size.
#
#   bench/fuzz.sh [SECONDS] [TARGET...]
#
# TARGET is probe, options, records, ini or transcode (default: all).
# FUZZ_JOBS=2 runs two targets at a time (default 1); runs are niced.
# Corpora, logs and crash files stay in build-fuzz/fuzz-work, outside the
# source tree; a corpus grows over runs. A crash is reported at the end and
# its input is kept as build-fuzz/fuzz-work/crashes/<target>/crash-*;
# replay it with build-fuzz/tests/fuzz/fuzz-<target> FILE.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
[ $# -gt 0 ] && shift
targets=${*:-probe options records ini transcode}
jobs=${FUZZ_JOBS:-1}
build="$root/build-fuzz"
work="$build/fuzz-work"

command -v clang++ >/dev/null || { echo "clang++ is needed (scripts/install-deps)" >&2; exit 1; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DPLUMO_FUZZ=ON -DPLUMO_BUILD_APP=OFF >/dev/null
list=""
for t in $targets; do list="$list fuzz-$t"; done
# shellcheck disable=SC2086
cmake --build "$build" -j2 --target fuzz-seeds $list

mkdir -p "$work"
# Each process makes its scratch folder under TMPDIR; a memory file system
# keeps the many small writes and syncs cheap.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    scratch=$(mktemp -d /dev/shm/plumo-fuzz.XXXXXX)
else
    scratch=$(mktemp -d "$work/scratch.XXXXXX")
fi
trap 'rm -rf "$scratch"' EXIT
TMPDIR=$scratch
export TMPDIR

rm -rf "$work/seeds"
"$build/tests/fuzz/fuzz-seeds" "$work/seeds" >/dev/null 2>&1 ||
    { echo "the seed corpora could not be made" >&2; exit 1; }

run() {
    t=$1
    mkdir -p "$work/corpus/$t" "$work/crashes/$t"
    log="$work/$t.log"
    echo "fuzz-$t: running for $seconds s (log: $log)"
    status=0
    (cd "$work/crashes/$t" &&
        nice -n 10 "$build/tests/fuzz/fuzz-$t" -max_total_time="$seconds" \
            -print_final_stats=1 -rss_limit_mb=2560 -timeout=30 -close_fd_mask=1 \
            "$work/corpus/$t" "$work/seeds/$t") >"$log" 2>&1 || status=$?
    {
        echo "== fuzz-$t (exit $status)"
        # The final status line (the last one reached when a run stopped
        # on a finding).
        grep -E '^#[0-9]+[[:space:]]' "$log" | tail -n 1 || true
        grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$log" || true
        echo "corpus files: $(find "$work/corpus/$t" -type f | wc -l)"
        grep -E 'ERROR|runtime error|SUMMARY|Test unit written' "$log" || true
    } >"$work/$t.summary"
}

running=0
for t in $targets; do
    run "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait
        running=0
    fi
done
wait

failed=0
for t in $targets; do
    cat "$work/$t.summary"
    grep -q '(exit 0)' "$work/$t.summary" || failed=1
done
exit $failed
