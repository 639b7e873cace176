#!/usr/bin/env bash
# From nothing to the running storefront: installs what is missing, builds, starts the local
# storefront service and the client beside it. Without a display the client runs under Xvfb
# and a screenshot is written instead.
#   STOREFRONT_AUTO_PAY=SECONDS  orders are marked paid after this delay (default 20; 0: pay by hand)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
# QtNetwork with the project's patch (a bounded header section), built once; else Debian's.
qt_network=$(bash scripts/build-qtnetwork-linux.sh | tail -n1) ||
    { qt_network=""; echo "WARNING: running on Debian's unpatched QtNetwork" >&2; }
cmake --preset normal -DSTOREFRONT_QT_NETWORK_DIR="$qt_network"
cmake --build --preset normal -j"$(nproc)"

auto_pay=${STOREFRONT_AUTO_PAY:-20}
sandbox_args=(--db "$root/build/sandbox-orders.sqlite")
if [ "$auto_pay" != "0" ]; then
    sandbox_args+=(--auto-pay "$auto_pay")
fi

./build/sandbox/storefront-sandbox "${sandbox_args[@]}" &
sandbox_pid=$!
trap 'kill "$sandbox_pid" 2>/dev/null || true; wait "$sandbox_pid" 2>/dev/null || true' EXIT
# Wait until the service answers before the client asks for the catalogue.
for _ in $(seq 1 50); do
    if (exec 3<>/dev/tcp/127.0.0.1/8000) 2>/dev/null; then break; fi
    sleep 0.1
done

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    ./build/storefront
    exit 0
fi

mkdir -p screenshots
echo "No display: running the storefront under Xvfb."
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    ./build/storefront &
    client=$!
    sleep 4
    import -window root screenshots/desktop.png
    kill $client
    wait $client 2>/dev/null || true
'
QT_QPA_PLATFORM=offscreen ./build/tools/storefront-screenshot --out screenshots
echo "Screenshots written to $root/screenshots/ (desktop.png: the client under Xvfb; the others: each view)."
