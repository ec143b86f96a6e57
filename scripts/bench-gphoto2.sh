#!/usr/bin/env bash
# libgphoto2's own command-line client (Debian's gphoto2 package) fetching one object
# from the simulated camera served over PTP/IP on loopback, timed from the client's
# start to its end (session set-up included), and printed in MB/s.
#
#   scripts/bench-gphoto2.sh [BUILD_DIR] [SIZE_BYTES]
#
# BUILD_DIR (default build) holds bench/hv_sim_ptpip_serve; SIZE_BYTES defaults to
# 256 MiB, the size of the download benchmark's object. The client's settings go to a
# private HOME; the fetched file to a temporary folder (in memory where /dev/shm is).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size=${2:-$((256 * 1024 * 1024))}
serve="$build/bench/hv_sim_ptpip_serve"

if ! command -v gphoto2 >/dev/null; then
  echo "bench-gphoto2: the gphoto2 client is not installed (apt-get install gphoto2)" >&2
  exit 1
fi
if [[ ! -x $serve ]]; then
  echo "bench-gphoto2: $serve is missing (build the target hv_sim_ptpip_serve)" >&2
  exit 1
fi

scratch_parent=/tmp
[[ -d /dev/shm && -w /dev/shm ]] && scratch_parent=/dev/shm
scratch=$(mktemp -d "$scratch_parent/hv-bench-gphoto2.XXXXXX")
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The server prints its port, folder and file name, then serves until killed.
mkfifo "$scratch/announce"
"$serve" --port 0 --size "$size" >"$scratch/announce" &
server_pid=$!
port= folder= file=
exec 3<"$scratch/announce"
while read -r -t 30 key value <&3; do
  case $key in
    port) port=$value ;;
    folder) folder=$value ;;
    file) file=$value ;;
  esac
  [[ -n $port && -n $folder && -n $file ]] && break
done
exec 3<&-
if [[ -z $port || -z $folder || -z $file ]]; then
  echo "bench-gphoto2: the simulator did not announce its port" >&2
  exit 1
fi

mkdir -p "$scratch/home" "$scratch/out"
# The event connection goes to the server's own port: the path's third field.
start=$(date +%s.%N)
( cd "$scratch/out" &&
  HOME="$scratch/home" gphoto2 --quiet --port "ptpip:127.0.0.1:$port:$port" \
    --camera "PTP/IP Camera" --folder "$folder" --get-file 1 --filename "$file" \
    </dev/null >"$scratch/client.log" 2>&1 ) || {
  echo "bench-gphoto2: the client failed:" >&2
  cat "$scratch/client.log" >&2
  exit 1
}
end=$(date +%s.%N)

fetched=$(stat -c %s "$scratch/out/$file" 2>/dev/null || echo 0)
if [[ $fetched -ne $size ]]; then
  echo "bench-gphoto2: the client fetched $fetched of $size bytes" >&2
  exit 1
fi
awk -v size="$size" -v start="$start" -v end="$end" 'BEGIN {
  seconds = end - start
  printf "gphoto2 client over PTP/IP: %d bytes in %.3f s, %.0f MB/s\n", size, seconds, size / 1e6 / seconds
}'
