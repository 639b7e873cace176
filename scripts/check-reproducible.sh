#!/usr/bin/env bash
# Checks that the Windows program can be rebuilt bit for bit: builds the last commit (HEAD) twice, each
# from its own clone in its own folder (build-win/ and out/windows/ inside it, as a developer builds),
# unsigned (STOREFRONT_WIN_SIGN=OFF, without the tests or the setup program), then compares
# storefront.exe as linked, every file the zip holds, the zip itself, the SBOM beside it and the sources
# archive.
# Names each file that differs and fails then. Uncommitted changes are not part of it. Uses the cached
# Qt and OpenSSL for Windows (scripts/build-windows.sh builds them first if they are missing).
#   bash scripts/check-reproducible.sh [WORK_DIR]   (default: a temporary folder, removed afterwards)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

work=${1:-}
keep=1
if [ -z "$work" ]; then
    work=$(mktemp -d /tmp/storefront-reproducible.XXXXXX)
    keep=0
fi
work=$(realpath -m "$work")
cleanup() { [ "$keep" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT
commit=$(git rev-parse HEAD)
echo "== two builds of $commit in $work/first and $work/second"

for side in first second; do
    rm -rf "${work:?}/$side"
    mkdir -p "$work/$side"
    # Two folders of different names and depths, so that a path of either shows up as a difference.
    src="$work/$side/source-$side"
    git clone -q --no-hardlinks "$root" "$src"
    git -C "$src" checkout -q --detach "$commit"
    started=$SECONDS
    (
        cd "$src"
        # The defaults, build-win/ and out/windows/ in the clone: the build's moc files name the
        # headers by their path relative to the build folder, which debug information keeps.
        unset STOREFRONT_WIN_BUILD STOREFRONT_WIN_OUT
        STOREFRONT_WIN_SIGN=OFF STOREFRONT_WIN_TESTS=OFF STOREFRONT_WIN_SETUP=OFF \
            nice -n 10 bash scripts/build-windows.sh >"$work/$side/build.log" 2>&1
    ) || { tail -n 40 "$work/$side/build.log"; echo "the $side build failed" >&2; exit 1; }
    echo "   $side build: $((SECONDS - started)) s"
done

first_out=$work/first/source-first/out/windows
second_out=$work/second/source-second/out/windows
first_zip=$(find "$first_out" -maxdepth 1 -name '*-windows-x64.zip')
second_zip=$(find "$second_out" -maxdepth 1 -name '*-windows-x64.zip')
[ -f "$first_zip" ] && [ -f "$second_zip" ] || { echo "a build made no zip" >&2; exit 1; }
name=$(basename "$first_zip" .zip)

differ=()
same=0
compare() {
    if cmp -s "$2" "$3"; then
        same=$((same + 1))
    else
        differ+=("$1")
    fi
}
compare "storefront.exe (as linked, with its debug information)" \
    "$work/first/source-first/build-win/storefront.exe" "$work/second/source-second/build-win/storefront.exe"
listing() { (cd "$1" && find . -type f | LC_ALL=C sort); }
[ "$(listing "$first_out/$name")" = "$(listing "$second_out/$name")" ] ||
    differ+=("the list of files in the zip")
while IFS= read -r file; do
    compare "${file#./}" "$first_out/$name/$file" "$second_out/$name/$file"
done < <(listing "$first_out/$name")
compare "$(basename "$first_zip")" "$first_zip" "$second_zip"
# Beside the zip: its SBOM and the sources archive.
for file in "$name.cdx.json" "$name-sources.tar"; do
    compare "$file" "$first_out/$file" "$second_out/$file"
done

if [ ${#differ[@]} -gt 0 ]; then
    echo "NOT REPRODUCIBLE: ${#differ[@]} of $((same + ${#differ[@]})) files differ:"
    printf '  %s\n' "${differ[@]}"
    keep=1
    echo "Both builds are kept in $work."
    exit 1
fi
echo "REPRODUCIBLE: $same files byte for byte the same (storefront.exe as linked, the zip's files, the zip, the SBOM, the sources)"
echo "   zip sha256: $(sha256sum <"$first_zip" | cut -d' ' -f1)"
