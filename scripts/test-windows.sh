#!/usr/bin/env bash
# The Windows stage: builds the Windows program, its zip, its setup program and its tests
# (scripts/build-windows.sh), runs the tests under Wine through CTest (scripts/wine-run.sh is CTest's
# emulator), then proves the zip and the setup program, each in a fresh Wine prefix
# (scripts/wine-proof.sh). Needs Qt for Windows, built once by scripts/build-qt-windows.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${STOREFRONT_WIN_BUILD:-$root/build-win}

zip=$(bash scripts/build-windows.sh | tail -n1)

echo "== Windows tests under Wine"
# A fresh prefix every run: the tests use the account's desktop and log folder.
rm -rf "$build/wine-prefix" "$build/wine-prefix.lock" "$build/wine-prefix.home"
# Wine wants an X display even for programs that show nothing.
tests_status=0
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash -c '
    set -euo pipefail
    . scripts/wine-env.sh
    storefront_wine_env "$1/wine-prefix"
    unset QT_QPA_PLATFORM
    started=$SECONDS
    storefront_wine_boot 600
    echo "Wine prefix ready after $((SECONDS - started)) s"
    # One server for the whole run, so each test does not start its own.
    wineserver -p
    status=0
    ctest --test-dir "$1" --output-on-failure -j"$(nproc)" || status=$?
    wineserver -k || true
    exit $status
' bash "$build" || tests_status=$?
if [ "$tests_status" -ne 0 ]; then
    echo "== what failed under Wine"
    grep -h -E '^(FAIL!|QFATAL|XPASS)|^   Loc: ' "$build/Testing/Temporary/LastTest.log" | tail -n 60 || true
    exit "$tests_status"
fi

echo "== Windows program under Wine: the zip"
STOREFRONT_WIN_ZIP=$zip bash scripts/wine-proof.sh "$root/out/wine-proof"
echo "== Windows program under Wine: the setup program"
STOREFRONT_WIN_SETUP=${zip%-windows-x64.zip}-setup.exe bash scripts/wine-proof.sh --setup "$root/out/wine-proof-setup"
