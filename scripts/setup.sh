#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent and
# non-interactive: safe to run on every CI run and on a fresh Debian 12 machine.
# Arguments name further packages that only one command needs.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libgphoto2-dev libgphoto2-port12 libgphoto2-6
  nlohmann-json3-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev libjpeg-dev
  clang clang-format clang-tidy locales
  # clang's sanitizer and libFuzzer run-times and the symbolizer, for the fuzz and
  # thread-check stages of scripts/test.sh
  libclang-rt-14-dev llvm
  systemd
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
