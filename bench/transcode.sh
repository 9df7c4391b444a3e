#!/bin/sh
# Conversion speed and memory of plumo-transcode against the Debian ffmpeg
# tool with the same settings, on a 30-second 1920x1080 H.264 + AAC clip.
# Prints, per case, the median wall time of each, their ratio and the peak
# resident memory of each. A filter case runs the same video filters in
# both; the hook case compares plumo with and without a custom frame hook
# that leaves the pictures as they are.
#
#   bench/transcode.sh [BUILD_FOLDER] [RUNS]    (defaults: build, 5)
set -eu

build=${1:-build}
runs=${2:-5}
tool="$build/tools/plumo-transcode"
maker="$build/tests/fixtures/make-fixtures"
hook="$build/bench/bench-transcode-hook"
for program in "$tool" "$maker" "$hook"; do
    [ -x "$program" ] || { echo "missing $program (build the project first)" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "the ffmpeg tool is needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clip="$work/bench_1080p.mp4"
echo "making the clip..."
"$maker" --bench "$work" >/dev/null

# Runs a command `runs` times; prints "median_seconds peak_kB".
measure() {
    times=""
    peak=0
    i=0
    while [ "$i" -lt "$runs" ]; do
        if ! /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/errors"; then
            echo "failed: $*" >&2
            cat "$work/errors" >&2
            return 1
        fi
        read -r seconds kb <"$work/time"
        times="$times $seconds"
        [ "$kb" -gt "$peak" ] && peak=$kb
        i=$((i + 1))
    done
    median=$(printf '%s\n' $times | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    echo "$median $peak"
}

# One case: a name, then the options both tools take between input and
# output, then the output's extension.
bench_case() {
    name=$1
    options=$2
    extension=$3
    # shellcheck disable=SC2086
    result=$(measure "$tool" -y -i "$clip" $options "$work/plumo.$extension")
    set -- $result
    plumo_time=$1
    plumo_peak=$2
    # shellcheck disable=SC2086
    result=$(measure ffmpeg -nostdin -y -v error -i "$clip" $options "$work/ffmpeg.$extension")
    set -- $result
    ffmpeg_time=$1
    ffmpeg_peak=$2
    awk -v n="$name" -v pt="$plumo_time" -v ft="$ffmpeg_time" -v pm="$plumo_peak" \
        -v fm="$ffmpeg_peak" 'BEGIN {
        printf "%-28s plumo %6.2fs  ffmpeg %6.2fs  ratio %5.2f   peak %7d kB / %7d kB  ratio %5.2f\n",
            n, pt, ft, (ft > 0 ? pt / ft : 0), pm, fm, (fm > 0 ? pm / fm : 0) }'
}

echo "median of $runs runs each"
bench_case "MPEG-4 640x360 2M + AAC" "-vcodec mpeg4 -s 640x360 -b 2000k -acodec aac -ab 128k" mp4
bench_case "libx264 1280x720 + AAC" "-vcodec libx264 -s 1280x720 -acodec aac -ab 128k" mp4
bench_case "stream copy into Matroska" "-vcodec copy -acodec copy" mkv
bench_case "vf hflip + MPEG-4 640x360" "-vf hflip -vcodec mpeg4 -s 640x360 -b 2000k -acodec aac -ab 128k" mp4
"$hook" "$clip" "$work" "$runs" -vcodec mpeg4 -s 640x360 -b 2000k -acodec aac -ab 128k
