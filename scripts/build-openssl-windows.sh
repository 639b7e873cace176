#!/usr/bin/env bash
# Builds OpenSSL for Windows (x86_64, MinGW-w64) from Debian's own openssl source package, with
# Debian's patches, once, into a cache folder outside the repository: the DLLs libssl-3-x64.dll and
# libcrypto-3-x64.dll, their import libraries and the headers. Prints the prefix on its last line; later
# calls only print it. Qt for Windows (scripts/build-qt-windows.sh) links against it, and the zip and the
# setup ship its two DLLs beside storefront.exe.
#   --check  only look: print the prefix and succeed if one is built, fail otherwise (builds nothing)
#
#   STOREFRONT_QT_WIN_CACHE  where the builds are kept (default /var/cache/storefront)
set -euo pipefail

# The series Qt is built against; a newer Debian update of the same series only rebuilds this.
openssl_series=3.0
# shared: the DLLs Qt imports. no-autoload-config: openssl.cnf is not read at all, so nothing on the
# buyer's disk (its default folder is a path a non-administrator may create) can load engines or
# providers into the program. The OpenSSL folder is a fixed one only administrators can write.
configure_options=(
    mingw64 shared no-autoload-config no-tests
    --cross-compile-prefix=x86_64-w64-mingw32-
    "--openssldir=C:/Program Files/Common Files/SSL"
)

cache_root=${STOREFRONT_QT_WIN_CACHE:-/var/cache/storefront}
key_of() { printf '%s\n' "$1" "${configure_options[@]}" | sha256sum | cut -c1-12; }
prefix_of() { echo "$cache_root/openssl-${1%%-*}-mingw64-$(key_of "$1")"; }

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

# The Debian versions of the source package the apt lists know, newest first, of our series only.
candidates() {
    apt-cache showsrc openssl 2>/dev/null | sed -n 's/^Version: //p' | sort -u |
        while IFS= read -r version; do
            [[ "$version" == "$openssl_series".* ]] && echo "$version"
        done | sort -r -V
}

if [ "${1:-}" = "--check" ]; then
    while IFS= read -r version; do
        if [ -f "$(prefix_of "$version")/.complete" ]; then
            prefix_of "$version"
            exit 0
        fi
    done < <(candidates)
    echo "no finished OpenSSL for Windows in $cache_root" >&2
    exit 1
fi

# Debian's source entries, next to the binary ones.
source "$(dirname "$0")/debian-source-entries.sh"
if [ "$added_source_entries" = 1 ]; then
    $sudo apt-get update -qq
fi
need=()
for package in gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 dpkg-dev perl make; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || need+=("$package")
done
if [ ${#need[@]} -gt 0 ]; then
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
[ -n "$(candidates)" ] || $sudo apt-get update -qq
[ -n "$(candidates)" ] || { echo "apt knows no openssl $openssl_series source package" >&2; exit 1; }

$sudo mkdir -p "$cache_root"
$sudo chown "$(id -u):$(id -g)" "$cache_root"

# The newest version whose source can be had: a security update can be listed before every mirror
# serves it, and then the one before it is taken (and said so).
version=""
while IFS= read -r candidate; do
    prefix=$(prefix_of "$candidate")
    if [ -f "$prefix/.complete" ]; then
        echo "$prefix"
        exit 0
    fi
    work="$cache_root/work-openssl-$(key_of "$candidate")"
    rm -rf "$work"
    mkdir -p "$work/src"
    # Unpacked with Debian's patches applied (dpkg-source -x).
    if (cd "$work/src" && apt-get source -qq "openssl=$candidate" >"$work/source.log" 2>&1); then
        version=$candidate
        break
    fi
    echo "openssl $candidate: its source cannot be fetched ($(grep -m1 -E '^E:' "$work/source.log" || true)); trying the one before" >&2
    rm -rf "$work"
done < <(candidates)
[ -n "$version" ] || { echo "no openssl $openssl_series source package could be fetched" >&2; exit 1; }
source_dir=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -n1)
[ -f "$source_dir/debian/patches/series" ] || { echo "no Debian patches in $source_dir" >&2; exit 1; }

# The POSIX thread model's compiler, as Qt and the program are built with.
mkdir -p "$work/bin"
ln -sf "$(command -v x86_64-w64-mingw32-gcc-posix)" "$work/bin/x86_64-w64-mingw32-gcc"
export PATH="$work/bin:$PATH"

start=$(date +%s)
mkdir -p "$work/build"
cd "$work/build"
"$source_dir/Configure" "${configure_options[@]}" --prefix="$prefix" --libdir=lib >configure.log 2>&1 ||
    { tail -n 40 configure.log; exit 1; }
make -j"$(nproc)" build_libs >make.log 2>&1 || { tail -n 60 make.log; exit 1; }
rm -rf "$prefix"
make install_dev >install.log 2>&1 || { tail -n 40 install.log; exit 1; }
for dll in libssl-3-x64.dll libcrypto-3-x64.dll; do
    [ -f "$prefix/bin/$dll" ] || { echo "OpenSSL built no $dll" >&2; exit 1; }
done
grep -q "OPENSSL_VERSION_STR \"${version%%-*}\"" "$prefix/include/openssl/opensslv.h" ||
    { echo "the headers are not of OpenSSL ${version%%-*}" >&2; exit 1; }
echo "$version" >"$prefix/.debian-version"
# Debian's source package as fetched (.dsc, orig and debian tarballs), for the sources archive and the
# notices of scripts/build-windows.sh.
mkdir -p "$prefix/source"
find "$work/src" -mindepth 1 -maxdepth 1 -type f -exec cp {} "$prefix/source/" \;
echo "$(( ($(date +%s) - start) / 60 )) minutes" >"$prefix/.build-minutes"
touch "$prefix/.complete"
cd /
rm -rf "$work"
echo "$prefix"
