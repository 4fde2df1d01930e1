#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: when everything is
# present it prints nothing and touches no package list.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libopenmpi-dev openmpi-bin
  libfftw3-dev libcfitsio-dev
  libsqlite3-dev sqlite3
  libgtest-dev googletest
  libcminpack-dev  # test-only oracle for the trust-region kernels
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
