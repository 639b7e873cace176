#!/usr/bin/env bash
# The Windows stage: builds the Windows program, its zip, its setup program and its tests
# (scripts/build-windows.sh), runs the tests under Wine through CTest (scripts/wine-run.sh is CTest's
# emulator), then proves the zip and the setup program, each in a fresh Wine prefix
# (scripts/wine-proof.sh), signatures included; then builds the program once more for a service over
# HTTPS (build-win-https/, the program alone) and proves a purchase over TLS and the refusal of an
# impostor. Needs Qt for Windows, built once by scripts/build-qt-windows.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${STOREFRONT_WIN_BUILD:-$root/build-win}
stage_started=$SECONDS
# took SINCE: minutes and seconds since SINCE, for the stage's own time report.
took() { local s=$((SECONDS - $1)); printf '%dm%02ds' $((s / 60)) $((s % 60)); }

started=$SECONDS
zip=$(bash scripts/build-windows.sh | tail -n1)
echo "== Windows build: $(took "$started")"

echo "== Windows tests under Wine"
started=$SECONDS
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

echo "== tests under Wine: $(took "$started")"

echo "== Windows program under Wine: the zip"
started=$SECONDS
STOREFRONT_WIN_ZIP=$zip bash scripts/wine-proof.sh "$root/out/wine-proof"
echo "== proof of the zip: $(took "$started")"
echo "== Windows program under Wine: the setup program"
started=$SECONDS
STOREFRONT_WIN_SETUP=${zip%-windows-x64.zip}-setup.exe bash scripts/wine-proof.sh --setup "$root/out/wine-proof-setup"
echo "== proof of the setup: $(took "$started")"

echo "== Windows program for a service over HTTPS"
# The same sources with the https scheme: only the program, its zip and its signatures.
started=$SECONDS
https_zip=$(STOREFRONT_WIN_BUILD="$root/build-win-https" STOREFRONT_WIN_OUT="$root/out/windows-https" \
    STOREFRONT_WIN_TESTS=OFF STOREFRONT_WIN_SETUP=OFF \
    bash scripts/build-windows.sh -DSTOREFRONT_SERVICE_SCHEME=https | tail -n1)
echo "== HTTPS build: $(took "$started")"
started=$SECONDS
STOREFRONT_WIN_ZIP=$https_zip bash scripts/wine-proof.sh --https "$root/out/wine-proof-https"
echo "== proof over HTTPS: $(took "$started")"
echo "== Windows stage: $(took "$stage_started")"
