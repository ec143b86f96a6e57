#!/usr/bin/env bash
# The main job: installs what the build needs, builds, starts the camera service with
# a simulated camera on a private socket and runs a scripted session with the client:
# list the cameras, open one, show and change a setting, take three pictures and save
# each, save a few live-view frames beside them, close. The pictures end up in
# sessions/<date>/ of the repository, or in the folder given as the first argument
# (read from the folder the script was started in).
set -euo pipefail
out=
if [ -n "${1:-}" ]; then out=$(realpath -m -- "$1"); fi
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what the session runs: the service program (with its plug-ins) and the client.
cmake --build build -j "$(nproc)" --target HalvoCameraService_gphoto2 halvo-tether

service=build/HalvoCameraService_gphoto2.bundle/Contents/MacOS/HalvoCameraService_gphoto2
client=build/bin/halvo-tether
[ -n "$out" ] || out=$(realpath -m "sessions/$(date +%Y%m%d-%H%M%S)")
mkdir -p "$out"
runtime=$(mktemp -d)
socket="$runtime/run/camera-service.sock"
service_pid=
# Whatever ends this script, the service it started ends with it.
trap '[ -z "$service_pid" ] || { kill -TERM "$service_pid"; wait "$service_pid"; } 2>/dev/null
      rm -rf "$runtime"' EXIT

"$service" --socket "$socket" --simulated-camera usb 2>"$out/service.log" &
service_pid=$!
for _ in $(seq 100); do
  # The socket file exists before the service listens on it: wait for its word.
  grep -q "camera service listening on" "$out/service.log" && break
  kill -0 "$service_pid" 2>/dev/null || { cat "$out/service.log" >&2; exit 1; }
  sleep 0.1
done

"$client" --socket "$socket" <<SESSION
cameras
open 1
properties
set iso 800
capture
download last "$out/"
capture
download last "$out/"
capture
download last "$out/"
liveview --frames 5 --out "$out/liveview"
close
SESSION

# Started on a socket of its own, the service serves until it is stopped: SIGTERM
# closes its camera and removes its socket.
kill -TERM "$service_pid"
wait "$service_pid"
service_pid=

echo
echo "The session's files are in $out:"
(cd "$out" && find . -type f | sort | sed 's|^\./|  |')
