#!/usr/bin/env bash
# Installs every Debian package the suite needs to build, test and run, and
# the PAM service "vantorel" that the sign-in service checks passwords with.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build pkg-config ccache clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  # GUI
  qt6-base-dev qt6-serialport-dev qt6-svg-dev libqcustomplot-dev libqcustomplot2.1-qt6
  # files and databases
  libhdf5-dev hdf5-plugin-lzf liblzf-dev libdeflate-dev libsqlite3-dev libsqlitecpp-dev sqlite3
  nlohmann-json3-dev libtomlplusplus-dev libfmt-dev libxlsxwriter-dev libkainjow-mustache-dev
  # numerics
  libeigen3-dev libfftw3-dev libcminpack-dev libboost-dev libtbb-dev
  # network, archives, images, devices, sign-in
  libcurl4-openssl-dev libxml2-dev libzip-dev zipcmp zipmerge ziptool libssl-dev
  libopencv-core-dev libopencv-imgproc-dev libserialport-dev libpam0g-dev
  # PAM modules (pam_unix for the sign-in, pam_exec for its tests) and the
  # system's common-auth and common-account
  libpam-modules libpam-runtime
  # reports and headless display
  weasyprint poppler-utils xvfb xauth fonts-dejavu-core
  # tools of the update tests and benchmarks (throwaway certificates and keys, reference download)
  openssl curl
  # outside readers used by the tests
  python3-h5py python3-numpy python3-scipy python3-openpyxl
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#PACKAGES[@]} packages present"
else
  echo "setup: installing ${#missing[@]} missing package(s): ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq "${missing[@]}"
fi

# The sign-in service's PAM service: the system's own password and account
# checks. Written only when missing, so a site's own version is kept.
PAM_SERVICE=/etc/pam.d/vantorel
if [ ! -e "$PAM_SERVICE" ]; then
  echo "setup: installing the PAM service $PAM_SERVICE"
  printf '%s\n' \
    "# Sign-in and electronic signatures of the Vantorel programs." \
    "@include common-auth" \
    "@include common-account" | $SUDO tee "$PAM_SERVICE" >/dev/null
  $SUDO chmod 644 "$PAM_SERVICE"
fi
