#!/usr/bin/env bash
# CTest's emulator for the Windows build:
#   wine-run.sh QT_PREFIX OPENSSL_PREFIX WINE_PREFIX PROGRAM [ARGUMENTS...]
# Runs PROGRAM under Wine with the Qt, OpenSSL (Qt5Network.dll imports it) and MinGW runtime DLLs on
# its search path.
set -euo pipefail
qt_prefix=$1
openssl_prefix=$2
wine_prefix=$3
shift 3
. "$(dirname "$0")/wine-env.sh"

storefront_wine_env "$wine_prefix"
storefront_wine_boot 600
# shellcheck disable=SC2046
WINEPATH=$(storefront_windows_path "$qt_prefix/bin" "$openssl_prefix/bin" $(storefront_mingw_runtime_dirs))
export WINEPATH
export QT_PLUGIN_PATH="Z:$qt_prefix/plugins"
# Wine keeps every QT_* variable from Windows programs unless it comes as WINEQT_*. Without this the
# tests would ignore QT_QPA_PLATFORM=offscreen and open real X windows, each of which Wine waits up to
# 2 s to see withdrawn when hidden, since no window manager answers under Xvfb.
while IFS= read -r name; do
    export "WINE$name=${!name}"
done < <(compgen -e | grep '^QT_' || true)
# The first program in a prefix starts Wine's own services (explorer, plug and play, ...), which keep
# the output they inherit open for as long as the server lives. Through a file, CTest's pipe closes
# when the test ends, and not when they do.
output=$(mktemp)
status=0
wine "$@" </dev/null >"$output" 2>&1 || status=$?
cat "$output"
rm -f "$output"
exit "$status"
