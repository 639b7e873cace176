#!/usr/bin/env bash
# Builds a Release tree in build-bench and runs every benchmark headless; each prints a table.
#   BENCH_RUNS=N       start-up runs of each program (default 20)
#   BENCH_RTT_MS=MS    round trip of the second start-up table (default 50)
#   BENCH_MARKDOWN=1   print the tables as Markdown
#   BENCH_LOAD_SECONDS=S  length of each sandbox load run (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build-bench
qt_network=$(bash scripts/build-qtnetwork-linux.sh --check 2>/dev/null) || qt_network=""
cmake --preset bench -DSTOREFRONT_QT_NETWORK_DIR="$qt_network" >/dev/null
cmake --build --preset bench -j"$(nproc)"

export QT_QPA_PLATFORM=offscreen
format=()
if [ "${BENCH_MARKDOWN:-0}" = "1" ]; then
    format=(--markdown)
fi

echo "== machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo
echo "== start-up, loopback"
"$build/bench/bench-startup" --runs "${BENCH_RUNS:-20}" "${format[@]}"
echo
echo "== start-up, ${BENCH_RTT_MS:-50} ms round trip"
"$build/bench/bench-startup" --runs "${BENCH_RUNS:-20}" --rtt "${BENCH_RTT_MS:-50}" "${format[@]}"
echo
echo "== order table"
"$build/bench/bench-order-table" "${format[@]}"
echo
echo "== one purchase"
"$build/bench/bench-purchase" "${format[@]}"
echo
echo "== hostile replies"
"$build/bench/bench-hostile-replies" "${format[@]}"
echo
echo "== sandbox under load"
"$build/bench/bench-load" --seconds "${BENCH_LOAD_SECONDS:-3}" "${format[@]}"
