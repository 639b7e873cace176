#!/usr/bin/env bash
# Builds Qt for Windows (x86_64, MinGW-w64, POSIX threads) from Debian's qtbase sources with Debian's
# patches (among them the ones for OpenSSL 3), once, into a cache folder outside the repository, linked
# against OpenSSL for Windows built from Debian's source as well (scripts/build-openssl-windows.sh).
# Prints the prefix on its last line. Later calls only print it.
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
    # TLS: Qt5Network.dll imports libssl-3-x64.dll and libcrypto-3-x64.dll (the loader finds them
    # beside storefront.exe). Linked rather than loaded at run time: a missing or wrong DLL then
    # stops the program at its start and shows up in the import check, instead of leaving it
    # without TLS.
    -openssl-linked
)
# Part of the key: the OpenSSL series whose headers Qt is compiled against. A Debian update within the
# series changes only the DLLs shipped (same ABI), not this Qt.
openssl_series=3.0
# The project's own patches, applied after Debian's (patches/qtbase-*.diff; each says why). Their text
# is part of the key, so a changed patch builds a new Qt.
patch_dir="$(cd "$(dirname "$0")/.." && pwd)/patches"
patches=("$patch_dir"/qtbase-*.diff)

cache_root=${STOREFRONT_QT_WIN_CACHE:-/var/cache/storefront}
key=$( {
    printf '%s\n' "$qt_version" posix debian-patches "openssl $openssl_series" "${configure_options[@]}"
    cat "${patches[@]}"
} | sha256sum | cut -c1-12)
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
source "$(dirname "$0")/debian-source-entries.sh"
need=()
for package in g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 dpkg-dev perl python3 make; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || need+=("$package")
done
$sudo apt-get update -qq
if [ ${#need[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

openssl_prefix=$(bash "$(dirname "$0")/build-openssl-windows.sh" | tail -n1)
[ -f "$openssl_prefix/.complete" ] || { echo "no OpenSSL for Windows at $openssl_prefix" >&2; exit 1; }
[[ "$(cat "$openssl_prefix/.debian-version")" == "$openssl_series".* ]] ||
    { echo "OpenSSL at $openssl_prefix is not of the $openssl_series series" >&2; exit 1; }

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

# Unpacked with Debian's patches applied (dpkg-source -x): upstream 5.15.8 does not build against
# OpenSSL 3 (openssl3.diff, openssl_set_options.diff), and Debian carries the security fixes since.
(cd "$work/src" && apt-get source -qq qtbase-opensource-src >"$work/source.log" 2>&1) ||
    { cat "$work/source.log"; exit 1; }
grep -q "^Version: $qt_version" "$work/src"/qtbase-opensource-src_*.dsc
debian_version=$(sed -n 's/^Version: //p' "$work/src"/qtbase-opensource-src_*.dsc | head -n1)
source_dir=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'qtbase-*' | head -n1)
grep -qx 'openssl3.diff' "$source_dir/debian/patches/series"
for patch in "${patches[@]}"; do
    patch -d "$source_dir" -p1 --forward --quiet <"$patch" || { echo "$patch does not apply" >&2; exit 1; }
done

cd "$work/build"
start=$(date +%s)
# Qt's configure takes OpenSSL's library names from OPENSSL_LIBS, its folders from -I and -L.
OPENSSL_LIBS="-lssl -lcrypto" "$source_dir/configure" -prefix "$prefix" "${configure_options[@]}" \
    -I "$openssl_prefix/include" -L "$openssl_prefix/lib" >configure.log 2>&1 ||
    { tail -n 40 configure.log; exit 1; }
grep -Eq 'Qt directly linked to OpenSSL \.* yes' configure.log ||
    { grep -i openssl configure.log; echo "Qt is not linked to OpenSSL" >&2; exit 1; }
make -j"$(nproc)" >make.log 2>&1 || { tail -n 60 make.log; exit 1; }
make install >install.log 2>&1 || { tail -n 40 install.log; exit 1; }
# Read whole before looking: grep -q would end the pipe early, and pipefail take that for a failure.
network_imports=$(x86_64-w64-mingw32-objdump -p "$prefix/bin/Qt5Network.dll")
grep -q 'DLL Name: libssl-3-x64.dll' <<<"$network_imports" ||
    { echo "Qt5Network.dll does not import libssl-3-x64.dll" >&2; exit 1; }
echo "$debian_version" >"$prefix/.debian-version"
cat "$openssl_prefix/.debian-version" >"$prefix/.openssl-built-against"
mkdir -p "$prefix/toolchain-bin"
cp -P "$work/bin"/* "$prefix/toolchain-bin/"
echo "$(( ($(date +%s) - start) / 60 )) minutes" >"$prefix/.build-minutes"
# What the notices, the SBOM and the sources archive are made from (scripts/build-windows.sh): Debian's
# source package as fetched (.dsc, orig and debian tarballs), the project's own patches applied on top,
# and configure's summary of the parts built.
mkdir -p "$prefix/source/patches"
find "$work/src" -mindepth 1 -maxdepth 1 -type f -exec cp {} "$prefix/source/" \;
cp "${patches[@]}" "$prefix/source/patches/"
cp "$work/build/config.summary" "$prefix/config.summary"
touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
