#!/usr/bin/env bash
# Proof that the shipped Windows zip runs: unpacked into a fresh Wine prefix (in a temporary folder)
# under Xvfb, with nothing on its DLL path but the zip's own folder, against storefront-sandbox
# running natively on 127.0.0.1:8000 (payment events on 127.0.0.1:9901).
#
#   bash scripts/wine-proof.sh [OUT_DIR]       (default out/wine-proof)
#   STOREFRONT_WIN_ZIP=FILE   prove this zip instead of building one with scripts/build-windows.sh
#
# Checks the window, the Chinese font, the desktop shortcut, the log file, a whole purchase and the
# executable's resources; writes window.png, payment.png, orders.png and proof.log into OUT_DIR and
# stops with an error at the first check that does not hold.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$(realpath -m "${1:-$root/out/wine-proof}")
mkdir -p "$out"
rm -f "$out"/window.png "$out"/payment.png "$out"/orders.png "$out"/proof.log "$out"/storefront.log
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
if [ -z "$zip" ]; then
    zip=$(bash scripts/build-windows.sh | tail -n1)
fi
[ -f "$zip" ] || fail "no zip at $zip"

step "storefront-sandbox, the Linux build"
if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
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

./build/sandbox/storefront-sandbox --port 8000 --events-port 9901 --db "$tmp/orders.sqlite" \
    >"$tmp/sandbox.log" 2>&1 &
pids+=($!)
wait_for 30 "sandbox answering" bash -c '(exec 3<>/dev/tcp/127.0.0.1/8000) && (exec 3<>/dev/tcp/127.0.0.1/9901)'
ok "sandbox on 127.0.0.1:8000, events on 127.0.0.1:9901, paid by hand through its pay page"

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

# Unpacked as a buyer would: the zip's folder alone, with no Qt or MinGW on any search path.
unzip -q "$zip" -d "$WINEPREFIX/drive_c"
app_dir=$(find "$WINEPREFIX/drive_c" -maxdepth 2 -name storefront.exe -printf '%h\n' | head -n1)
[ -n "$app_dir" ] || fail "no storefront.exe in the zip"
exe_windows="C:\\$(basename "$app_dir")\\storefront.exe"
users="$WINEPREFIX/drive_c/users"

step "executable resources"
$triplet-windres -i "$app_dir/storefront.exe" -O rc -o "$tmp/resources.rc" 2>"$tmp/windres.log" ||
    fail "windres cannot read the resources: $(cat "$tmp/windres.log")"
for pattern in '"IDI_ICON1" 14 /* RT_GROUP_ICON */' 'FILEVERSION 17, 5, 1, 0' 'PRODUCTVERSION 17, 5, 1, 0' \
    'VALUE "FileVersion", "17.5.1.0"' '1 24 /* RT_MANIFEST */' 'level=""asInvoker""' \
    'name=""Microsoft.Windows.Common-Controls""'; do
    grep -qF "$pattern" "$tmp/resources.rc" || fail "resources lack $pattern"
done
ok "icon group IDI_ICON1, version 17.5.1.0, manifest (asInvoker, Common Controls 6)"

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
window_of() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1; }
# shot WINDOW FILE: what the screen shows where the window is. Read off the screen, not the window:
# a Wine window read on its own can come back black.
shot() {
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$1")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$2"
}
has_window() { [ -n "$(window_of "$1")" ]; }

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
ok "shell link ${shortcut#"$WINEPREFIX/"}: header 0x4C, CLSID 00021401-0000-0000-C000-000000000046, target $exe_windows"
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
order=$(sed -n 's/^\[WX FIRST\] order_no = "\([^"]*\)".*/\1/p' "$log" | tail -n1)
[ -n "$order" ] || fail "no order number in the log"
sleep 1
shot "$window" "$out/payment.png"
ok "order $order; screenshot: $out/payment.png"
qr=$(zbarimg --quiet --raw "$out/payment.png" 2>/dev/null | head -n1 || true)
[[ "$qr" == *"/sandbox/pay/$order"* ]] || fail "the QR code on screen reads \"$qr\", not the pay page of $order"
ok "QR code on screen decodes to $qr"
# As a buyer's browser does: the page, then its form with the order's token.
token=$(curl -fsS "$qr" | sed -n 's/.*name="token" value="\([^"]*\)".*/\1/p' | head -n1)
[ -n "$token" ] || fail "no pay form on $qr"
curl -fsS -o /dev/null --data-urlencode "token=$token" "$qr"
ok "paid through the sandbox's pay page"
wait_for 60 "payment seen by the storefront" log_has "[SUCCESS]支付成功,订单号为: \"$order\""
wait_for 30 "lookup window" has_window 订单详情
wait_for 30 "order row in the lookup window" log_has "[UPDATE] DetailForm Update End"
lookup=$(window_of 订单详情)
# Two more poll periods: a second notice would show up now.
sleep 5
shot "$lookup" "$out/orders.png"
ok "lookup window open with the order; screenshot: $out/orders.png"
events=$(curl -fsS http://127.0.0.1:9901/sandbox/events | tr -d ' \n')
[[ "$events" == *'"counts":{"10":1}'* ]] || fail "payment notices: $events"
ok "exactly one payment notice (eid 10) counted by the sandbox"
stop_storefront

step "second start"
start_storefront
wait_for 120 "window \"CAD\" again" has_window CAD
wait_for 60 "second start in the log" log_has "[DEBUG]程序启动" 2
log_text "$log" | awk '/^\[DEBUG\]程序启动$/ { run++ } run == 2' | grep -qxF "[INFO]快捷键图标已创建" ||
    fail "the second start did not log [INFO]快捷键图标已创建"
ok "the second start logs [INFO]快捷键图标已创建 (read from the log file)"
stop_storefront
cp "$log" "$out/storefront.log"

echo "PROOF PASSED: screenshots, this log and the program's own log file are in $out"
