#!/bin/sh
# Batch throughput of the conversion component: converts eight short
# fixtures (2 s each, various containers and codecs) into libx264 + AAC, as
# one batch with one task at a time and with two in parallel, RUNS times
# each, and prints the median wall times and their ratio.
#
#   bench/batch.sh [BUILD_FOLDER] [RUNS]    (defaults: build, 5)
set -eu

build=${1:-build}
runs=${2:-5}
tool="$build/bench/bench-batch"
maker="$build/tests/fixtures/make-fixtures"
for program in "$tool" "$maker"; do
    [ -x "$program" ] || { echo "missing $program (build the project first)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "making the fixtures..."
"$maker" "$work/media" >/dev/null
mkdir "$work/out"
set -- h264_aac.mp4 mpeg4_vorbis.mkv mpeg4_mp3.avi mpeg2_mp2.ts wmv2_wmav2.wmv \
    two_audio.mkv subtitle.mkv metadata.mkv
inputs=""
for file in "$@"; do
    inputs="$inputs $work/media/$file"
done

# Median wall time of `runs` batches with at most $1 parallel tasks.
measure() {
    times=""
    i=0
    while [ "$i" -lt "$runs" ]; do
        # shellcheck disable=SC2086
        if ! seconds=$("$tool" "$1" "$work/out" $inputs 2>"$work/errors"); then
            echo "failed: $tool $1" >&2
            cat "$work/errors" >&2
            return 1
        fi
        times="$times $seconds"
        i=$((i + 1))
    done
    printf '%s\n' $times | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

echo "eight files, median of $runs runs each"
one=$(measure 1)
two=$(measure 2)
awk -v a="$one" -v b="$two" 'BEGIN {
    printf "1 task at a time   %6.2fs\n2 tasks in parallel %6.2fs   speed-up %4.2f\n",
        a, b, (b > 0 ? a / b : 0) }'
