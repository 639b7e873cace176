#!/usr/bin/env bash
# From a fresh Debian 12 machine to the Windows program as a seller ships it: storefront.exe (icon,
# version information, manifest), the Qt DLLs and plugins it loads, the OpenSSL DLLs Qt's TLS uses and
# the MinGW runtime DLLs, signed (Authenticode), as a zip and as a per-user setup program made from the
# same files (scripts/make-setup.sh, NSIS). The first run builds OpenSSL and Qt for Windows into a cache
# (scripts/build-openssl-windows.sh, scripts/build-qt-windows.sh); later runs reuse them.
#   bash scripts/build-windows.sh [-DSETTING=VALUE...]   (seller settings, docs/seller-settings.md)
#   STOREFRONT_WIN_BUILD     build folder (default build-win)
#   STOREFRONT_WIN_OUT       where the zip and the setup program go (default out/windows)
#   STOREFRONT_WIN_TESTS=OFF build only the program, not the tests for Windows
#   STOREFRONT_WIN_SETUP=OFF make no setup program, only the zip
#   STOREFRONT_WIN_SIGN=OFF  sign nothing (scripts/check-reproducible.sh compares such builds)
#   STOREFRONT_QT_WIN_PREFIX another Qt 5.15 for MinGW-w64 (x86_64, POSIX threads) instead of the cached one
#   STOREFRONT_OPENSSL_WIN_PREFIX  the OpenSSL 3 for MinGW-w64 whose DLLs ship, instead of the cached one
# Signing: the seller's certificate through STOREFRONT_SIGN_PKCS12, STOREFRONT_SIGN_PASSWORD_ENV and
# STOREFRONT_SIGN_TIMESTAMP_URL (scripts/sign-windows.sh); without it, a test certificate that this
# build makes in BUILD/signing. STOREFRONT_SIGN_VERIFY_CA: the CAs the seller's signatures are checked
# against (default Debian's /etc/ssl/certs/ca-certificates.crt).
# Prints the zip's path on its last line; the setup program lies beside it, storefront-VERSION-setup.exe,
# and so does storefront-VERSION-signing.txt, which says which certificate signed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

with_tests=${STOREFRONT_WIN_TESTS:-ON}
with_setup=${STOREFRONT_WIN_SETUP:-ON}
with_signing=${STOREFRONT_WIN_SIGN:-ON}
build=${STOREFRONT_WIN_BUILD:-$root/build-win}
out=${STOREFRONT_WIN_OUT:-$root/out/windows}
triplet=x86_64-w64-mingw32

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
for dll in libssl-3-x64.dll libcrypto-3-x64.dll; do
    [ -f "$openssl_prefix/bin/$dll" ] || { echo "no $dll in $openssl_prefix/bin" >&2; exit 1; }
done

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
    -DBUILD_TESTING="$with_tests" \
    "${httplib_arg[@]}" \
    "-DCMAKE_CROSSCOMPILING_EMULATOR=$root/scripts/wine-run.sh;$qt_prefix;$openssl_prefix;$build/wine-prefix" \
    "${launcher[@]}" "$@" >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j"$(nproc)"

# The folder a seller unpacks: the program, its Qt, the plugins it loads and the compiler's runtime.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=storefront-$version-windows-x64
stage="$out/$name"
rm -rf "$stage"
mkdir -p "$stage/platforms" "$stage/imageformats" "$stage/styles"
# The build keeps its debug information; the shipped copy does not (the resources stay).
$triplet-strip -o "$stage/storefront.exe" "$build/storefront.exe"
for module in Core Gui Widgets Network; do
    cp "$qt_prefix/bin/Qt5$module.dll" "$stage/"
done
cp "$qt_prefix/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt_prefix/plugins/imageformats/qgif.dll" "$qt_prefix/plugins/imageformats/qjpeg.dll" "$stage/imageformats/"
cp "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
# Qt5Network.dll imports these two; the loader looks beside the executable first.
for dll in libssl-3-x64.dll libcrypto-3-x64.dll; do
    $triplet-strip --strip-unneeded -o "$stage/$dll" "$openssl_prefix/bin/$dll"
done
. scripts/wine-env.sh
for dll in libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll; do
    found=""
    # shellcheck disable=SC2046
    for dir in $(storefront_mingw_runtime_dirs); do
        if [ -f "$dir/$dll" ]; then
            found="$dir/$dll"
            break
        fi
    done
    [ -n "$found" ] || { echo "MinGW runtime $dll not found" >&2; exit 1; }
    # Debian ships them with their symbols: libstdc++ alone is 23 MB before, 2 MB after.
    $triplet-strip --strip-unneeded -o "$stage/$dll" "$found"
done

# Every DLL the program and its DLLs import must be in the folder or be part of Windows itself.
system_dlls=" advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll d3d11.dll d3d9.dll dnsapi.dll
 dwmapi.dll dwrite.dll dxgi.dll gdi32.dll imm32.dll iphlpapi.dll kernel32.dll mpr.dll msvcrt.dll netapi32.dll
 ole32.dll oleaut32.dll opengl32.dll secur32.dll setupapi.dll shell32.dll shlwapi.dll user32.dll userenv.dll
 uxtheme.dll version.dll winmm.dll winspool.drv ws2_32.dll wtsapi32.dll "
# One line, one space between names, so that " name " finds each of them.
system_dlls=" $(echo $system_dlls) "
missing=0
while IFS= read -r -d '' binary; do
    while IFS= read -r import; do
        import=$(echo "$import" | tr 'A-Z' 'a-z')
        if [[ "$system_dlls" == *" $import "* ]]; then
            continue
        fi
        if [ -z "$(find "$stage" -maxdepth 1 -iname "$import" -print -quit)" ]; then
            echo "${binary#"$stage"/} imports $import, which is neither shipped nor part of Windows" >&2
            missing=1
        fi
    done < <($triplet-objdump -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p')
done < <(find "$stage" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
[ "$missing" = 0 ] || exit 1
echo "Imports checked: every DLL that storefront.exe and its DLLs import is shipped or part of Windows."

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

# The zip as a function of the files alone: entries in one order, each with the commit's time (UTC),
# the same modes, and no extra fields (-X: no Unix owners or time stamps of this machine).
zip_path="$out/$name.zip"
rm -f "$zip_path"
find "$stage" -type d -exec chmod 755 {} + -o -type f -exec chmod 644 {} +
find "$stage" -exec env TZ=UTC touch -h -d "@$SOURCE_DATE_EPOCH" {} +
(cd "$out" && find "$name" -print | LC_ALL=C sort | TZ=UTC zip -q -X -9 -D -@ "$zip_path")
echo "Contents:"
(cd "$stage" && find . -type f | LC_ALL=C sort | sed 's|^\./|  |')
if [ "$with_setup" = ON ]; then
    setup_path="$out/storefront-$version-setup.exe"
    bash scripts/make-setup.sh "$stage" "$setup_path" "$build/generated/windows/storefront-version.nsh"
    if [ "$with_signing" = ON ]; then
        bash scripts/sign-windows.sh verify "$verify_ca" "$setup_path"
    fi
fi
echo "$(du -k "$zip_path" | cut -f1) KiB: $zip_path"
echo "$zip_path"
