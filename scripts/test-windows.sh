#!/usr/bin/env bash
# The Windows stage: builds the Windows program, its zip, its setup program and its tests
# (scripts/build-windows.sh), runs the tests under Wine through CTest (scripts/wine-run.sh is CTest's
# emulator), then proves the zip and the setup program, each in a fresh Wine prefix
# (scripts/wine-proof.sh), signatures included, after checking what ships: the SBOM valid CycloneDX
# (CycloneDX's own validator, scripts/install-sbom-validator.sh) with every hash matching the zip, the
# notices, the setup's files, the sources archive, and that a planted DLL stops the install. Then builds
# the program once more for a service over HTTPS with a seller's licence page (build-win-https/, no
# tests), proves that page, a purchase over TLS and the refusal of an impostor. Needs Qt for Windows,
# built once by scripts/build-qt-windows.sh.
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

echo "== what ships: the SBOM, the notices, the setup's files, the sources archive"
started=$SECONDS
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
out_dir=$(dirname "$zip")
name=$(basename "$zip" .zip)
sbom="$out_dir/$name.cdx.json"
sources="$out_dir/$name-sources.tar"
validator=$(bash scripts/install-sbom-validator.sh | tail -n1)
NODE_PATH="$validator/node_modules" node packaging/validate-sbom.cjs "$sbom" || fail "the SBOM is not valid CycloneDX"
# The validator checks, not only reads: a licence id unknown to SPDX is refused.
sed '0,/"id": "[^"]*"/s//"id": "NO-SUCH-LICENCE"/' "$sbom" >"$build/sbom-broken.cdx.json"
if NODE_PATH="$validator/node_modules" node packaging/validate-sbom.cjs "$build/sbom-broken.cdx.json" >/dev/null 2>&1; then
    fail "the validator took an SBOM with the licence id NO-SUCH-LICENCE"
fi
echo "   ok: the same with the licence id NO-SUCH-LICENCE is refused"
# The zip's files against the SBOM's hashes; its notices against the summary Qt was configured with,
# as the sources archive holds it.
tar -xOf "$sources" "$name-sources/qtbase/config.summary" >"$build/config.summary" ||
    fail "no qtbase/config.summary in $(basename "$sources")"
python3 packaging/thirdparty.py check --zip "$zip" --sbom "$sbom" --config-summary "$build/config.summary"
setup_files=$(7z l -slt "${zip%-windows-x64.zip}-setup.exe" | sed -n 's/^Path = //p')
for file in THIRD-PARTY-NOTICES.txt sbom.cdx.json storefront.exe; do
    grep -qx "$file" <<<"$setup_files" || fail "7z l lists no $file in the setup program"
done
! grep -qE '\.(dsc|orig\.tar\..*|debian\.tar\..*)$' <<<"$setup_files" || fail "the setup program holds sources"
echo "   ok: 7z l lists THIRD-PARTY-NOTICES.txt and sbom.cdx.json in the setup program, and no sources"
archive=$(tar -tf "$sources")
for pattern in "qtbase/qtbase-opensource-src_.*\.dsc" "qtbase/qtbase-opensource-src_.*\.orig\.tar\.xz" \
    "qtbase/qtbase-opensource-src_.*\.debian\.tar\.xz" "qtbase/patches/.*\.diff" "openssl/openssl_.*\.dsc" \
    "openssl/openssl_.*\.orig\.tar\.gz" "openssl/openssl_.*\.debian\.tar\.xz" "scripts/build-qt-windows\.sh" "README\.txt"; do
    grep -qE "^$name-sources/$pattern\$" <<<"$archive" || fail "$(basename "$sources") lacks $pattern"
done
! unzip -Z1 "$zip" | grep -qE '\.(dsc|diff)$' || fail "the zip holds sources"
echo "   ok: $(basename "$sources") beside the zip: Debian's qtbase and openssl source packages, the patches, the scripts"
# A DLL that no install rule put there stops the install, by its name.
planted="$build/planted-install"
rm -rf "$planted"
mkdir -p "$planted"
cp "$out_dir/$name/libssl-3-x64.dll" "$planted/planted-extra.dll"
if cmake --install "$build" --prefix "$planted" >"$planted.log" 2>&1; then
    fail "an install with a planted DLL in its folder went through"
fi
grep -q 'planted-extra.dll: installed by no install rule' "$planted.log" || { cat "$planted.log"; fail "the failure does not name planted-extra.dll"; }
echo "   ok: an install into a folder with a planted DLL fails: $(grep -m1 'planted-extra.dll' "$planted.log" | sed 's/^ *//')"
echo "== what ships: $(took "$started")"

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

echo "== Windows program for a service over HTTPS, with a seller's licence page"
# The same sources with the https scheme and a seller's licence: the program, its zip and its setup.
started=$SECONDS
seller_licence="$root/tests/packaging/data/seller-licence.txt"
https_zip=$(STOREFRONT_WIN_BUILD="$root/build-win-https" STOREFRONT_WIN_OUT="$root/out/windows-https" \
    STOREFRONT_WIN_TESTS=OFF \
    bash scripts/build-windows.sh -DSTOREFRONT_SERVICE_SCHEME=https -DSTOREFRONT_SETUP_LICENSE_FILE="$seller_licence" | tail -n1)
echo "== HTTPS build: $(took "$started")"
started=$SECONDS
STOREFRONT_WIN_SETUP=${https_zip%-windows-x64.zip}-setup.exe STOREFRONT_SELLER_LICENSE=$seller_licence \
    STOREFRONT_PROOF_PAGES_ONLY=1 bash scripts/wine-proof.sh --setup "$root/out/wine-proof-licence"
echo "== proof of the seller's licence page: $(took "$started")"
started=$SECONDS
STOREFRONT_WIN_ZIP=$https_zip bash scripts/wine-proof.sh --https "$root/out/wine-proof-https"
echo "== proof over HTTPS: $(took "$started")"
echo "== Windows stage: $(took "$stage_started")"
