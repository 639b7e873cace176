#!/usr/bin/env bash
# From nothing to a passing test suite: installs what is missing, builds, runs every test headless;
# then the same suite under AddressSanitizer + UndefinedBehaviorSanitizer, and a bounded fuzz run.
#   --quick  only the first part: the normal build and its tests (build/), for the edit-test loop
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
case "${1:-}" in
"") ;;
--quick) quick=1 ;;
*)
    echo "usage: bash scripts/test.sh [--quick]" >&2
    exit 2
    ;;
esac

bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# Each stage's heading says when it began.
stage() {
    printf '== %s (at %dm%02ds)\n' "$1" $((SECONDS / 60)) $((SECONDS % 60))
}

# Runs one build's tests. A failing test's full output can be long enough for a CI log to cut out its
# middle, so the lines that say what failed are repeated last.
run_suite() {
    local dir=$1
    shift
    local status=0
    ctest --test-dir "$dir" --output-on-failure "$@" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "== what failed in $dir"
        grep -h -E '^(FAIL!|QFATAL|XPASS)|^   Loc: |AddressSanitizer|LeakSanitizer|runtime error:' \
            "$dir/Testing/Temporary/LastTest.log" | tail -n 60 || true
    fi
    return "$status"
}

# Every Linux build loads QtNetwork with the project's patch (a bounded header section), built once
# from Debian's source into the cache; where that cannot be built, they run on Debian's QtNetwork.
stage "QtNetwork with the project's patches"
qt_network=$(bash scripts/build-qtnetwork-linux.sh | tail -n1) || qt_network=""
qt_network_said="QtNetwork: the project's patched build in $qt_network"
if [ -z "$qt_network" ]; then
    qt_network_said="QtNetwork: Debian's, UNPATCHED (scripts/build-qtnetwork-linux.sh failed above); the bounds tests skip"
fi
echo "$qt_network_said"
configure() { cmake --preset "$1" -DSTOREFRONT_QT_NETWORK_DIR="$qt_network"; }

# The build trees are the presets of CMakePresets.json, so that an IDE opens them as this script does.
stage "build"
configure normal
cmake --build --preset normal -j"$jobs"

if [ "$quick" = 1 ]; then
    stage "tests"
    run_suite build -j"$jobs"
    echo "$qt_network_said"
    exit 0
fi

# beside NICENESS FUNCTION -- COMMAND...: runs FUNCTION in the background at that niceness, with its
# output kept, while COMMAND runs; then prints what FUNCTION wrote. Fails when either failed.
beside() {
    local niceness=$1 background=$2
    shift 3
    local log pid status=0 background_status=0
    log=$(mktemp)
    (
        renice -n "$niceness" -p "$BASHPID" >/dev/null
        "$background"
    ) >"$log" 2>&1 &
    pid=$!
    "$@" || status=$?
    wait "$pid" || background_status=$?
    echo "== what $background wrote"
    cat "$log"
    rm -f "$log"
    [ "$status" -eq 0 ] && [ "$background_status" -eq 0 ]
}

sanitizer_and_fuzz_builds() {
    # Leaks, memory errors and undefined behaviour fail a test there (settings in tests/CMakeLists.txt).
    configure sanitizers
    cmake --build --preset sanitizers -j"$jobs"
    # Only the library and the fuzz target are built; the tests run only the fuzz run.
    configure fuzz
    cmake --build --preset fuzz -j"$jobs"
}

fuzz_run() {
    run_suite build-fuzz --no-tests=error -R '^fuzz_'
}

# The window tests spend most of their time waiting on timers and on their fake services, so the
# sanitizer and fuzz builds run beside the normal build's tests at the lowest priority, on the cores
# the tests leave idle, and the fuzz run beside the sanitizer tests.
stage "tests, with the sanitizer and fuzz builds beside them"
beside 19 sanitizer_and_fuzz_builds -- run_suite build -j"$jobs"

stage "sanitizer tests, with the fuzz run beside them"
beside 10 fuzz_run -- run_suite build-asan -j"$jobs"
stage "Linux stages passed; Windows stage"
echo "$qt_network_said"

# Windows: whenever Qt for Windows is in the cache; building Qt here would not fit beside the rest.
if [ "${STOREFRONT_WINDOWS_STAGE:-1}" = 0 ]; then
    echo "Windows stage SKIPPED: turned off with STOREFRONT_WINDOWS_STAGE=0."
elif qt_check=$(bash scripts/build-qt-windows.sh --check 2>&1); then
    bash scripts/test-windows.sh
    stage "end"
else
    echo "Windows stage SKIPPED: ${qt_check##*$'\n'}."
    echo "  Build it once with: bash scripts/build-qt-windows.sh (OpenSSL and Qt for Windows: about 80 minutes on 2 cores)."
fi
