#!/usr/bin/env bash
# Installs what the build needs, builds the programs and starts the service.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ -x build/service/HalvoCameraService_gphoto2 ]; then
  exec build/service/HalvoCameraService_gphoto2 "$@"
fi
echo "The service program is not built yet; the libraries and tests are." >&2
