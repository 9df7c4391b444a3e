#!/usr/bin/env bash
# Fails when a folder includes from a layer above it. The layers, bottom up:
# media; engine and player; core; then app and tools. Only app/ may use Qt.
set -euo pipefail
src=${1:?source folder}
cd "$src"
bad=0
# forbid FOLDER PATTERN WHAT: reports every include line of FOLDER matching
# PATTERN.
forbid() {
    local hits
    if hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($2)" "$1" --include='*.h' --include='*.cpp'); then
        echo "$1 includes $3:"
        echo "$hits"
        bad=1
    fi
}
qt='Q[A-Za-z]+(>|\.h)|Qt[A-Za-z]*/'
for lib in media engine player core; do
    forbid "$lib" "$qt" "Qt"
done
# names OWN FOLDER...: the header names the folders hold that OWN does not,
# as one pattern.
names() {
    local own=$1
    shift
    comm -23 <(find "$@" -maxdepth 2 -name '*.h' -printf '%f\n' | sort -u) \
        <(find "$own" -maxdepth 2 -name '*.h' -printf '%f\n' | sort -u) |
        paste -sd'|' | sed 's/\./\\./g'
}
forbid media "$(names media engine player core app tools)" "a header of a layer above it"
forbid engine "$(names engine player core app tools)" "a header of a layer above it"
forbid player "$(names player engine core app tools)" "a header of a layer beside or above it"
forbid core "$(names core app tools)" "a header of the application or the tools"
forbid tools "$(names tools app)" "a header of the application"
echo "checked media, engine, player, core and tools"
exit $bad
