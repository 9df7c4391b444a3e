#!/bin/sh
# The full soak of the conversion component: builds the soak tests (in
# build-soak, without the Qt application) and runs them at full size.
#
# 1. 50 generated files of varied sizes, codecs and containers in one batch,
#    two at a time, with random pauses and stops of single tasks. It prints
#    the seed, the counts of finished and stopped tasks, the time and the
#    resident memory after the 10th and the 50th conversion, and fails when
#    an output does not decode, a file outside the output folder changed, or
#    the memory after the 50th conversion is more than 10 % above that after
#    the 10th.
# 2. 2,000 short files in one batch under a limit of 256 open files. It
#    prints the open files before, with every task queued and at most while
#    converting, and the resident memory after the 100th and after the last
#    conversion, and fails when a file does not convert or the memory after
#    the last is more than 20 % above that after the 100th.
#
#   bench/soak.sh [BUILD_FOLDER] [FILES] [MANY]  (defaults: build-soak, 50, 2000)
#   PLUMO_SOAK_SEED=N bench/soak.sh              repeats the run of seed N
set -eu

cd "$(dirname "$0")/.."
build=${1:-build-soak}
files=${2:-50}
many=${3:-2000}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLUMO_BUILD_APP=OFF >/dev/null
cmake --build "$build" --target soak_tests
baseline=10
[ "$files" -gt "$baseline" ] || baseline=$(((files + 2) / 3))
manyBaseline=100
[ "$many" -gt "$manyBaseline" ] || manyBaseline=$(((many + 2) / 3))
PLUMO_SOAK_FILES=$files PLUMO_SOAK_RSS_FROM=$baseline \
    PLUMO_SOAK_MANY=$many PLUMO_SOAK_MANY_RSS_FROM=$manyBaseline PLUMO_SOAK_MANY_FDS=256 \
    "$build/tests/soak/soak_tests"
