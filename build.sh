#!/usr/bin/env bash
# Builds quentaro and quentaro87, and runs them or the tests.
#
#   ./build.sh          build both programs (Release) into build/
#   ./build.sh run ...  build, then start quentaro at the console with the given options
#   ./build.sh test     build, then run every test (both programs) through CTest
#
# Missing build tools are installed from the system's package manager first.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake g++ make python3 bc libgtest-dev libbenchmark-dev libreadline-dev man-db)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >&2
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs" >/dev/null

case "${1:-build}" in
  build) ;;
  run) shift; exec ./build/quentaro "$@" ;;
  test) cd build && exec ctest --output-on-failure -j "$jobs" ;;
  *) echo "usage: $0 [build|run [options]|test]" >&2; exit 2 ;;
esac
