#!/usr/bin/env bash
# Makes the Windows setup program from the staged program folder, with NSIS (Debian's nsis package):
#   bash scripts/make-setup.sh STAGE_DIR SETUP_EXE VERSION_NSH
# VERSION_NSH is the version include that CMake writes from project(... VERSION ...) into the build
# tree (generated/windows/storefront-version.nsh): the setup's version and its uninstall entry come
# from it. The setup installs exactly the files of STAGE_DIR, and its uninstaller removes exactly those.
# With STOREFRONT_SIGN_PKCS12 set, the uninstaller (while NSIS packs it) and the setup are signed
# (scripts/sign-windows.sh, which says where the password comes from).
# scripts/build-windows.sh calls this after packing the zip from the same folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
stage=$(realpath "$1")
setup=$(realpath -m "$2")
version_nsh=$(realpath "$3")
version=$(sed -n 's/^!define VERSION "\(.*\)"$/\1/p' "$version_nsh")
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "version '$version' in $version_nsh is not x.y.z" >&2; exit 1; }
[ -f "$stage/storefront.exe" ] || { echo "no storefront.exe in $stage" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The file lists, from the folder as staged: a folder's files, then the folder itself.
{
    echo '!macro InstallFiles'
    while IFS= read -r dir; do
        rel=${dir#.}
        rel=${rel#/}
        echo "    SetOutPath \"\$INSTDIR${rel:+\\${rel//\//\\}}\""
        find "$stage/$rel" -mindepth 1 -maxdepth 1 -type f -printf '%P\n' | sort | while IFS= read -r file; do
            echo "    File \"${rel:+$rel/}$file\""
        done
    done < <(cd "$stage" && find . -type d | sort)
    echo '!macroend'
} >"$work/files.nsh"
{
    echo '!macro RemoveFiles'
    # Deepest folders first, so that each is empty when it is removed.
    while IFS= read -r dir; do
        rel=${dir#.}
        rel=${rel#/}
        find "$stage/$rel" -mindepth 1 -maxdepth 1 -type f -printf '%P\n' | sort | while IFS= read -r file; do
            path=${rel:+$rel/}$file
            echo "    Delete \"\$INSTDIR\\${path//\//\\}\""
        done
        [ -z "$rel" ] || echo "    RMDir \"\$INSTDIR\\${rel//\//\\}\""
    done < <(cd "$stage" && find . -type d | sort -r)
    echo '!macroend'
} >"$work/unfiles.nsh"

sign=()
if [ -n "${STOREFRONT_SIGN_PKCS12:-}" ]; then
    sign=(-DSIGN)
fi
mkdir -p "$(dirname "$setup")"
rm -f "$setup"
# Run from the staged folder, so that the File lines name the files as they are laid out there.
(cd "$stage" && makensis -NOCD -INPUTCHARSET UTF8 -V2 \
    "-DVERSION_NSH=$version_nsh" "-DROOT=$root" "-DFILES=$work/files.nsh" "-DUNFILES=$work/unfiles.nsh" \
    "${sign[@]}" "-DOUTFILE=$setup" "$root/scripts/storefront-setup.nsi")
[ -f "$setup" ] || { echo "makensis wrote no $setup" >&2; exit 1; }
if [ ${#sign[@]} -gt 0 ]; then
    bash "$root/scripts/sign-windows.sh" sign "$setup"
fi
echo "$(du -k "$setup" | cut -f1) KiB: $setup"
