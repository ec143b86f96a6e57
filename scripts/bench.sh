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
# The benchmarks alone: the tests are the other script's.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHV_BUILD_BENCHMARKS=ON \
  -DHV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

out=bench-results/$(date +%Y%m%d-%H%M%S)
mkdir -p "$out"

# run NAME COMMAND...: runs one benchmark program and shows its figures; its log lines
# go to NAME.log beside them. A program that fails or outlasts its hour is named at
# the end, and the run goes on with the next. Its output goes to a file, not a pipe:
# a child that a failed program left behind could hold a pipe open for good.
run() {
  local name=$1
  shift
  echo
  echo "== $name"
  local status=0
  timeout --kill-after=60 3600 "$@" </dev/null >"$out/$name.txt" 2>"$out/$name.log" || status=$?
  cat "$out/$name.txt"
  if [ "$status" -ne 0 ]; then
    echo "$name failed (status $status): see $out/$name.log"
    failed+=("$name")
  fi
}
failed=()

# goal LABEL VALUE OP LIMIT: prints a figure beside its goal (OP is >= or <=); a figure
# that misses its goal, or is missing, is named at the end and fails the run.
goal() {
  local label=$1 value=$2 op=$3 limit=$4
  if awk -v v="$value" -v l="$limit" -v op="$op" 'BEGIN {
       if (v !~ /^[0-9.]+$/) exit 1
       exit !(op == ">=" ? v + 0 >= l + 0 : v + 0 <= l + 0) }'; then
    echo "goal met: $label $value (goal $op $limit)"
  else
    echo "GOAL MISSED: $label ${value:-none} (goal $op $limit)"
    missed+=("$label")
  fi
}
missed=()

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
# The service's paths against libgphoto2 on its own: the same bridge on the same path
# downloads the same object into the same file in memory, once as the service runs
# libgphoto2 (its log hook, without the hex dumps) and once as libgphoto2 runs with no
# log function, by the median of downloads taken in pairs. The two differ only in
# the dumps. libgphoto2 alone is no steady yardstick: it builds a hex dump of every block,
# whose buffers are mapped afresh or reused with the sizes the camera's reads take and
# what the process freed before, so it swings from 150 to 340 MB/s whatever the
# service's path does, and the ratio with it from about 7 to 4 over the pass-through
# and from 5 to 2.6 over PTP/IP on one machine. The goals hold in every run and fail
# when the dumps come back (about 1); the page faults below catch a copy per chunk, and
# the end-to-end figures a slower service.
declare -A alone_goal=([pass-through]=3 [PTP/IP]=2)
for path in pass-through PTP/IP; do
  service=$(mbps downloads "$path")
  alone=$(mbps downloads "$path, libgphoto2 alone")
  paired=$(awk -v label="$path" '/^The service.s path \/ libgphoto2 alone, median/ { on = 1; next }
    on && index($0, "  " label ": ") == 1 { sub(/^ +[^:]+: /, ""); print $1; exit }' "$out/downloads.txt")
  echo "download $path: $service MB/s = ${paired:-?}x libgphoto2 with no log function ($alone MB/s, in pairs), $(ratio "$service" "$client")x the gphoto2 client ($client MB/s), $(ratio "$service" "$(mbps downloads memcpy)")x memcpy"
  goal "download $path / libgphoto2 alone" "$paired" '>=' "${alone_goal[$path]}"
  # Whatever else loads the machine: a path that copies a chunk into fresh memory takes
  # 256 faults per MiB.
  faults=$(awk -v label="$path" '{ line = $0; sub(/^ +/, "", line) }
    index(line, label " ") == 1 && $(NF) == "faults/MiB" { print $(NF - 1); exit }' "$out/downloads.txt")
  goal "download $path page faults per MiB" "$faults" '<=' 8
done
# Printed without a goal: storage queries per second over the pass-through against
# PTP/IP on the same camera; a request through the IPC layer against a plain socket
# ping-pong of the same frames; live-view frames through the driver against the bridge
# grabbing them alone from the same camera.
grep -h -e ' / ' "$out/small-transactions.txt" | sed 's/^ */small transactions: /'
grep -h -e 'x raw' "$out/ipc.txt" | sed 's/^ */IPC round trip: /'
grep -h -e 'rate reached\|driver / bridge' "$out/live-view.txt" | sed 's/^ */live view: /'
sed -n '/^ratios/,$p' "$out/service.txt" | tail -n +2 | sed 's/^ */service program: /'
# service_ratio TEXT: the ratio the service program prints after TEXT.
service_ratio() { sed -n "s|^ *$1: \([0-9.]*\)\$|\1|p" "$out/service.txt"; }
# Each sets the quickest of 15 downloads against the quickest of 15 by a yardstick that
# does the same work in the same process without what is measured, the two taken in
# turns on one processor (the program prints the pairs' median beside it). The goals
# lie between what the code reaches on a quiet machine, beside the two-core CI run or
# with the disk's writes held to 200 MB/s, and what it gives with the service's or the
# client's download path made 1.5 times as slow.
# - The program against the bridge alone, both downloading into a file in memory: what
#   the program adds is the socket and the service's queue. 0.92 to 1.01 quiet, beside
#   CI or with the writes held; 1.46 to 1.48 with the service's download slowed.
# - halvo-tether against the bridge alone saving into a file in the same folder with
#   the client's flushes and naming, so that the disk's work is on both sides: what
#   the client adds is its start, its open and the service. 0.99 to 1.06 quiet or with
#   the writes held, up to 1.14 beside CI; 1.37 to 1.40 with the service's download
#   slowed and 1.55 to 1.60 with the client's.
goal "download through the program / bridge alone (time)" \
  "$(service_ratio 'download through the program / bridge alone (time)')" '<=' 1.25
goal "download through halvo-tether / bridge alone saving alike (time)" \
  "$(service_ratio 'download through halvo-tether / bridge alone saving alike (time)')" '<=' 1.25
echo "capture to fileAdded, by files on the card:"
sed -n '/files on card/,/^$/p' "$out/capture.txt"
echo "soak:"
grep -v '^ *$' "$out/soak.txt" | tail -12
status=0
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}"
  status=1
fi
if [ ${#missed[@]} -gt 0 ]; then
  printf 'goal missed: %s\n' "${missed[@]}"
  status=1
fi
exit "$status"
