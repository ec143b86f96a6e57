#!/usr/bin/env bash
# Fuzzing: runs each libFuzzer target of tests/fuzz for a fixed time (all at once, at
# most one per processor), starting from a scratch copy of its seed corpus and its
# regression inputs. The targets come from the build folder given (default $build/,
# configured here with clang and HV_FUZZ=ON when it holds no build yet). A crash, a
# sanitizer report, a failed check, an input that runs for more than ten seconds or a
# leak fails the run; the input that did it is left in <build>/fuzz-artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
jobs=$(nproc)
fuzz_seconds=${HV_FUZZ_SECONDS:-30}
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHV_FUZZ=ON \
    -DHV_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build" -j "$jobs" --target hv_fuzz_targets
rm -rf "$build/fuzz-work" "$build/fuzz-artifacts"
mkdir -p "$build/fuzz-artifacts"
fuzz_failed=()
fuzz_pids=()
fuzz_names=()
for corpus in tests/fuzz/corpus/*/; do
  name=$(basename "$corpus")
  options=(-max_total_time="$fuzz_seconds" -timeout=10 -print_final_stats=1
           -artifact_prefix="$PWD/$build/fuzz-artifacts/$name-")
  case $name in kit_* | bridge_*) options+=(-dict=tests/fuzz/json.dict) ;; esac
  mkdir -p "$build/fuzz-work/$name"
  cp -r "$corpus". "$build/fuzz-work/$name/"
  if [ -d "tests/fuzz/regressions/$name" ]; then
    cp -r "tests/fuzz/regressions/$name/." "$build/fuzz-work/$name/"
  fi
  "$build/tests/fuzz/fuzz_$name" "${options[@]}" "$build/fuzz-work/$name" \
    >"$build/fuzz-work/$name.log" 2>&1 </dev/null &
  fuzz_pids+=($!)
  fuzz_names+=("$name")
  if [ ${#fuzz_pids[@]} -ge "$jobs" ]; then
    wait "${fuzz_pids[0]}" || fuzz_failed+=("${fuzz_names[0]}")
    fuzz_pids=("${fuzz_pids[@]:1}")
    fuzz_names=("${fuzz_names[@]:1}")
  fi
done
for i in "${!fuzz_pids[@]}"; do
  wait "${fuzz_pids[$i]}" || fuzz_failed+=("${fuzz_names[$i]}")
done
for log in "$build"/fuzz-work/*.log; do
  echo "fuzz $(basename "$log" .log): $(grep -h 'stat::number_of_executed_units' "$log" || echo 'no stats')"
done
if [ ${#fuzz_failed[@]} -gt 0 ]; then
  for name in "${fuzz_failed[@]}"; do
    echo "fuzz target $name failed:"
    tail -n 60 "$build/fuzz-work/$name.log"
  done
  exit 1
fi
