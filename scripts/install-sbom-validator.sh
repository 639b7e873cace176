#!/usr/bin/env bash
# Installs CycloneDX's own JavaScript library, whose JSON validator checks a document against the
# CycloneDX schema (with Ajv, which it uses for that), at pinned versions, with npm, once, into a
# cache folder outside the repository. Prints the folder on its last line; later calls only print it.
# packaging/validate-sbom.cjs runs the validator from there.
#   STOREFRONT_QT_WIN_CACHE  where the cache is kept (default /var/cache/storefront)
set -euo pipefail

# 7.1 validates CycloneDX 1.6 and runs on Node.js 14 and later (Debian 12's own is 18).
packages=(@cyclonedx/cyclonedx-library@7.1.0 ajv@8.20.0 ajv-formats@3.0.1 ajv-formats-draft2019@1.6.1)
cache_root=${STOREFRONT_QT_WIN_CACHE:-/var/cache/storefront}
dir="$cache_root/sbom-validator-$(printf '%s\n' "${packages[@]}" | sha256sum | cut -c1-12)"
if [ -f "$dir/.complete" ]; then
    echo "$dir"
    exit 0
fi
if ! command -v npm >/dev/null || ! command -v node >/dev/null; then
    bash "$(dirname "$0")/install-deps.sh" nodejs npm
fi
rm -rf "$dir"
mkdir -p "$dir"
# No lock file and no optional packages: the library's XML side (a native module) is not needed.
npm install --prefix "$dir" --no-save --no-package-lock --no-audit --no-fund --omit=optional --silent \
    "${packages[@]}" >"$dir/npm.log" 2>&1 || { cat "$dir/npm.log"; exit 1; }
touch "$dir/.complete"
echo "$dir"
