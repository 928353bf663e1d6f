#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds quentaro and quentaro87, and runs them or the tests.
#
#   ./build.sh          build both programs (Release) into build/
#   ./build.sh run ...  build, then start quentaro at the console with the given options
#   ./build.sh test     build, then run every test (both programs) through CTest
#
# Missing build tools are installed from the system's package manager first.
set -euo pipefail
cd "$(dirname "$0")"

# packages.sh lists the packages and installs those missing.
. ./packages.sh
need_packages "${build_packages[@]}"

jobs=$(nproc 2>/dev/null || echo 2)
# Configured once; after that the build re-runs the configuration itself when
# a CMake file or a transcript case changes. Configured again when packages
# were just installed, or the build was configured otherwise or without a
# test library.
cache=build/CMakeCache.txt
if [ ${#missing[@]} -gt 0 ] || [ ! -f "$cache" ] ||
   ! grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$cache" ||
   grep -qE '^(GTest|benchmark)_DIR:PATH=.*NOTFOUND' "$cache"; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build build -j "$jobs" >/dev/null

case "${1:-build}" in
  build) ;;
  run) shift; exec ./build/quentaro "$@" ;;
  test) cd build && exec ctest --output-on-failure -j "$jobs" ;;
  *) echo "usage: $0 [build|run [options]|test]" >&2; exit 2 ;;
esac
