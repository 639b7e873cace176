#!/usr/bin/env bash
# Builds Qt for Windows (x86_64, MinGW-w64, POSIX threads) from Debian's qtbase sources, once, into a
# cache folder outside the repository. Prints the prefix on its last line. Later calls only print it.
#   --check  only look: print the prefix and succeed if it is built, fail otherwise (builds nothing)
#
#   STOREFRONT_QT_WIN_CACHE  where the builds are kept (default /var/cache/storefront)
set -euo pipefail

qt_version=5.15.8
configure_options=(
    -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32-
    -opensource -confirm-license -release -shared -nomake examples -nomake tests
    -opengl desktop -no-dbus -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre
    -no-sql-sqlite -no-sql-odbc -no-feature-tabletevent -platform linux-g++
)

cache_root=${STOREFRONT_QT_WIN_CACHE:-/var/cache/storefront}
key=$(printf '%s\n' "$qt_version" posix "${configure_options[@]}" | sha256sum | cut -c1-12)
prefix="$cache_root/qt-$qt_version-mingw64-$key"

if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi
if [ "${1:-}" = "--check" ]; then
    echo "no finished Qt for Windows at $prefix" >&2
    exit 1
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

# Debian ships no Qt for MinGW: its own source package is built with its own MinGW toolchain.
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    echo "Adding source entries next to the binary ones" >&2
    for list in /etc/apt/sources.list.d/debian.sources; do
        [ -f "$list" ] || continue
        sed 's/^Types: deb$/Types: deb-src/' "$list" | $sudo tee /etc/apt/sources.list.d/storefront-src.sources >/dev/null
    done
    if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $sudo tee /etc/apt/sources.list.d/storefront-src.list >/dev/null
    fi
fi
need=()
for package in g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 dpkg-dev perl python3 make; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || need+=("$package")
done
$sudo apt-get update -qq
if [ ${#need[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

work="$cache_root/work-$qt_version-$key"
$sudo mkdir -p "$cache_root"
$sudo chown "$(id -u):$(id -g)" "$cache_root"
rm -rf "$work"
mkdir -p "$work/src" "$work/build" "$work/bin"

# The win32 thread model lacks std::mutex, which QtTest needs: put the POSIX compilers first.
for tool in gcc g++ c++ cpp; do
    ln -sf "$(command -v x86_64-w64-mingw32-$tool-posix || command -v x86_64-w64-mingw32-g++-posix)" \
        "$work/bin/x86_64-w64-mingw32-$tool"
done
export PATH="$work/bin:$PATH"
x86_64-w64-mingw32-g++ -v 2>&1 | grep -q 'Thread model: posix'

(cd "$work/src" && apt-get source -qq --download-only qtbase-opensource-src)
grep -q "^Version: $qt_version" "$work/src"/qtbase-opensource-src_*.dsc
tarball=$(ls "$work/src"/qtbase-opensource-src_*.orig.tar.* | head -n1)
tar -xf "$tarball" -C "$work/src"
source_dir=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'qtbase-*' | head -n1)

cd "$work/build"
start=$(date +%s)
"$source_dir/configure" -prefix "$prefix" "${configure_options[@]}" >configure.log 2>&1 ||
    { tail -n 40 configure.log; exit 1; }
make -j"$(nproc)" >make.log 2>&1 || { tail -n 60 make.log; exit 1; }
make install >install.log 2>&1 || { tail -n 40 install.log; exit 1; }
mkdir -p "$prefix/toolchain-bin"
cp -P "$work/bin"/* "$prefix/toolchain-bin/"
echo "$(( ($(date +%s) - start) / 60 )) minutes" >"$prefix/.build-minutes"
touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
