#!/usr/bin/env bash
# Builds libQt5Network.so.5 for Linux from Debian's qtbase source package, of exactly the version
# installed, with Debian's patches and the project's own (patches/qtbase-*.diff: a bounded header
# section), once, into a cache folder outside the repository. Every program of a build configured with
# STOREFRONT_QT_NETWORK_DIR set to that folder loads it in place of the system's QtNetwork (its run
# path), with the rest of Debian's Qt. Prints the folder on its last line; later calls only print it.
#   --check  only look: print the folder and succeed if it is built, fail otherwise (builds nothing)
#
#   STOREFRONT_QT_WIN_CACHE  where the builds are kept (default /var/cache/storefront)
set -euo pipefail

# The QtNetwork features of Debian's build (qtnetwork-config.h), which the exported classes depend on;
# the rest of qtbase is built only as far as QtNetwork needs it, and not shipped.
configure_options=(
    -opensource -confirm-license -release -shared -prefix /usr -libdir /usr/lib/x86_64-linux-gnu
    -nomake examples -nomake tests -no-gui -no-widgets -no-dbus -no-icu -no-glib -no-rpath -no-strip
    -no-feature-relocatable -no-mimetype-database -system-zlib -qt-pcre -qt-doubleconversion
    -openssl -no-libproxy -feature-gssapi
)
patches=("$(cd "$(dirname "$0")/.." && pwd)"/patches/qtbase-*.diff)

# The library must match the installed QtCore to the Debian revision: it uses QtCore's private API.
installed=$(dpkg-query -W -f='${Version}' libqt5network5 2>/dev/null) ||
    { echo "libqt5network5 is not installed" >&2; exit 1; }
cache_root=${STOREFRONT_QT_WIN_CACHE:-/var/cache/storefront}
key=$( {
    printf '%s\n' "$installed" "${configure_options[@]}"
    cat "${patches[@]}"
} | sha256sum | cut -c1-12)
prefix="$cache_root/qtnetwork-${installed%%+*}-linux-$key"

if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi
if [ "${1:-}" = "--check" ]; then
    echo "no patched QtNetwork for Linux at $prefix" >&2
    exit 1
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
source "$(dirname "$0")/debian-source-entries.sh"
need=()
for package in dpkg-dev perl python3 make g++ libssl-dev zlib1g-dev libkrb5-dev qtbase5-dev; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || need+=("$package")
done
if [ "$added_source_entries" = 1 ] || [ ${#need[@]} -gt 0 ]; then
    $sudo apt-get update -qq
fi
if [ ${#need[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

$sudo mkdir -p "$cache_root"
$sudo chown "$(id -u):$(id -g)" "$cache_root"
work="$cache_root/work-qtnetwork-linux-$key"
rm -rf "$work"
mkdir -p "$work/src" "$work/build"

(cd "$work/src" && apt-get source -qq "qtbase-opensource-src=$installed" >"$work/source.log" 2>&1) ||
    { cat "$work/source.log"; exit 1; }
source_dir=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'qtbase-*' | head -n1)
for patch in "${patches[@]}"; do
    patch -d "$source_dir" -p1 --forward --quiet <"$patch" || { echo "$patch does not apply" >&2; exit 1; }
done

cd "$work/build"
start=$(date +%s)
"$source_dir/configure" "${configure_options[@]}" >configure.log 2>&1 || { tail -n 40 configure.log; exit 1; }
jobs=$(nproc)
make -j"$jobs" sub-src-qmake_all >qmake.log 2>&1 || { tail -n 40 qmake.log; exit 1; }
make -C src -j"$jobs" sub-network >make.log 2>&1 || { tail -n 60 make.log; exit 1; }

# The same library as Debian's, but for the patch: the same exported symbols, and every symbol it
# takes from QtCore found in the installed one.
system=/usr/lib/x86_64-linux-gnu/libQt5Network.so.5
built=lib/libQt5Network.so.5
exports() { nm -D --defined-only "$1" | awk '{print $3}' | sort; }
if ! diff <(exports "$system") <(exports "$built") >exports.diff; then
    head -n 20 exports.diff
    echo "the QtNetwork built does not export what the system's does" >&2
    exit 1
fi
missing=$(comm -23 <(nm -D --undefined-only "$built" | awk '/@Qt_5/ {sub(/@.*/, "", $2); print $2}' | sort -u) \
    <(nm -D --defined-only /usr/lib/x86_64-linux-gnu/libQt5Core.so.5 | awk '{sub(/@.*/, "", $3); print $3}' | sort -u))
[ -z "$missing" ] || { echo "$missing" | head; echo "the installed QtCore lacks what the QtNetwork built needs" >&2; exit 1; }

mkdir -p "$prefix"
cp -L "$built" "$prefix/libQt5Network.so.5"
mkdir -p "$prefix/source/patches"
find "$work/src" -mindepth 1 -maxdepth 1 -type f -exec cp {} "$prefix/source/" \;
cp "${patches[@]}" "$prefix/source/patches/"
echo "$installed" >"$prefix/.debian-version"
echo "$(( $(date +%s) - start )) seconds" >"$prefix/.build-time"
touch "$prefix/.complete"
cd /
rm -rf "$work"
echo "$prefix"
