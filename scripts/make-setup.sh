#!/usr/bin/env bash
# Makes the Windows setup program from the installed program folder, with NSIS (Debian's nsis package):
#   bash scripts/make-setup.sh STAGE_DIR SETUP_EXE VERSION_NSH FILE_LIST
# FILE_LIST names the files that ship, one relative path a line (scripts/build-windows.sh writes it
# from the install manifest); the setup installs exactly those and its uninstaller removes exactly those.
# VERSION_NSH is the include CMake writes into the build tree (generated/windows/storefront-version.nsh):
# the setup's version, its uninstall entry and the seller's licence page come from it.
# With STOREFRONT_SIGN_PKCS12 set, the uninstaller (while NSIS packs it) and the setup are signed
# (scripts/sign-windows.sh, which says where the password comes from).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
stage=$(realpath "$1")
setup=$(realpath -m "$2")
version_nsh=$(realpath "$3")
file_list=$(realpath "$4")
version=$(sed -n 's/^!define VERSION "\(.*\)"$/\1/p' "$version_nsh")
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "version '$version' in $version_nsh is not x.y.z" >&2; exit 1; }
grep -qx storefront.exe "$file_list" || { echo "$file_list names no storefront.exe" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
windows_path() { echo "${1//\//\\}"; }

# The files, each into its folder; removed again file by file, then the folders deepest first, so that
# each is empty when it goes (a folder with anything else in it stays).
{
    echo '!macro InstallFiles'
    previous=none
    LC_ALL=C sort "$file_list" | while IFS= read -r file; do
        dir=$(dirname "$file")
        [ "$dir" != . ] || dir=""
        if [ "$dir" != "$previous" ]; then
            echo "    SetOutPath \"\$INSTDIR${dir:+\\$(windows_path "$dir")}\""
            previous=$dir
        fi
        echo "    File \"$file\""
    done
    echo '!macroend'
    echo '!macro RemoveFiles'
    LC_ALL=C sort -r "$file_list" | while IFS= read -r file; do
        echo "    Delete \"\$INSTDIR\\$(windows_path "$file")\""
    done
    while IFS= read -r file; do
        dir=$(dirname "$file")
        while [ "$dir" != . ]; do
            echo "$dir"
            dir=$(dirname "$dir")
        done
    done <"$file_list" | LC_ALL=C sort -ru | while IFS= read -r dir; do
        echo "    RMDir \"\$INSTDIR\\$(windows_path "$dir")\""
    done
    echo '!macroend'
} >"$work/files.nsh"

# The seller's licence page (CMake checked that the file exists): NSIS reads a text file as UTF-8 only
# with its byte order mark.
licence=$(sed -n 's/^!define SELLER_LICENSE_FILE "\(.*\)"$/\1/p' "$version_nsh")
licence_define=()
if [[ "$licence" == *.rtf ]]; then
    licence_define=("-DLICENSE_PAGE=$licence")
elif [ -n "$licence" ]; then
    { printf '\xef\xbb\xbf'; sed '1s/^\xef\xbb\xbf//' "$licence"; } >"$work/licence.txt"
    licence_define=("-DLICENSE_PAGE=$work/licence.txt")
fi

sign=()
if [ -n "${STOREFRONT_SIGN_PKCS12:-}" ]; then
    sign=(-DSIGN)
fi
mkdir -p "$(dirname "$setup")"
rm -f "$setup"
# Run from the program's folder, so that the File lines name the files as they lie there.
(cd "$stage" && makensis -NOCD -INPUTCHARSET UTF8 -V2 \
    "-DVERSION_NSH=$version_nsh" "-DROOT=$root" "-DFILES=$work/files.nsh" "${licence_define[@]}" \
    "${sign[@]}" "-DOUTFILE=$setup" "$root/scripts/storefront-setup.nsi")
[ -f "$setup" ] || { echo "makensis wrote no $setup" >&2; exit 1; }
if [ ${#sign[@]} -gt 0 ]; then
    bash "$root/scripts/sign-windows.sh" sign "$setup"
fi
echo "$(du -k "$setup" | cut -f1) KiB: $setup"
