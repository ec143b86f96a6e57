#!/usr/bin/env bash
# clang-tidy with the project's .clang-tidy over every C and C++ source outside tests/
# and bench/, through the compile commands of the build folder given (default build/,
# configured as scripts/run.sh configures it when it holds none). Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${HV_TIDY_JOBS:-$(nproc)}
[ -f "$build/compile_commands.json" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# xargs ends with 123 when any clang-tidy found something; pipefail passes that on.
git ls-files -z '*.c' '*.cpp' ':!tests/' ':!bench/' |
  xargs -0 -n 4 -P "$jobs" clang-tidy -p "$build" --quiet --warnings-as-errors='*' 2>&1 |
  sed '/^[0-9]* warnings generated\.$/d'
