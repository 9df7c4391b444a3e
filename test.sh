#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Then the libraries
# and their tests are built and run again under the sanitizers:
#   address  AddressSanitizer with UndefinedBehaviorSanitizer, every test of
#            the media, engine and player libraries (build-asan);
#   thread   ThreadSanitizer, the conversion component and the player
#            (build-tsan).
# PLUMO_SANITIZERS chooses: 1 (the default) both, 0 none (a quick local
# run), or one of "address" and "thread". Arguments go to the first ctest.
set -euo pipefail
cd "$(dirname "$0")"
SANITIZERS=${PLUMO_SANITIZERS:-1}
case "$SANITIZERS" in
0 | 1 | address | thread) ;;
*)
    echo "test.sh: PLUMO_SANITIZERS must be 0, 1, address or thread" >&2
    exit 2
    ;;
esac
scripts/install-deps
BUILD_DIR=${PLUMO_BUILD_DIR:-build}

stamp() { date +%s; }
started=$(stamp)
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${PLUMO_CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR"
(cd "$BUILD_DIR" && ctest --output-on-failure --timeout 300 -j"$(nproc)" "$@")
echo "test.sh: build and tests took $(($(stamp) - started)) s"

# sanitize KIND DIR [BUILD TARGETS...]: configures DIR for the sanitizer
# KIND without the Qt application, builds the targets (all when none are
# given) and runs the tests that were built. A test whose program was not
# built is listed by ctest as "<target>_NOT_BUILT" and is left out.
sanitize() {
    local kind=$1 dir=$2
    shift 2
    local begun
    begun=$(stamp)
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DPLUMO_SANITIZE="$kind" -DPLUMO_BUILD_APP=OFF >/dev/null
    if (($# > 0)); then
        cmake --build "$dir" --target "$@"
    else
        cmake --build "$dir"
    fi
    (cd "$dir" && ctest --output-on-failure --timeout 900 -j"$(nproc)" -E '_NOT_BUILT$')
    echo "test.sh: $kind sanitizer took $(($(stamp) - begun)) s"
}

# Every sanitizer report fails its test program (undefined behaviour stops
# it at once, leaks and races fail it at its end); the options only add
# the stacks that make a report readable.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-second_deadlock_stack=1}

if [[ "$SANITIZERS" == 1 || "$SANITIZERS" == address ]]; then
    sanitize address "${PLUMO_ASAN_BUILD_DIR:-build-asan}"
fi
if [[ "$SANITIZERS" == 1 || "$SANITIZERS" == thread ]]; then
    sanitize thread "${PLUMO_TSAN_BUILD_DIR:-build-tsan}" \
        make-fixtures engine_converter_tests soak_tests \
        player_tests player_component_tests player_tool_tests plumo-play
fi
echo "test.sh: everything took $(($(stamp) - started)) s"
