# Sourced by the scripts that build from Debian's source packages: adds the source entries next to
# the binary ones when there are none, and says whether it did ($added_source_entries = 1), so that the
# caller updates apt's lists. Needs $sudo set.
added_source_entries=0
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    echo "Adding source entries next to the binary ones" >&2
    for list in /etc/apt/sources.list.d/debian.sources; do
        [ -f "$list" ] || continue
        sed 's/^Types: deb$/Types: deb-src/' "$list" | $sudo tee /etc/apt/sources.list.d/storefront-src.sources >/dev/null
    done
    if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $sudo tee /etc/apt/sources.list.d/storefront-src.list >/dev/null
    fi
    added_source_entries=1
fi
