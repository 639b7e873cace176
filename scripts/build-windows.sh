#!/usr/bin/env bash
# From a fresh Debian 12 machine to the Windows program as a seller ships it: the folder that the install
# rules declare (cmake/StorefrontInstall.cmake: storefront.exe with icon, version information and
# manifest, the Qt plugins it loads, the Qt, OpenSSL and MinGW runtime DLLs CMake finds they import, and
# THIRD-PARTY-NOTICES.txt), signed (Authenticode), with its CycloneDX SBOM, as a zip and as a per-user
# setup program made from the same files (scripts/make-setup.sh, NSIS); beside them the SBOM again and
# the sources archive of Qt and OpenSSL. The first run builds OpenSSL and Qt for Windows into a cache
# (scripts/build-openssl-windows.sh, scripts/build-qt-windows.sh); later runs reuse them.
#   bash scripts/build-windows.sh [-DSETTING=VALUE...]   (seller settings, docs/seller-settings.md)
#   STOREFRONT_WIN_BUILD     build folder (default build-win)
#   STOREFRONT_WIN_OUT       where the zip and the setup program go (default out/windows)
#   STOREFRONT_WIN_TESTS=OFF build only the program, not the tests for Windows
#   STOREFRONT_WIN_SETUP=OFF make no setup program, only the zip
#   STOREFRONT_WIN_SIGN=OFF  sign nothing (scripts/check-reproducible.sh compares such builds)
#   STOREFRONT_QT_WIN_PREFIX another Qt 5.15 for MinGW-w64 (x86_64, POSIX threads) instead of the cached one,
#                            with the layout scripts/build-qt-windows.sh leaves (source/, config.summary)
#   STOREFRONT_OPENSSL_WIN_PREFIX  the OpenSSL 3 for MinGW-w64 whose DLLs ship, instead of the cached one
# Signing: the seller's certificate through STOREFRONT_SIGN_PKCS12, STOREFRONT_SIGN_PASSWORD_ENV and
# STOREFRONT_SIGN_TIMESTAMP_URL (scripts/sign-windows.sh); without it, a test certificate that this
# build makes in BUILD/signing. STOREFRONT_SIGN_VERIFY_CA: the CAs the seller's signatures are checked
# against (default Debian's /etc/ssl/certs/ca-certificates.crt).
# Prints the Debian source versions built on its last lines but one (loudly when Debian lists newer
# ones) and the zip's path on its last line; beside the zip lie storefront-VERSION-setup.exe,
# storefront-VERSION-signing.txt (which certificate signed), NAME.cdx.json and NAME-sources.tar.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

with_tests=${STOREFRONT_WIN_TESTS:-ON}
with_setup=${STOREFRONT_WIN_SETUP:-ON}
with_signing=${STOREFRONT_WIN_SIGN:-ON}
build=${STOREFRONT_WIN_BUILD:-$root/build-win}
out=${STOREFRONT_WIN_OUT:-$root/out/windows}

bash scripts/install-deps-windows.sh
qt_prefix=${STOREFRONT_QT_WIN_PREFIX:-}
if [ -z "$qt_prefix" ]; then
    if ! bash scripts/build-qt-windows.sh --check >/dev/null 2>&1; then
        echo "Qt for Windows is not in the cache yet: building it once (35 to 100 minutes on 2 cores)."
    fi
    qt_prefix=$(bash scripts/build-qt-windows.sh | tail -n1)
    [ -f "$qt_prefix/.complete" ] || { echo "no Qt for Windows at $qt_prefix" >&2; exit 1; }
fi
# The newest OpenSSL 3.0 of Debian's that is built (Qt was built against the same series' headers).
openssl_prefix=${STOREFRONT_OPENSSL_WIN_PREFIX:-}
if [ -z "$openssl_prefix" ]; then
    openssl_prefix=$(bash scripts/build-openssl-windows.sh | tail -n1)
fi
# An OpenSSL built before its prefix kept Debian's source package: the same version's is fetched now.
openssl_version=$(cat "$openssl_prefix/.debian-version")
if ! compgen -G "$openssl_prefix/source/openssl_*.dsc" >/dev/null; then
    echo "Fetching Debian's source package openssl $openssl_version, which the notices and the sources archive need"
    mkdir -p "$openssl_prefix/source"
    (cd "$openssl_prefix/source" && apt-get source -qq --download-only "openssl=$openssl_version" >/dev/null 2>&1) ||
        { echo "Debian's source of openssl $openssl_version cannot be fetched: rebuild OpenSSL (scripts/build-openssl-windows.sh)" >&2; exit 1; }
fi

# Builds that can be compared: one time for everything that stamps one (rcc's resource times, the zip's
# entries), the last commit's. Not a checkout: the time given, or the fixed one below.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || true)
fi
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-315532800}

# Debian builds cpp-httplib as a Linux library; the tests take its header-only form from the source package.
httplib_dir=""
httplib_arg=()
if [ "$with_tests" = ON ]; then
    httplib_cache=${STOREFRONT_QT_WIN_CACHE:-/var/cache/storefront}/cpp-httplib-source
    httplib_dir=$(find "$httplib_cache" -mindepth 2 -maxdepth 2 -name httplib.h -printf '%h\n' 2>/dev/null | head -n1 || true)
    if [ -z "$httplib_dir" ]; then
        rm -rf "$httplib_cache"
        mkdir -p "$httplib_cache"
        # Unpacked with Debian's patches applied.
        (cd "$httplib_cache" && apt-get source -qq cpp-httplib >/dev/null)
        httplib_dir=$(find "$httplib_cache" -mindepth 2 -maxdepth 2 -name httplib.h -printf '%h\n' | head -n1)
    fi
    grep -q 'CPPHTTPLIB_VERSION' "$httplib_dir/httplib.h"
    # Only with the tests: CMake warns of a setting no part of the build reads.
    httplib_arg=(-DSTOREFRONT_HTTPLIB_SOURCE_DIR="$httplib_dir")
fi

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
echo "== Windows build ($build, Qt from $qt_prefix)"
mkdir -p "$build"
# The preset holds the generator, the build type and the toolchain; this adds what is found here.
cmake --preset windows -B "$build" \
    -DCMAKE_PREFIX_PATH="$qt_prefix" \
    -DSTOREFRONT_OPENSSL_WIN_PREFIX="$openssl_prefix" \
    -DBUILD_TESTING="$with_tests" \
    "${httplib_arg[@]}" \
    "-DCMAKE_CROSSCOMPILING_EMULATOR=$root/scripts/wine-run.sh;$qt_prefix;$openssl_prefix;$build/wine-prefix" \
    "${launcher[@]}" "$@" >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j"$(nproc)"

# The folder a seller unpacks, as the install rules declare it (cmake/StorefrontInstall.cmake): the
# program, the plugins it loads, the DLLs CMake finds they import, and the third-party notices. A file
# of no known component stops it, by name. --strip: the build keeps its debug information, the shipped
# copies do not (Debian's MinGW runtime comes with its symbols: libstdc++ is 23 MB before, 2 MB after).
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=storefront-$version-windows-x64
stage="$out/$name"
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" --strip >"$build/install.log" 2>&1 || { cat "$build/install.log"; exit 1; }
grep -E -- "^-- (Runtime|THIRD-PARTY-NOTICES.txt):" "$build/install.log" | sed "s/^-- //" || true

# Signed before packing, so that the zip and the setup carry the same signed files. Every PE file is
# signed: the buyer's Windows shows the publisher of each, and a changed byte breaks its signature.
signing_report="$out/storefront-$version-signing.txt"
test_ca="$out/storefront-$version-test-signing-ca.pem"
rm -f "$signing_report" "$test_ca"
if [ "$with_signing" = ON ]; then
    if [ -n "${STOREFRONT_SIGN_PKCS12:-}" ]; then
        kind="the seller's certificate ($STOREFRONT_SIGN_PKCS12)"
        verify_ca=${STOREFRONT_SIGN_VERIFY_CA:-/etc/ssl/certs/ca-certificates.crt}
    else
        # No seller's certificate: a test CA and certificate made now, in the build folder, with a
        # password that lives only in this process's environment.
        export STOREFRONT_SIGN_PASSWORD_ENV=STOREFRONT_SIGN_PASSWORD
        STOREFRONT_SIGN_PASSWORD=$(openssl rand -hex 24)
        export STOREFRONT_SIGN_PASSWORD
        bash scripts/sign-windows.sh test-cert "$build/signing"
        export STOREFRONT_SIGN_PKCS12="$build/signing/test-code-signing.p12"
        export STOREFRONT_SIGN_TIMESTAMP_URL=""
        cp "$build/signing/test-ca.pem" "$test_ca"
        kind="a TEST certificate made by this build (trusted by no Windows; verify with $(basename "$test_ca"))"
        verify_ca=$test_ca
    fi
    mapfile -d '' pe_files < <(find "$stage" \( -iname '*.exe' -o -iname '*.dll' \) -print0 | sort -z)
    bash scripts/sign-windows.sh sign "${pe_files[@]}"
    bash scripts/sign-windows.sh verify "$verify_ca" "${pe_files[@]}"
    {
        echo "Signed with $kind."
        echo "Certificate: $(bash scripts/sign-windows.sh describe)"
        echo "Time stamp: ${STOREFRONT_SIGN_TIMESTAMP_URL:-none}"
        echo "Files: every .exe and .dll in the zip, the setup program and the uninstaller it writes."
    } >"$signing_report"
    echo "Signed ${#pe_files[@]} files with $kind"
else
    echo "Not signed (STOREFRONT_WIN_SIGN=OFF)." >"$signing_report"
    unset STOREFRONT_SIGN_PKCS12
    echo "Not signed: STOREFRONT_WIN_SIGN=OFF"
fi

# The SBOM of the signed files, inside the folder and beside the zip; then the list of what ships: the
# install manifest and the SBOM, which must be all the folder holds.
sbom_path="$out/$name.cdx.json"
python3 packaging/thirdparty.py sbom --model "$build/third-party.json" --stage "$stage" \
    --epoch "$SOURCE_DATE_EPOCH" --out "$sbom_path"
shipped="$build/shipped-files.txt"
{
    cat "$build/install_manifest.txt"
    echo
    echo "$stage/sbom.cdx.json"
} | sed -n "s|^$stage/\(\./\)*||p" | LC_ALL=C sort -u >"$shipped"
[ "$(cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)" = "$(cat "$shipped")" ] ||
    { echo "the folder holds files the install did not put there:" >&2; diff "$shipped" <(cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >&2; exit 1; }

# The zip as a function of the files alone: entries in one order, each with the commit's time (UTC),
# the same modes, and no extra fields (-X: no Unix owners or time stamps of this machine).
zip_path="$out/$name.zip"
rm -f "$zip_path"
find "$stage" -type d -exec chmod 755 {} + -o -type f -exec chmod 644 {} +
find "$stage" -exec env TZ=UTC touch -h -d "@$SOURCE_DATE_EPOCH" {} +
(cd "$out" && sed "s|^|$name/|" "$shipped" | TZ=UTC zip -q -X -9 -D -@ "$zip_path")
echo "Contents:"
sed 's|^|  |' "$shipped"
if [ "$with_setup" = ON ]; then
    setup_path="$out/storefront-$version-setup.exe"
    bash scripts/make-setup.sh "$stage" "$setup_path" "$build/generated/windows/storefront-version.nsh" "$shipped"
    if [ "$with_signing" = ON ]; then
        bash scripts/sign-windows.sh verify "$verify_ca" "$setup_path"
    fi
fi

# The exact sources of what ships under the LGPL (Qt) and of OpenSSL, beside the zip, never in it: Debian's
# source packages as the build used them, the project's patches, configure's summary and the build scripts.
sources_path="$out/$name-sources.tar"
sources="$build/sources/$name-sources"
rm -rf "$build/sources"
mkdir -p "$sources/qtbase" "$sources/openssl" "$sources/scripts"
cp -r "$qt_prefix/source/." "$sources/qtbase/"
cp "$qt_prefix/config.summary" "$sources/qtbase/"
cp -r "$openssl_prefix/source/." "$sources/openssl/"
cp scripts/build-qt-windows.sh scripts/build-openssl-windows.sh scripts/debian-source-entries.sh \
    scripts/build-windows.sh "$sources/scripts/"
python3 packaging/thirdparty.py sources-readme --model "$build/third-party.json" \
    --qt-script scripts/build-qt-windows.sh --openssl-script scripts/build-openssl-windows.sh >"$sources/README.txt"
rm -f "$sources_path"
(cd "$build/sources" && tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --mode='a+rX,u+w,go-w' --format=gnu -cf "$sources_path" "$name-sources")
echo "$(du -k "$sources_path" | cut -f1) KiB: $sources_path (the LGPL sources; not in the zip or the setup)"
echo "SBOM: $sbom_path"
echo "$(du -k "$zip_path" | cut -f1) KiB: $zip_path"
# Which Debian sources were built, said last: loudly when a newer one is listed than the one used.
python3 packaging/thirdparty.py versions --model "$build/third-party.json"
echo "$zip_path"
