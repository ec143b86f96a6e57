#!/usr/bin/env bash
# Installs what the build needs, then runs the checks in stages, each timed:
#   format    every C and C++ source as the project's .clang-format writes it
#   sanitize  clang, AddressSanitizer + UndefinedBehaviorSanitizer, every target
#             (tests, benchmarks, fuzz targets), every test; clang's thread-safety
#             analysis fails the build on any access the annotations do not allow
#   fuzz      each fuzz target of that build for a short fixed time (scripts/fuzz.sh)
#   tsan      the test programs labelled "threads" under ThreadSanitizer
#   main      the main job's own build (g++ at scripts/run.sh's optimisation, without
#             its debug information, which changes no diagnostic and no code): the
#             service program, its plug-ins and the client
#   tidy      clang-tidy with the project's .clang-tidy over every source outside
#             tests/ and bench/, through the main build's compile commands; any
#             finding fails (scripts/tidy.sh)
# The checked builds are compiled at -O1 with line tables only and each test program
# as one unit: the sanitizers need no more, and the build dominates the run. Where the
# tidy stage runs with others, it starts first at the lowest priority and takes only
# the processor time they leave (the tests wait on sockets, processes and timers); its
# stage then waits for what is left of it.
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
# run.sh's build type; the debug information is what takes g++ longest to write.
main_flags=(
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
)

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
  # second run; one that fails twice fails the build, and so does one whose first run
  # failed for any other cause (scripts/ctest-retries.sh names every test that needed
  # the second run, with what ended its first).
  local status=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -j "$test_jobs" --repeat until-pass:2 \
    </dev/null || status=$?
  ./scripts/ctest-retries.sh build-sanitize || status=1
  return "$status"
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

configure_main() {
  [ -f build-main/CMakeCache.txt ] || cmake -S . -B build-main "${main_flags[@]}" >/dev/null
}

main_job() {
  configure_main
  cmake --build build-main -j "$jobs" --target HalvoCameraService_gphoto2 halvo-tether
}

# The tests and benchmarks are left out: their checks would double the stage for code
# that ships in nothing, and the sanitizers already run all of it. With other stages
# to run, clang-tidy starts before them in its own process group (ended with the
# script), and the stage collects its findings.
tidy_pid=
tidy_started=
start_tidy() {
  case " $stages " in *" tidy "*) ;; *) return 0 ;; esac
  [ "$stages" != tidy ] || return 0
  configure_main
  tidy_started=$SECONDS
  setsid nice -n 19 ./scripts/tidy.sh build-main >build-main/tidy.log 2>&1 </dev/null &
  tidy_pid=$!
  trap '[ -z "$tidy_pid" ] || kill -- "-$tidy_pid" 2>/dev/null || true' EXIT
}

tidy() {
  if [ -z "$tidy_pid" ]; then
    configure_main
    ./scripts/tidy.sh build-main
    return
  fi
  local status=0
  wait "$tidy_pid" || status=$?
  tidy_pid=
  cat build-main/tidy.log
  echo "clang-tidy ended $((SECONDS - tidy_started)) s after it started beside the other stages"
  return "$status"
}

format() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z '*.c' '*.cpp' '*.h'
  else
    find . -path './build*' -prune -o \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print0
  fi | xargs -0 clang-format --dry-run -Werror
}

stage format format
start_tidy
stage sanitize sanitize
stage fuzz ./scripts/fuzz.sh build-sanitize
stage tsan tsan
stage main main_job
stage tidy tidy

echo "=== stage times ($jobs processors)"
printf '%s\n' "${timings[@]}"
