#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
BUILD_DIR=${PLUMO_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR"
if [[ -x "$BUILD_DIR/app/plumo" ]]; then
    exec "$BUILD_DIR/app/plumo" "$@"
fi
cat <<TXT

The application is not built yet. The command-line tools are:

  $BUILD_DIR/tools/plumo-libs [folder]
      Loads the conversion and the player library sets (from the folder
      first, when given) and lists every library with its file name, state
      and version, or the error that stopped it.

TXT
exec "$BUILD_DIR/tools/plumo-libs" "$@"
