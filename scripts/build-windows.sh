#!/usr/bin/env bash
# From a fresh Debian 12 machine to the Windows program as a seller ships it: storefront.exe (icon,
# version information, manifest), the Qt DLLs and plugins it loads and the MinGW runtime DLLs, as a zip
# and as a per-user setup program made from the same files (scripts/make-setup.sh, NSIS).
# The first run builds Qt for Windows into a cache (scripts/build-qt-windows.sh); later runs reuse it.
#   STOREFRONT_WIN_BUILD     build folder (default build-win)
#   STOREFRONT_WIN_OUT       where the zip and the setup program go (default out/windows)
#   STOREFRONT_WIN_TESTS=OFF build only the program, not the tests for Windows
#   STOREFRONT_QT_WIN_PREFIX another Qt 5.15 for MinGW-w64 (x86_64, POSIX threads) instead of the cached one
# Prints the zip's path on its last line; the setup program lies beside it, storefront-VERSION-setup.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

with_tests=${STOREFRONT_WIN_TESTS:-ON}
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

# Debian builds cpp-httplib as a Linux library; the tests take its header-only form from the source package.
httplib_dir=""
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
fi

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
echo "== Windows build ($build, Qt from $qt_prefix)"
mkdir -p "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_PREFIX_PATH="$qt_prefix" \
    -DBUILD_TESTING="$with_tests" \
    -DSTOREFRONT_HTTPLIB_SOURCE_DIR="$httplib_dir" \
    "-DCMAKE_CROSSCOMPILING_EMULATOR=$root/scripts/wine-run.sh;$qt_prefix;$build/wine-prefix" \
    "${launcher[@]}" >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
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

zip_path="$out/$name.zip"
rm -f "$zip_path"
(cd "$out" && zip -qr9 "$zip_path" "$name")
echo "Contents:"
(cd "$stage" && find . -type f | sort | sed 's|^\./|  |')
setup_path="$out/storefront-$version-setup.exe"
bash scripts/make-setup.sh "$stage" "$setup_path" "$version"
echo "$(du -k "$zip_path" | cut -f1) KiB: $zip_path"
echo "$zip_path"
