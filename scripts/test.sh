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

# The build trees are the presets of CMakePresets.json, so that an IDE opens them as this script does.
echo "== build"
cmake --preset normal
cmake --build --preset normal -j"$jobs"

echo "== tests"
run_suite build -j"$jobs"
if [ "$quick" = 1 ]; then
    exit 0
fi

# Leaks, memory errors and undefined behaviour fail a test here (settings in tests/CMakeLists.txt).
echo "== sanitizer build"
cmake --preset sanitizers
cmake --build --preset sanitizers -j"$jobs"

echo "== sanitizer tests"
run_suite build-asan -j"$jobs"

# Only the library and the fuzz target are built; the tests run only the fuzz run.
echo "== fuzz build"
cmake --preset fuzz
cmake --build --preset fuzz -j"$jobs"

echo "== fuzz run"
run_suite build-fuzz --no-tests=error -R '^fuzz_'

# Windows: whenever Qt for Windows is in the cache; building Qt here would not fit beside the rest.
echo "== Windows stage"
if [ "${STOREFRONT_WINDOWS_STAGE:-1}" = 0 ]; then
    echo "Windows stage SKIPPED: turned off with STOREFRONT_WINDOWS_STAGE=0."
elif qt_check=$(bash scripts/build-qt-windows.sh --check 2>&1); then
    bash scripts/test-windows.sh
else
    echo "Windows stage SKIPPED: ${qt_check##*$'\n'}."
    echo "  Build it once with: bash scripts/build-qt-windows.sh (OpenSSL and Qt for Windows: about 80 minutes on 2 cores)."
fi
