#!/bin/sh
# The full soak of the conversion component: builds the soak test (in
# build-soak, without the Qt application) and converts 50 generated files
# of varied sizes, codecs and containers in one batch, two at a time, with
# random pauses and stops of single tasks. It prints the seed, the counts of
# finished and stopped tasks, the time and the resident memory after the
# 10th and the 50th conversion, and fails when an output does not decode,
# a file outside the output folder changed, or the memory after the 50th
# conversion is more than 10 % above that after the 10th.
#
#   bench/soak.sh [BUILD_FOLDER] [FILES]    (defaults: build-soak, 50)
#   PLUMO_SOAK_SEED=N bench/soak.sh         repeats the run of seed N
set -eu

cd "$(dirname "$0")/.."
build=${1:-build-soak}
files=${2:-50}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLUMO_BUILD_APP=OFF >/dev/null
cmake --build "$build" --target soak_tests
baseline=10
[ "$files" -gt "$baseline" ] || baseline=$(((files + 2) / 3))
PLUMO_SOAK_FILES=$files PLUMO_SOAK_RSS_FROM=$baseline \
    "$build/tests/soak/soak_tests"
