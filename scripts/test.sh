#!/usr/bin/env bash
# Installs what the build needs, then runs the checks in stages, each timed:
#   format    every C and C++ source as the project's .clang-format writes it
#   sanitize  clang, AddressSanitizer + UndefinedBehaviorSanitizer, every target
#             (tests, benchmarks, fuzz targets), every test; clang's thread-safety
#             analysis fails the build on any access the annotations do not allow
#   fuzz      each fuzz target of that build for a short fixed time (scripts/fuzz.sh)
#   tsan      the test programs labelled "threads" under ThreadSanitizer
#   main      the main job's own build (g++, as scripts/run.sh builds it): the
#             service program, its plug-ins and the client
#   tidy      clang-tidy with the project's .clang-tidy over every source outside
#             tests/ and bench/, through the main build's compile commands; any
#             finding fails
# The checked builds are compiled at -O1 with line tables only and each test program
# as one unit: the sanitizers need no more, and the build dominates the run.
# HV_STAGES (default "format sanitize fuzz tsan main tidy") chooses stages; scripts/ci-budget.sh
# runs them pinned to two processors.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)
stages=${HV_STAGES:-format sanitize fuzz tsan main tidy}
check_flags=(
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  -DHV_UNITY_TESTS=ON
)
# Tests wait on sockets, child processes and timers as much as they compute: twice as
# many at a time as processors keeps a small machine busy.
test_jobs=$((jobs * 2))

timings=()
stage() {
  local name=$1
  shift
  case " $stages " in *" $name "*) ;; *) return 0 ;; esac
  echo "=== stage $name"
  local start=$SECONDS
  "$@"
  timings+=("$(printf '%-9s %4d s' "$name" $((SECONDS - start)))")
}

sanitize() {
  CC=clang CXX=clang++ cmake -S . -B build-sanitize "${check_flags[@]}" -DHV_FUZZ=ON >/dev/null
  cmake --build build-sanitize -j "$jobs"
  cmake --build build-sanitize -j "$jobs" --target hv_fuzz_targets
  # The leak checker stops every thread at exit to scan them, and on a fully loaded
  # machine its tracer has crashed doing so ("Tracer caught signal 11") while the
  # process-lived transport and simulator threads were busy. A sanitized test gets a
  # second run; one that fails twice fails the build.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -j "$test_jobs" --repeat until-pass:2 </dev/null
}

# ThreadSanitizer (clang's: libclang-rt-14-dev holds its run-time, llvm the symbolizer
# of its reports). The programs declare the label where they are declared
# (tests/**/CMakeLists.txt); the single-threaded bridge and kit programs carry none,
# as loading every camera library under the instrumentation takes minutes.
tsan() {
  CC=clang CXX=clang++ cmake -S . -B build-tsan "${check_flags[@]}" -DHV_TSAN=ON \
    -DHV_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build build-tsan -j "$jobs" --target hv_threaded_tests
  ctest --test-dir build-tsan --output-on-failure -j "$test_jobs" -L threads </dev/null
}

main_job() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$jobs" --target HalvoCameraService_gphoto2 halvo-tether
}

# The tests and benchmarks are left out: their checks would double the stage for code
# that ships in nothing, and the sanitizers already run all of it.
tidy() {
  [ -f build/compile_commands.json ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  # xargs ends with 123 when any clang-tidy found something; pipefail passes that on.
  git ls-files -z '*.c' '*.cpp' ':!tests/' ':!bench/' |
    xargs -0 -n 4 -P "$jobs" clang-tidy -p build --quiet --warnings-as-errors='*' 2>&1 |
    sed '/^[0-9]* warnings generated\.$/d'
}

format() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z '*.c' '*.cpp' '*.h'
  else
    find . -path './build*' -prune -o \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print0
  fi | xargs -0 clang-format --dry-run -Werror
}

stage format format
stage sanitize sanitize
stage fuzz ./scripts/fuzz.sh build-sanitize
stage tsan tsan
stage main main_job
stage tidy tidy

echo "=== stage times ($jobs processors)"
printf '%s\n' "${timings[@]}"
