#!/usr/bin/env bash
# Fails when any executable or shared object built by the project depends on
# an FFmpeg library or SDL. The fake libraries made for the loader tests are
# not the project's binaries and are skipped.
set -euo pipefail
build=${1:?build folder}
bad=0
checked=0
while IFS= read -r -d '' f; do
    case "$f" in */fakelibs/*|*/CMakeFiles/*) continue ;; esac
    [ "$(od -An -tx1 -N4 "$f" | tr -d ' \n')" = 7f454c46 ] || continue
    checked=$((checked + 1))
    if ldd "$f" 2>/dev/null | grep -E 'lib(avcodec|avformat|avutil|avfilter|avdevice|swscale|swresample|SDL2)' ; then
        echo "links a media library directly: $f"
        bad=1
    fi
done < <(find "$build" -type f \( -perm -u+x -o -name '*.so*' \) -print0)
echo "checked $checked binaries"
[ "$checked" -gt 0 ] || { echo "no binaries found under $build"; exit 1; }
exit $bad
