#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds with every warning
# an error, runs every test and clang-tidy. Then the libraries and their
# tests are built and run again under the sanitizers, and the fuzz targets
# run over their seeds:
#   address  AddressSanitizer with UndefinedBehaviorSanitizer, every test of
#            the libraries and the tools (build-asan);
#   thread   ThreadSanitizer, the conversion component and the player
#            (build-tsan);
#   fuzz     each libFuzzer target over its seed corpus and then for
#            PLUMO_FUZZ_SECONDS (default 30) more (build-fuzz).
# PLUMO_SANITIZERS chooses: 1 (the default) all three, 0 none (a quick local
# run), or one of "address", "thread" and "fuzz". PLUMO_LINT=0 leaves out the
# format and clang-tidy checks. Arguments go to the first ctest.
set -euo pipefail
cd "$(dirname "$0")"
SANITIZERS=${PLUMO_SANITIZERS:-1}
case "$SANITIZERS" in
0 | 1 | address | thread | fuzz) ;;
*)
    echo "test.sh: PLUMO_SANITIZERS must be 0, 1, address, thread or fuzz" >&2
    exit 2
    ;;
esac
LINT=${PLUMO_LINT:-1}
scripts/install-deps
BUILD_DIR=${PLUMO_BUILD_DIR:-build}

stamp() { date +%s; }
started=$(stamp)
if [[ "$LINT" != 0 ]]; then
    scripts/check-format
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLUMO_WERROR=ON \
    ${PLUMO_CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR"
(cd "$BUILD_DIR" && ctest --output-on-failure --timeout 300 -j"$(nproc)" "$@")
echo "test.sh: build and tests took $(($(stamp) - started)) s"
if [[ "$LINT" != 0 ]]; then
    begun=$(stamp)
    scripts/check-tidy "$BUILD_DIR"
    echo "test.sh: clang-tidy took $(($(stamp) - begun)) s"
fi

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
# Blocks that a media library keeps for itself are left out of the leak
# reports, for the test programs and the tools they run alike.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan_media_libraries.supp}

if [[ "$SANITIZERS" == 1 || "$SANITIZERS" == address ]]; then
    sanitize address "${PLUMO_ASAN_BUILD_DIR:-build-asan}"
fi
if [[ "$SANITIZERS" == 1 || "$SANITIZERS" == thread ]]; then
    sanitize thread "${PLUMO_TSAN_BUILD_DIR:-build-tsan}" \
        make-fixtures engine_converter_tests soak_tests \
        player_tests player_component_tests player_tool_tests plumo-play
fi
if [[ "$SANITIZERS" == 1 || "$SANITIZERS" == fuzz ]]; then
    begun=$(stamp)
    FUZZ_JOBS=$(nproc) bench/fuzz.sh "${PLUMO_FUZZ_SECONDS:-30}"
    echo "test.sh: fuzzing took $(($(stamp) - begun)) s"
fi
echo "test.sh: everything took $(($(stamp) - started)) s"
