#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Trelliq need,
# only those missing: a machine that has them all never calls apt-get.
set -euo pipefail

# One package a line; later links and windows add theirs here.
packages=(
  build-essential
  cmake
  ninja-build
  pkg-config
  libudev-dev
  libusb-1.0-0-dev
  libcli11-dev
  nlohmann-json3-dev
  libsqlite3-dev
  libssl-dev
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  qt6-base-dev
  qt6-base-dev-tools
  qt6-tools-dev
  qt6-l10n-tools
  qt6-translations-l10n
  libgl-dev
  xvfb
  xauth
  fonts-noto-cjk
  umockdev
  libumockdev-dev
  file
  desktop-file-utils
  appstream
  man-db
  bash-completion
  time
  debhelper
  fakeroot
  lintian
  clang-format
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  if [[ "$status" != "installed" ]]; then
    missing+=("$package")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
  as_root=()
else
  as_root=(sudo)
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
