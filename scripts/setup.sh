#!/usr/bin/env bash
# Installs every Debian package the suite needs to build, test and run.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build pkg-config ccache clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  # GUI
  qt6-base-dev qt6-serialport-dev qt6-svg-dev libqcustomplot-dev libqcustomplot2.1-qt6
  # files and databases
  libhdf5-dev hdf5-plugin-lzf liblzf-dev libsqlite3-dev libsqlitecpp-dev sqlite3
  nlohmann-json3-dev libtomlplusplus-dev libfmt-dev libxlsxwriter-dev libkainjow-mustache-dev
  # numerics
  libeigen3-dev libfftw3-dev libcminpack-dev libboost-dev libtbb-dev
  # network, archives, images, devices, sign-in
  libcurl4-openssl-dev libxml2-dev libzip-dev zipcmp zipmerge ziptool libssl-dev
  libopencv-core-dev libopencv-imgproc-dev libserialport-dev libpam0g-dev
  # reports and headless display
  weasyprint poppler-utils xvfb xauth fonts-dejavu-core
  # tools of the update tests and benchmarks (throwaway certificates and keys, reference download)
  openssl curl
  # outside readers used by the tests
  python3-h5py python3-numpy python3-scipy python3-openpyxl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "setup: installing ${#missing[@]} missing package(s): ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq "${missing[@]}"
