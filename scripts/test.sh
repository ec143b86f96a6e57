#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs the tests three times: a
# plain build, a build under AddressSanitizer and UndefinedBehaviorSanitizer, and a
# clang build whose thread-safety analysis fails on any unguarded access.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)
# ctest_args: extra ctest arguments for the next run.
ctest_args=()
run() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${ctest_args[@]}" </dev/null
}

run build
# The leak checker stops every thread at exit to scan them, and on a fully loaded
# machine its tracer has crashed doing so ("Tracer caught signal 11") while the
# process-lived transport and simulator threads were busy. A sanitized test gets a
# second run; one that fails twice fails the build.
ctest_args=(--repeat until-pass:2)
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run build-sanitize -DHV_SANITIZE=ON -DHV_BUILD_BENCHMARKS=OFF
ctest_args=()
CC=clang CXX=clang++ run build-clang -DHV_BUILD_BENCHMARKS=OFF
