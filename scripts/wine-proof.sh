#!/usr/bin/env bash
# Proof that the shipped Windows program runs: the zip unpacked, or the setup program installed, into a
# fresh Wine prefix (in a temporary folder) under Xvfb, with nothing on its DLL path but the program's
# own folder, against storefront-sandbox running natively on 127.0.0.1:8000 (payment events on
# 127.0.0.1:9901).
#
#   bash scripts/wine-proof.sh [OUT_DIR]           the zip (default out/wine-proof)
#   bash scripts/wine-proof.sh --setup [OUT_DIR]   the setup program (default out/wine-proof-setup)
#   bash scripts/wine-proof.sh --https [OUT_DIR]   a zip built with STOREFRONT_SERVICE_SCHEME=https
#                                                  (default out/wine-proof-https; needs STOREFRONT_WIN_ZIP)
#   STOREFRONT_WIN_ZIP=FILE   prove this zip instead of building one with scripts/build-windows.sh
#   STOREFRONT_WIN_SETUP=FILE prove this setup program (the zip made with it must lie beside it)
#   STOREFRONT_SIGN_VERIFY_CA=FILE  the CAs a seller's signatures are checked against; a test-signed
#                             build's own test CA lies beside its zip and is taken from there
#   STOREFRONT_SELLER_LICENSE=FILE  with --setup: the seller's licence the setup was built with, whose
#                             page must follow the first one and hold the buyer back until accepted
#   STOREFRONT_PROOF_PAGES_ONLY=1   with --setup: only the signatures and the setup's pages
#
# Checks the signatures, the window, the Chinese font, the desktop shortcut, the log file, a whole
# purchase, the executable's resources and the third-party notices; with --setup also the setup's pages
# (the seller's licence page, if any), a silent install, what it registers, the Start menu's links, an
# install over it, a silent uninstall and what is left after it. With --https: a
# purchase over TLS from a sandbox whose certificate comes from a CA of this run, trusted through the
# prefix's root certificate store, then the same program against an impostor's self-signed
# certificate. Writes window.png, payment.png, orders.png (setup.png, impostor.png) and proof.log into
# OUT_DIR and stops with an error at the first check that does not hold.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
mode=zip
case "${1:-}" in
--setup | --https)
    mode=${1#--}
    shift
    ;;
esac
default_out=$root/out/wine-proof
[ "$mode" = zip ] || default_out=$root/out/wine-proof-$mode
out=$(realpath -m "${1:-$default_out}")
mkdir -p "$out"
rm -f "$out"/window.png "$out"/payment.png "$out"/orders.png "$out"/setup.png "$out"/impostor.png \
    "$out"/proof.log "$out"/storefront.log
triplet=x86_64-w64-mingw32
phone=13800138000

fail() {
    echo "FAILED: $*" >&2
    exit 1
}
step() { echo "== $*"; }
ok() { echo "   ok: $*"; }

# wait_for SECONDS WHAT COMMAND...: runs COMMAND every half second until it succeeds.
wait_for() {
    local limit=$1 what=$2
    shift 2
    local end=$((SECONDS + limit))
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $end ] || fail "$what: not within $limit s"
        sleep 0.5
    done
}

bash scripts/install-deps.sh
bash scripts/install-deps-windows.sh
zip=${STOREFRONT_WIN_ZIP:-}
setup=${STOREFRONT_WIN_SETUP:-}
if [ "$mode" = setup ] && [ -n "$setup" ]; then
    zip=${setup%-setup.exe}-windows-x64.zip
fi
if [ -z "$zip" ]; then
    [ "$mode" != https ] || fail "--https needs STOREFRONT_WIN_ZIP, a zip built with -DSTOREFRONT_SERVICE_SCHEME=https"
    zip=$(bash scripts/build-windows.sh | tail -n1)
fi
[ -f "$zip" ] || fail "no zip at $zip"
# scripts/build-windows.sh makes both from the same folder.
[ -n "$setup" ] || setup=${zip%-windows-x64.zip}-setup.exe
[ "$mode" != setup ] || [ -f "$setup" ] || fail "no setup program at $setup"
version=$(sed -n 's/^project(Storefront VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no x.y.z version in CMakeLists.txt"
# The CAs the signatures are checked against: a test-signed build's own, or the seller's chain's.
signing_report=${zip%-windows-x64.zip}-signing.txt
[ -f "$signing_report" ] || fail "no signing report $signing_report beside the zip"
grep -q '^Signed with ' "$signing_report" || fail "the build was not signed: $(cat "$signing_report")"
signing_ca=${zip%-windows-x64.zip}-test-signing-ca.pem
[ -f "$signing_ca" ] || signing_ca=${STOREFRONT_SIGN_VERIFY_CA:-/etc/ssl/certs/ca-certificates.crt}

step "storefront-sandbox, the Linux build"
if [ ! -f build/CMakeCache.txt ]; then
    cmake --preset normal >/dev/null
fi
cmake --build build -j"$(nproc)" --target storefront-sandbox >/dev/null
# The executable has the service address built in: the ports must be free for this sandbox.
for port in 8000 9901; do
    if (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then
        fail "port $port on 127.0.0.1 is taken; the storefront's service address is built in"
    fi
done

tmp=$(mktemp -d /tmp/storefront-wine-proof.XXXXXX)
pids=()
cleanup() {
    [ -n "${WINEPREFIX:-}" ] && timeout 30 wineserver -k >/dev/null 2>&1 || true
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$tmp"
}
trap cleanup EXIT
exec > >(tee "$out/proof.log") 2>&1

scheme=http
curl_tls=()
if [ "$mode" = https ]; then
    step "certificates of this run"
    # A CA made for this run, a certificate it issues for the address the program is built to use,
    # and an impostor's self-signed one for the same address.
    mkdir -p "$tmp/tls"
    (
        cd "$tmp/tls"
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
            -keyout ca.key -out ca.pem -subj "/CN=Storefront proof CA" \
            -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'
        openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
            -keyout service.key -out service.csr -subj "/CN=127.0.0.1"
        printf '%s\n' 'subjectAltName=IP:127.0.0.1,DNS:localhost' 'extendedKeyUsage=serverAuth' \
            'basicConstraints=CA:FALSE' >service.ext
        openssl x509 -req -in service.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
            -extfile service.ext -out service.pem
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
            -keyout impostor.key -out impostor.pem -subj "/CN=127.0.0.1" \
            -addext 'subjectAltName=IP:127.0.0.1,DNS:localhost' -addext 'extendedKeyUsage=serverAuth'
        openssl x509 -in ca.pem -outform der -out ca.der
    ) >"$tmp/tls.log" 2>&1 || fail "certificates: $(cat "$tmp/tls.log")"
    openssl verify -CAfile "$tmp/tls/ca.pem" "$tmp/tls/service.pem" >/dev/null || fail "the service certificate does not chain to the CA"
    # The CA is no part of the Linux machine's trust either, from which Wine fills its own root store.
    ! openssl verify "$tmp/tls/service.pem" >/dev/null 2>&1 || fail "the machine's own CAs already trust the service certificate"
    ca_sha1=$(openssl x509 -in "$tmp/tls/ca.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr 'A-F' 'a-f')
    ok "CA $ca_sha1 (made now), service certificate for IP:127.0.0.1 and DNS:localhost, impostor self-signed for the same"
    scheme=https
    curl_tls=(--cacert "$tmp/tls/ca.pem")
fi

# start_sandbox [CERT KEY]: the sandbox on the program's built-in ports, over TLS with a certificate.
start_sandbox() {
    local tls=()
    [ $# -eq 0 ] || tls=(--tls-cert "$1" --tls-key "$2")
    ./build/sandbox/storefront-sandbox --port 8000 --events-port 9901 --db "$tmp/orders-$#-$RANDOM.sqlite" \
        "${tls[@]}" >"$tmp/sandbox.log" 2>&1 &
    sandbox_pid=$!
    pids+=("$sandbox_pid")
    wait_for 30 "sandbox answering" bash -c '(exec 3<>/dev/tcp/127.0.0.1/8000) && (exec 3<>/dev/tcp/127.0.0.1/9901)'
}
stop_sandbox() {
    kill "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
}
if [ "$mode" = https ]; then
    start_sandbox "$tmp/tls/service.pem" "$tmp/tls/service.key"
else
    start_sandbox
fi
ok "sandbox on $scheme://127.0.0.1:8000, events on $scheme://127.0.0.1:9901, paid by hand through its pay page"

step "Xvfb and a fresh Wine prefix"
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$tmp/display" 2>"$tmp/xvfb.log" &
pids+=($!)
wait_for 30 "Xvfb" test -s "$tmp/display"
export DISPLAY=":$(head -n1 "$tmp/display")"
unset QT_QPA_PLATFORM QT_PLUGIN_PATH QT_MESSAGE_PATTERN QT_LOGGING_RULES WINEPATH
. scripts/wine-env.sh
storefront_wine_env "$tmp/prefix"
boot_start=$SECONDS
storefront_wine_boot 600
replacement=$(wine reg query 'HKCU\Software\Wine\Fonts\Replacements' /v 'Microsoft YaHei' 2>/dev/null | tr -d '\r')
[[ "$replacement" == *"WenQuanYi Micro Hei"* ]] || fail "font substitute not in the prefix"
ok "prefix made in $((SECONDS - boot_start)) s; \"Microsoft YaHei\" -> \"WenQuanYi Micro Hei\" (Fonts\\Replacements)"

users="$WINEPREFIX/drive_c/users"
# Reads shell links through the shell's own IShellLinkW, as Explorer does.
x86_64-w64-mingw32-gcc -municode -O2 -s -Wall -Wextra -o "$tmp/shell-link.exe" scripts/shell-link.c \
    -lole32 -luuid
link_target() { wine "Z:$tmp/shell-link.exe" target "$1" 2>/dev/null | tr -d '\r'; }
# Reads a window's controls (ID, enabled, class, text) and clicks its buttons, as a buyer would.
x86_64-w64-mingw32-gcc -municode -O2 -s -Wall -Wextra -o "$tmp/window-controls.exe" scripts/window-controls.c
controls_of() { wine "Z:$tmp/window-controls.exe" list "$1" 2>/dev/null | tr -d '\r'; }
click_control() { wine "Z:$tmp/window-controls.exe" click "$1" "$2" >/dev/null 2>&1; }
# button_state CONTROLS ID: "ENABLED TICKED" (1 or 0 each) of the button with that ID, as the list says.
button_state() { awk -F'\t' -v id="$2" '$1 == id && $3 == "Button" { print $2, $5; exit }' <<<"$1"; }
make_link() { wine "Z:$tmp/shell-link.exe" make "$1" "$2" >/dev/null 2>&1; }
# is_shell_link FILE: the header size 0x4C and the class id 00021401-0000-0000-C000-000000000046.
is_shell_link() {
    [ "$(od -An -tx1 -N20 "$1" | tr -d ' \n')" = 4c0000000114020000000000c000000000000046 ]
}
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Morvane Plandrix'
# reg_value NAME: "TYPE VALUE" of NAME in the uninstall entry as `wine reg query` prints it.
reg_value() { sed -nE "s/^ +$1 +(REG_[A-Z_]+) +/\1 /p" <<<"$reg_entry"; }
read_entry() {
    # Empty when there is no such key (reg says so on its output, not as an error).
    reg_entry=$(wine reg query "$uninstall_key" 2>/dev/null) || reg_entry=""
    reg_entry=$(tr -d '\r' <<<"$reg_entry")
}
# The unzipped folder's files, for comparing an installed folder with it.
listing() { (cd "$1" && find . -type f | sort); }
window_of() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1; }
# shot WINDOW FILE: what the screen shows where the window is. Read off the screen, not the window:
# a Wine window read on its own can come back black.
shot() {
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$1")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$2"
}
has_window() { [ -n "$(window_of "$1")" ]; }

# verify_signatures WHAT FILE...: each file's Authenticode signature holds against the build's CAs,
# and a copy of the first with one byte changed after signing does not verify.
verify_signatures() {
    local what=$1
    shift
    bash scripts/sign-windows.sh verify "$signing_ca" "$@" || fail "$what: a signature does not verify"
    local changed="$tmp/changed-$(basename "$1")"
    cp "$1" "$changed"
    # A byte in the middle of the code, well before the signature at the end.
    local at=$(($(stat -c %s "$changed") / 3))
    local byte
    byte=$(od -An -tu1 -j "$at" -N1 "$changed" | tr -d ' ')
    # shellcheck disable=SC2059
    printf "$(printf '\\%03o' $((byte ^ 0xff)))" | dd of="$changed" bs=1 seek="$at" conv=notrunc status=none
    cmp -s "$1" "$changed" && fail "the byte at $at did not change"
    if bash scripts/sign-windows.sh verify "$signing_ca" "$changed" >/dev/null 2>&1; then
        fail "$what: $(basename "$1") with a changed byte still verifies"
    fi
    ok "$what: $# signatures verify against $(basename "$signing_ca"); $(basename "$1") with byte $at changed does not"
}

if [ "$mode" = https ]; then
    step "the run's CA in the prefix's trusted roots"
    # As an administrator adds a CA on Windows: into the machine's ROOT store, through crypt32
    # (CertAddEncodedCertificateToStore); the program is told nothing of it.
    x86_64-w64-mingw32-gcc -municode -O2 -s -Wall -Wextra -o "$tmp/cert-store.exe" scripts/cert-store.c -lcrypt32
    wine "Z:$tmp/cert-store.exe" add-root "$(winepath -w "$tmp/tls/ca.der" 2>/dev/null | tr -d '\r')" >>"$tmp/wine.log" 2>&1 ||
        fail "cert-store.exe could not add the CA to the ROOT store"
    roots=$(wine "Z:$tmp/cert-store.exe" list-root 2>/dev/null | tr -d '\r')
    grep -qx "$ca_sha1" <<<"$roots" || fail "the CA is not in the ROOT store that programs read"
    ok "CA $ca_sha1 among the $(wc -l <<<"$roots") certificates of CertOpenSystemStore(\"ROOT\")"
fi

if [ "$mode" != setup ]; then
    # Unpacked as a buyer would: the zip's folder alone, with no Qt or MinGW on any search path.
    unzip -q "$zip" -d "$WINEPREFIX/drive_c"
    app_dir=$(find "$WINEPREFIX/drive_c" -maxdepth 2 -name storefront.exe -printf '%h\n' | head -n1)
    [ -n "$app_dir" ] || fail "no storefront.exe in the zip"
    exe_windows="C:\\$(basename "$app_dir")\\storefront.exe"
    step "signatures"
    mapfile -t signed < <(find "$app_dir" \( -iname '*.exe' -o -iname '*.dll' \) ! -name storefront.exe | LC_ALL=C sort)
    verify_signatures "zip" "$app_dir/storefront.exe" "${signed[@]}"
    for file in THIRD-PARTY-NOTICES.txt sbom.cdx.json; do
        [ -s "$app_dir/$file" ] || fail "no $file in the unpacked folder"
    done
    ok "the unpacked folder holds THIRD-PARTY-NOTICES.txt and sbom.cdx.json"
else
    unzip -q "$zip" -d "$tmp/zip"
    zip_dir=$(find "$tmp/zip" -mindepth 1 -maxdepth 1 -type d | head -n1)
    # The setup is started from the buyer's downloads, as a browser leaves it.
    downloads=$(find -L "$users" -mindepth 2 -maxdepth 2 -name Downloads -type d | head -n1)
    [ -n "$downloads" ] || fail "no Downloads folder in the prefix"
    cp "$setup" "$downloads/"
    setup_windows=$(winepath -w "$downloads/$(basename "$setup")" 2>/dev/null | tr -d '\r')
    step "signatures"
    verify_signatures "setup program" "$setup"

    step "setup program: its pages"
    title="Morvane Plandrix 安装"
    (exec wine "$setup_windows") >>"$tmp/wine.log" 2>&1 &
    setup_pid=$!
    pids+=("$setup_pid")
    wait_for 60 "setup window \"$title\"" has_window "$title"
    sleep 1
    shot "$(window_of "$title")" "$out/setup.png"
    ok "window \"$title\" with the setup's first page; screenshot: $out/setup.png"
    # "Next" (button 1) leads to the seller's licence when there is one, else to the folder page.
    click_control "$title" 1 || fail "cannot click the first page's Next button"
    sleep 1
    page=$(controls_of "$title") || fail "cannot read the controls of \"$title\""
    if [ -n "${STOREFRONT_SELLER_LICENSE:-}" ]; then
        line=$(grep -m1 -v '^[[:space:]]*$' "$STOREFRONT_SELLER_LICENSE" | sed 's/^\xef\xbb\xbf//; s/[[:space:]]*$//')
        grep -qF -- "$line" <<<"$page" || fail "the second page does not show the seller's licence (\"$line\"): $page"
        [ "$(button_state "$page" 1)" = "0 0" ] || fail "Next is enabled before the licence is accepted"
        # The box the buyer ticks to accept: the page's one button besides Back, Next and Cancel.
        box=$(awk -F'\t' '$3 == "Button" && $1 != 1 && $1 != 2 && $1 != 3 && $4 != "" { print $1; exit }' <<<"$page")
        [ -n "$box" ] && [ "$(button_state "$page" "$box")" = "1 0" ] || fail "no unticked box to accept the licence with: $page"
        click_control "$title" "$box" || fail "cannot tick the licence box"
        sleep 0.5
        page=$(controls_of "$title") || fail "cannot read the controls of \"$title\""
        [ "$(button_state "$page" "$box")" = "1 1" ] || fail "the licence box did not tick"
        [ "$(button_state "$page" 1)" = "1 0" ] || fail "Next stays disabled after the licence is accepted"
        # Each page names itself after the setup's title.
        shot "$(xdotool search --onlyvisible --name "^$title" 2>/dev/null | head -n1)" "$out/licence.png"
        ok "second page: the seller's licence (\"$line\"); Next disabled until its box is ticked; screenshot: $out/licence.png"
    else
        grep -q 'Programs\\Morvane Plandrix' <<<"$page" && ! grep -q RichEdit <<<"$page" ||
            fail "the second page is not the folder page: $page"
        ok "second page: the install folder (no licence page without the seller's setting)"
    fi
    kill "$setup_pid" 2>/dev/null || true
    wait "$setup_pid" 2>/dev/null || true
    timeout 60 wineserver -w || true
    if [ "${STOREFRONT_PROOF_PAGES_ONLY:-0}" = 1 ]; then
        echo "PROOF PASSED (setup pages): screenshots and this log are in $out"
        exit 0
    fi

    step "setup program: silent install"
    started=$SECONDS
    wine "$setup_windows" /S >>"$tmp/wine.log" 2>&1 || fail "the silent install ended with status $?"
    ok "\"$(basename "$setup")\" /S done in $((SECONDS - started)) s"
    read_entry
    [ -n "$reg_entry" ] || fail "no uninstall entry $uninstall_key"
    location=$(reg_value InstallLocation)
    location=${location#REG_SZ }
    [[ "$location" == *'\AppData\Local\Programs\Morvane Plandrix' ]] ||
        fail "installed into $location, not the user's programs folder"
    app_dir=$(winepath -u "$location" 2>/dev/null | tr -d '\r')
    app_dir=${app_dir%/}
    exe_windows="$location\\storefront.exe"
    [ "$(listing "$app_dir" | grep -vx './uninstall.exe')" = "$(listing "$zip_dir")" ] ||
        fail "the installed files differ from the zip's: $(diff <(listing "$app_dir") <(listing "$zip_dir") | tr '\n' ' ')"
    while IFS= read -r file; do
        cmp -s "$app_dir/$file" "$zip_dir/$file" || fail "installed $file differs from the zip's"
    done < <(listing "$zip_dir")
    [ -f "$app_dir/uninstall.exe" ] || fail "no uninstall.exe"
    verify_signatures "installed by the setup" "$app_dir/uninstall.exe" "$app_dir/storefront.exe"
    ok "files: the zip's $(listing "$zip_dir" | wc -l) files, byte for byte, and uninstall.exe in $location"

    start_menu_link=$(find -L "$users" -path '*/Start Menu/Programs/Morvane Plandrix.lnk' 2>/dev/null | head -n1)
    [ -n "$start_menu_link" ] || fail "no Start menu link \"Morvane Plandrix.lnk\""
    is_shell_link "$start_menu_link" || fail "the Start menu link is not a shell link"
    start_menu_windows=$(winepath -w "$start_menu_link" 2>/dev/null | tr -d '\r')
    target=$(link_target "$start_menu_windows")
    [ "${target,,}" = "${exe_windows,,}" ] || fail "the Start menu link leads to \"$target\""
    ok "Start menu link ${start_menu_link#"$users/"}: a shell link to $target (read through IShellLinkW)"
    [ -f "$app_dir/THIRD-PARTY-NOTICES.txt" ] || fail "no THIRD-PARTY-NOTICES.txt in the installed folder"
    notices_link=$(find -L "$users" -path '*/Start Menu/Programs/Morvane Plandrix 第三方软件许可.lnk' 2>/dev/null | head -n1)
    [ -n "$notices_link" ] || fail "no Start menu link to the third-party notices"
    is_shell_link "$notices_link" || fail "the notices' Start menu link is not a shell link"
    target=$(link_target "$(winepath -w "$notices_link" 2>/dev/null | tr -d '\r')")
    [ "${target,,}" = "${location,,}\\third-party-notices.txt" ] || fail "the notices' Start menu link leads to \"$target\""
    ok "Start menu link ${notices_link#"$users/"}: a shell link to $target"

    quoted_uninstaller="\"$location\\uninstall.exe\""
    # The list of installed apps reads these: what it shows, and how it uninstalls.
    for expected in "DisplayName=REG_SZ Morvane Plandrix" "DisplayVersion=REG_SZ $version" \
        "Publisher=REG_SZ Morvane" "DisplayIcon=REG_SZ $exe_windows,0" \
        "UninstallString=REG_SZ $quoted_uninstaller" "QuietUninstallString=REG_SZ $quoted_uninstaller /S" \
        "NoModify=REG_DWORD 0x1" "NoRepair=REG_DWORD 0x1"; do
        name=${expected%%=*}
        [ "$(reg_value "$name")" = "${expected#*=}" ] || fail "$name is \"$(reg_value "$name")\", not \"${expected#*=}\""
    done
    size=$(reg_value EstimatedSize)
    [[ "$size" == "REG_DWORD 0x"* ]] || fail "EstimatedSize is \"$size\""
    size_kib=$((${size#REG_DWORD }))
    files_kib=$(($(find "$app_dir" -type f -printf '%s+' | sed 's/+$//') ))
    files_kib=$((files_kib / 1024))
    [ $((size_kib - files_kib)) -ge -16 ] && [ $((size_kib - files_kib)) -le 64 ] ||
        fail "EstimatedSize $size_kib KiB for $files_kib KiB of files"
    ok "uninstall entry (wine reg query): DisplayName, DisplayVersion $version, Publisher, DisplayIcon,"
    ok "  UninstallString, QuietUninstallString, NoModify, NoRepair, EstimatedSize $size_kib KiB ($files_kib KiB of files)"
fi

step "executable resources"
$triplet-windres -i "$app_dir/storefront.exe" -O rc -o "$tmp/resources.rc" 2>"$tmp/windres.log" ||
    fail "windres cannot read the resources: $(cat "$tmp/windres.log")"
version_commas="${version//./, }, 0"
for pattern in '"IDI_ICON1" 14 /* RT_GROUP_ICON */' "FILEVERSION $version_commas" "PRODUCTVERSION $version_commas" \
    "VALUE \"FileVersion\", \"$version.0\"" '1 24 /* RT_MANIFEST */' 'level=""asInvoker""' \
    "version=\"\"$version.0\"\"" 'name=""Microsoft.Windows.Common-Controls""'; do
    grep -qF "$pattern" "$tmp/resources.rc" || fail "resources lack $pattern"
done
ok "icon group IDI_ICON1, version $version.0 (from CMakeLists.txt), manifest $version.0 (asInvoker, Common Controls 6)"

start_storefront() {
    # Started by its Windows path, as the shell would start it.
    (cd "$app_dir" && exec wine "$exe_windows") >>"$tmp/wine.log" 2>&1 &
    storefront_pid=$!
    pids+=("$storefront_pid")
}
stop_storefront() {
    kill "$storefront_pid" 2>/dev/null || true
    wait "$storefront_pid" 2>/dev/null || true
    timeout 60 wineserver -w || true
}
log_file() { find -L "$users" -path '*/AppData/Local/storefront/storefront.log' 2>/dev/null | head -n1; }
# The log file's lines without the time stamp each starts with ("2026-12-17T11:49:11.123+08:00 ").
log_text() { sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}[+-][0-9]{2}:[0-9]{2} //' "$1"; }
log_has() {
    local file
    file=$(log_file)
    [ -n "$file" ] && [ "$(grep -cF -- "$1" "$file")" -ge "${2:-1}" ]
}

step "first start"
started=$SECONDS
start_storefront
wait_for 120 "window \"CAD\"" has_window CAD
window=$(window_of CAD)
ok "window \"CAD\" up after $((SECONDS - started)) s"
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" = 1000 ] && [ "$HEIGHT" = 650 ] || fail "window is ${WIDTH}x$HEIGHT, not 1000x650"
ok "window 1000 x 650 (xdotool getwindowgeometry)"

wait_for 60 "log file with the catalogue" log_has "[INFO] goods_info count:"
log=$(log_file)
ok "log file: ${log#"$WINEPREFIX/"}"
log_text "$log" | grep -qxF "[DEBUG]程序启动" || fail "no start line in the log file"
app_path_windows=$(echo "$exe_windows" | tr '\\' '/')
log_text "$log" | grep -qxF "[INFO]AppPath: \"$app_path_windows\"" || fail "no AppPath line for $app_path_windows"
ok "log lines: [DEBUG]程序启动, [INFO]AppPath: \"$app_path_windows\", catalogue loaded"
sleep 1 # one more frame after the catalogue filled the chooser
shot "$window" "$out/window.png"
ok "screenshot: $out/window.png"

shortcut=$(find -L "$users" -maxdepth 3 -name 'Morvane Plandrix.lnk' | head -n1)
[ -n "$shortcut" ] || fail "no \"Morvane Plandrix.lnk\" on the Wine user's desktop"
header=$(od -An -tx1 -N20 "$shortcut" | tr -d ' \n')
[ "$header" = 4c0000000114020000000000c000000000000046 ] || fail "not a shell link: $header"
grep -qaiF "$exe_windows" "$shortcut" || fail "the shortcut does not name $exe_windows"
shortcut_windows=$(winepath -w "$shortcut" 2>/dev/null | tr -d '\r')
target=$(link_target "$shortcut_windows")
[ "${target,,}" = "${exe_windows,,}" ] || fail "the shortcut leads to \"$target\", not $exe_windows"
ok "shell link ${shortcut#"$WINEPREFIX/"}: header 0x4C, CLSID 00021401-0000-0000-C000-000000000046, target $exe_windows (read through IShellLinkW)"
if find "$HOME/.local/share/applications" -name '*.desktop' 2>/dev/null | grep -q .; then
    fail "Wine's menu builder made .desktop files"
fi

step "purchase"
# Fixed-size window, so the widgets sit at fixed places: the phone field, then the buy button.
xdotool mousemove --window "$window" 220 471 click 1
sleep 0.5
xdotool type --delay 80 "$phone"
xdotool mousemove --window "$window" 420 445 click 1
wait_for 60 "order made and QR code shown" log_has "[DEBUG] update interface end"
order=$(log_text "$log" | sed -n 's/^\[WX FIRST\] order_no = "\([^"]*\)".*/\1/p' | tail -n1)
[ -n "$order" ] || fail "no order number in the log"
sleep 1
shot "$window" "$out/payment.png"
ok "order $order; screenshot: $out/payment.png"
qr=$(zbarimg --quiet --raw "$out/payment.png" 2>/dev/null | head -n1 || true)
[[ "$qr" == "$scheme://127.0.0.1:8000/sandbox/pay/$order"* ]] || fail "the QR code on screen reads \"$qr\", not the pay page of $order"
ok "QR code on screen decodes to $qr"
# As a buyer's browser does: the page, then its form with the order's token.
token=$(curl -fsS "${curl_tls[@]}" "$qr" | sed -n 's/.*name="token" value="\([^"]*\)".*/\1/p' | head -n1)
[ -n "$token" ] || fail "no pay form on $qr"
curl -fsS "${curl_tls[@]}" -o /dev/null --data-urlencode "token=$token" "$qr"
ok "paid through the sandbox's pay page"
wait_for 60 "payment seen by the storefront" log_has "[SUCCESS]支付成功,订单号为: \"$order\""
wait_for 30 "lookup window" has_window 订单详情
wait_for 30 "order row in the lookup window" log_has "[UPDATE] DetailForm Update End"
lookup=$(window_of 订单详情)
# Two more poll periods: a second notice would show up now.
sleep 5
shot "$lookup" "$out/orders.png"
ok "lookup window open with the order; screenshot: $out/orders.png"
events=$(curl -fsS "${curl_tls[@]}" "$scheme://127.0.0.1:9901/sandbox/events" | tr -d ' \n')
[[ "$events" == *'"counts":{"10":1}'* ]] || fail "payment notices: $events"
ok "exactly one payment notice (eid 10) counted by the sandbox"
stop_storefront

if [ "$mode" = https ]; then
    step "an impostor in the service's place"
    # Someone on the buyer's network answers for 127.0.0.1 with a certificate of their own.
    stop_sandbox
    start_sandbox "$tmp/tls/impostor.pem" "$tmp/tls/impostor.key"
    ok "sandbox restarted with the impostor's self-signed certificate for 127.0.0.1"
    start_storefront
    wait_for 120 "window \"CAD\" again" has_window CAD
    wait_for 60 "second start in the log" log_has "[DEBUG]程序启动" 2
    # this_run: the log lines of the second start; run_has TEXT: one of them starts with TEXT.
    this_run() { log_text "$log" | awk '/^\[DEBUG\]程序启动$/ { run++ } run == 2'; }
    # run_has TEXT [N]: at least N (default 1) of them start with TEXT.
    run_has() {
        local lines
        lines=$(this_run)
        [ "$(cut -c1-${#1} <<<"$lines" | grep -cxF -- "$1")" -ge "${2:-1}" ]
    }
    wait_for 60 "the refused certificate in the log" run_has "[WARNING]tls: 127.0.0.1:8000 "
    wait_for 60 "the catalogue call failing" run_has "[WARNING]urlerror:"
    run_lines=$(this_run)
    tls_line=$(grep '^\[WARNING\]tls: ' <<<"$run_lines" | head -n1 || true)
    ok "log: $tls_line"
    window=$(window_of CAD)
    xdotool mousemove --window "$window" 220 471 click 1
    sleep 0.5
    xdotool type --delay 80 "$phone"
    xdotool mousemove --window "$window" 420 445 click 1
    # With no catalogue the button asks for it again, in vain, and says so.
    wait_for 30 "the notice that the catalogue is loading again" has_window 提示
    wait_for 60 "the catalogue asked again and refused again" run_has "[WARNING]tls: 127.0.0.1:8000 " 2
    wait_for 60 "the second catalogue call failing" run_has "[WARNING]urlerror:" 2
    shot "$window" "$out/impostor.png"
    run_lines=$(this_run)
    ! grep -q '^\[INFO\] goods_info count:' <<<"$run_lines" || fail "the chooser was filled from the impostor"
    ! grep -q '^\[WX FIRST\] order_no' <<<"$run_lines" || fail "an order was made with the impostor"
    ! grep -qF '[SUCCESS]' <<<"$run_lines" || fail "something was taken as paid"
    requests=$(grep -c ' /api/soft/\| /hc' "$tmp/sandbox.log" || true)
    [ "$requests" = 0 ] || fail "the impostor read $requests requests"
    ok "nothing filled, nothing bought, no request read by the impostor; screenshot: $out/impostor.png"
    stop_storefront
    cp "$log" "$out/storefront.log"
    echo "PROOF PASSED ($mode): screenshots, this log and the program's own log file are in $out"
    exit 0
fi

step "second start"
start_storefront
wait_for 120 "window \"CAD\" again" has_window CAD
wait_for 60 "second start in the log" log_has "[DEBUG]程序启动" 2
log_text "$log" | awk '/^\[DEBUG\]程序启动$/ { run++ } run == 2' | grep -qxF "[INFO]快捷键图标已创建" ||
    fail "the second start did not log [INFO]快捷键图标已创建"
ok "the second start logs [INFO]快捷键图标已创建 (read from the log file)"
if [ "$mode" = setup ]; then
    # Windows keeps a running program's executable from being replaced; the setup gives up whole.
    before=$(md5sum <"$app_dir/storefront.exe")
    status=0
    wine "$setup_windows" /S >>"$tmp/wine.log" 2>&1 || status=$?
    [ "$status" = 2 ] || fail "a silent install over the running program ended with status $status, not 2"
    [ "$(md5sum <"$app_dir/storefront.exe")" = "$before" ] || fail "the running program's file was replaced"
    has_window CAD || fail "the program's window went away during the refused install"
    ok "a silent install while the program runs gives up (status 2) and leaves it alone"
fi
stop_storefront
cp "$log" "$out/storefront.log"

if [ "$mode" = setup ]; then
    # uninstall: runs the registered UninstallString, silently. NSIS's uninstaller copies itself into
    # the temporary folder and runs that copy, so that it can delete itself: the command returns at
    # once, and the wait is for every program in the prefix to end.
    uninstall() {
        read_entry
        local command
        command=$(reg_value UninstallString)
        command=${command#REG_SZ }
        [[ "$command" == '"'*'"' ]] || fail "UninstallString is not a quoted path: $command"
        command=${command#\"}
        wine "${command%\"}" /S >>"$tmp/wine.log" 2>&1 || fail "the uninstaller ended with status $?"
        timeout 120 wineserver -w || fail "the uninstaller did not end within 120 s"
    }
    # The file and the entry lie in the prefix, so they are looked for there, as well as asked for.
    nothing_left() {
        [ ! -e "$app_dir" ] || fail "left in the program's folder: $(cd "$app_dir" && find . | tr '\n' ' ')"
        [ ! -e "$start_menu_link" ] || fail "the Start menu link is left"
        [ ! -e "$notices_link" ] || fail "the Start menu link to the notices is left"
        read_entry
        [ -z "$reg_entry" ] || fail "the uninstall entry is left"
        local left
        left=$(grep -il plandrix "$WINEPREFIX"/*.reg || true)
        [ -z "$left" ] || fail "the registry still names Plandrix: $left"
        # Its copy in the temporary folder is gone; an empty ~nsuN.tmp folder stays, as on Windows.
        left=$(find -L "$users" -path '*/Temp/~nsu*' -type f | head -n1)
        [ -z "$left" ] || fail "the uninstaller's copy is left: $left"
    }

    step "setup program: installing over the install"
    wine "$setup_windows" /S >>"$tmp/wine.log" 2>&1 || fail "the install over the install ended with status $?"
    read_entry
    [ "$(reg_value InstallLocation)" = "REG_SZ $location" ] || fail "moved to $(reg_value InstallLocation)"
    [ "$(listing "$app_dir" | grep -vx './uninstall.exe')" = "$(listing "$zip_dir")" ] ||
        fail "the files after the install over it differ from the zip's"
    entries=$(wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' 2>/dev/null |
        tr -d '\r' | grep -ci 'plandrix' || true)
    [ "$entries" = 1 ] || fail "$entries uninstall entries"
    [ -f "$shortcut" ] || fail "the install over it removed the desktop link"
    ok "same folder, the same files, one uninstall entry, the desktop link untouched"

    step "setup program: silent uninstall"
    uninstall
    nothing_left
    [ ! -e "$shortcut" ] || fail "the desktop link to the removed program is left"
    left=$(find -L "$users" -iname '*plandrix*' | head -n1)
    [ -z "$left" ] || fail "left: $left"
    [ -f "$log" ] || fail "the uninstall removed the log file"
    ok "through \"$location\\uninstall.exe\" /S: no files, no Start menu links, no desktop link, no entry"
    ok "the log file stays: ${log#"$WINEPREFIX/"}"

    step "setup program: a desktop link to something else stays"
    wine "$setup_windows" /S >>"$tmp/wine.log" 2>&1 || fail "the second install ended with status $?"
    other='C:\windows\system32\notepad.exe'
    make_link "$shortcut_windows" "$other" || fail "cannot make a link to $other"
    [ "$(link_target "$shortcut_windows")" = "$other" ] || fail "the link made does not lead to $other"
    uninstall
    nothing_left
    [ -f "$shortcut" ] || fail "the uninstall removed a desktop link that leads to $other"
    [ "$(link_target "$shortcut_windows")" = "$other" ] || fail "the desktop link changed"
    ok "install, a desktop link to $other, uninstall: the link stays, the rest goes"
fi

echo "PROOF PASSED ($mode): screenshots, this log and the program's own log file are in $out"
