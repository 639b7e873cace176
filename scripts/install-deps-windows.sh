#!/usr/bin/env bash
# Installs the Debian packages the Windows build and its proof under Wine need, beside those of
# scripts/install-deps.sh; does nothing when they are all there.
set -euo pipefail

packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    dpkg-dev cmake ninja-build zip unzip
    wine wine64 xvfb xauth x11-utils xdotool imagemagick zbar-tools curl
    fonts-wqy-microhei nsis osslsigncode openssl python3 patch p7zip-full
)

exec bash "$(dirname "$0")/install-deps.sh" "${packages[@]}"
