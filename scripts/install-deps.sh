#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need.
# Does nothing when they are all there already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-qpa-plugins
  libxlsxwriter-dev zlib1g-dev libpsl-dev publicsuffix libcurl4-openssl-dev libc-ares-dev libidn2-dev
  python3 python3-xlrd python3-openpyxl python3-protego
  xvfb xauth imagemagick fonts-dejavu-core x11-utils
  desktop-file-utils appstream openssl clang-format git
  dpkg-dev lintian bash-completion
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
