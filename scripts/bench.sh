#!/usr/bin/env bash
# Builds the benchmarks (in build-bench/, optimised as the service is) and prints every figure beside
# what it is measured against: downloads, small transactions, the IPC round trip,
# live view, capture to fileAdded by files on the card, and the soak. Each program's
# figures (NAME.txt) and log (NAME.log) are kept in bench-results/<date>/; the figures
# are printed again, together, at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
# The gphoto2 client is only a yardstick for the downloads.
./scripts/setup.sh gphoto2

build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHV_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

out=bench-results/$(date +%Y%m%d-%H%M%S)
mkdir -p "$out"

# run NAME COMMAND...: runs one benchmark program and shows its figures; its log lines
# go to NAME.log beside them.
run() {
  local name=$1
  shift
  echo
  echo "== $name"
  if ! "$@" </dev/null 2>"$out/$name.log" | tee "$out/$name.txt"; then
    echo "$name failed: see $out/$name.log"
    failed+=("$name")
  fi
}
failed=()

bench=$build/bench
run downloads "$bench/HVCameraPaths_bench" --benchmark_filter='Memcpy|Download'
run gphoto2-client ./scripts/bench-gphoto2.sh "$build"
run small-transactions "$bench/HVCameraPaths_bench" --benchmark_filter=SmallTransactions
run transport "$bench/HVICCPTPTransport_bench"
run plugin "$bench/halvo_icc_bench"
run ipc "$bench/HVIPC_bench"
run live-view "$bench/HVGPhotoDriverLive_bench"
run service "$bench/HVServiceEndToEnd_bench"
run capture "$bench/HVGPhotoDriverCapture_bench"
run soak "$bench/HVServiceSoak_bench"

# The figures, each beside what it is measured against.
# mbps FILE LABEL: the MB/s printed for exactly that label in a program's summary.
mbps() {
  awk -v label="$2" '{ line = $0; sub(/^ +/, "", line) }
    index(line, label " ") == 1 && $(NF) == "MB/s" {
      rest = substr(line, length(label) + 1); sub(/^ +/, "", rest)
      if (rest ~ /^[0-9.]+ MB\/s$/) { split(rest, f, " "); print f[1]; exit } }' "$out/$1.txt"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print "?"; else printf "%.2f", a / b }'; }
echo
echo "== Figures (whole outputs in $out)"
client=$(sed -n 's/.* \([0-9.]*\) MB\/s$/\1/p' "$out/gphoto2-client.txt" | tail -1)
for path in pass-through PTP/IP; do
  service=$(mbps downloads "$path")
  alone=$(mbps downloads "$path, libgphoto2 alone")
  echo "download $path: $service MB/s = $(ratio "$service" "$alone")x libgphoto2 with no log function ($alone MB/s), $(ratio "$service" "$client")x the gphoto2 client ($client MB/s), $(ratio "$service" "$(mbps downloads memcpy)")x memcpy"
done
grep -h -e ' / ' "$out/small-transactions.txt" | sed 's/^ */small transactions: /'
grep -h -e 'x raw' "$out/ipc.txt" | sed 's/^ */IPC round trip: /'
grep -h -e 'rate reached\|driver / bridge' "$out/live-view.txt" | sed 's/^ */live view: /'
sed -n '/^ratios/,$p' "$out/service.txt" | tail -n +2 | sed 's/^ */service program: /'
echo "capture to fileAdded, by files on the card:"
sed -n '/files on card/,/^$/p' "$out/capture.txt"
echo "soak:"
grep -v '^ *$' "$out/soak.txt" | tail -12
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
