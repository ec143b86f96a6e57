#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs the tests three times: a
# plain build, a build under AddressSanitizer and UndefinedBehaviorSanitizer, and a
# clang build whose thread-safety analysis fails on any unguarded access.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)
run() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" </dev/null
}

run build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run build-sanitize -DHV_SANITIZE=ON -DHV_BUILD_BENCHMARKS=OFF
CC=clang CXX=clang++ run build-clang -DHV_BUILD_BENCHMARKS=OFF
