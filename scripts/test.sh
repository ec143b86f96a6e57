#!/usr/bin/env bash
# Installs what the build needs, builds everything and runs the tests three times: a
# plain build, a build under AddressSanitizer and UndefinedBehaviorSanitizer, and a
# clang build whose thread-safety analysis fails on any unguarded access. A fourth
# stage runs the tests of the code that works on several threads under
# ThreadSanitizer; the last fuzzes each decoder for a minute (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)
# ctest_args: extra ctest arguments for the next run; build_targets: what it builds
# (everything when empty).
ctest_args=()
build_targets=()
run() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  if [ ${#build_targets[@]} -gt 0 ]; then
    cmake --build "$dir" -j "$jobs" --target "${build_targets[@]}"
  else
    cmake --build "$dir" -j "$jobs"
  fi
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

# ThreadSanitizer (clang's: libclang-rt-14-dev holds its run-time, llvm the
# symbolizer of its reports) over the queues, the IPC layer, the pass-through transport and its port plug-in,
# the simulated cameras' threads, the driver, the service and its client. The tests
# of the camera library bridge and of the kit run on one thread, and loading every
# camera library under the instrumentation takes minutes: the other stages run them.
build_targets=(test_platform test_platform_ipc test_access test_simulator test_plugin
  test_plugin_lookup test_driver test_e2e test_service test_client test_service_e2e)
tsan_suites='HVDispatchQueueTest|HVGlobalQueueTest|HVSemaphoreTest|HVRunLoopThreadTest'
tsan_suites+='|HVManualQueueTest|HVIPC[A-Za-z]*|HVLogTest|Transport|HVICC[A-Za-z]*'
tsan_suites+='|HVGPhotoBridgeTransport|HalvoICC[A-Za-z]*|SimulatedCamera|HVSimICCResponderTest'
tsan_suites+='|HVSimPTPIPServerTest|HVSimCameraTest|HVGPhotoDriver[A-Za-z0-9]*|HVE2E[A-Za-z0-9]*'
tsan_suites+='|HVCameraService[A-Za-z]*|HVTetherClientSessionTest|HVTetherCommandTest'
tsan_suites+='|HVServiceBlackBoxTest|NotificationCenter'
ctest_args=(-R "^(${tsan_suites})\\.")
CC=clang CXX=clang++ run build-tsan -DHV_TSAN=ON -DHV_BUILD_BENCHMARKS=OFF

./scripts/fuzz.sh
