#!/usr/bin/env bash
# Installs the Debian packages the project needs; does nothing when they are all there.
# With arguments, installs those packages instead (scripts/install-deps-windows.sh uses this).
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    qtbase5-dev qtbase5-dev-tools libqt5svg5-dev
    libcpp-httplib-dev libssl-dev openssl zlib1g-dev libbrotli-dev
    libboost-dev libsqlite3-dev libqrencode-dev libzbar-dev zbar-tools
    fonts-wqy-microhei
    xvfb xauth x11-apps imagemagick fonts-dejavu-core
    binutils-mingw-w64-x86-64
    clang libclang-rt-14-dev clang-format
    iproute2
)
if [ $# -gt 0 ]; then
    packages=("$@")
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
