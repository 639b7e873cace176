# Sourced by the Windows scripts: the one way they set up and use a Wine prefix.

# storefront_wine_env PREFIX: the settings of every Wine run here. Wine puts the user's desktop and
# documents into $HOME, so the prefix gets a home of its own (PREFIX.home) and the real one stays clean.
storefront_wine_env() {
    export WINEPREFIX=$1
    export HOME="$1.home"
    mkdir -p "$HOME/Desktop"
    export WINEARCH=win64
    export WINEDEBUG=${WINEDEBUG:--all}
    # No .desktop files made from new .lnk files; no Mono or Gecko installers on the first start.
    export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
}

# storefront_wine_boot [SECONDS]: makes the prefix on first use, within SECONDS (a first start takes
# a while), and maps "Microsoft YaHei", which Wine lacks, to the CJK font the setup installs.
storefront_wine_boot() {
    local limit=${1:-600}
    [ -f "$WINEPREFIX/.storefront-ready" ] && return 0
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        # Parallel tests share the prefix: one of them makes it, the others wait.
        flock 9
        [ -f "$WINEPREFIX/.storefront-ready" ] && exit 0
        timeout "$limit" wineboot -i >/dev/null 2>&1 || { echo "wineboot did not finish within ${limit} s" >&2; exit 1; }
        timeout 120 wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Microsoft YaHei' /t REG_SZ \
            /d 'WenQuanYi Micro Hei' /f >/dev/null 2>&1
        timeout "$limit" wineserver -w
        touch "$WINEPREFIX/.storefront-ready"
    ) 9>"$WINEPREFIX.lock"
}

# storefront_mingw_runtime_dirs: where Debian's MinGW-w64 keeps the runtime DLLs of the POSIX thread model.
storefront_mingw_runtime_dirs() {
    local gcc_dir
    gcc_dir=$(find /usr/lib/gcc/x86_64-w64-mingw32 -maxdepth 1 -type d -name '*-posix' | sort -V | tail -n1)
    echo "$gcc_dir" /usr/x86_64-w64-mingw32/lib
}

# storefront_windows_path DIR...: the folders as one Windows search path (Wine maps / to Z:).
storefront_windows_path() {
    local joined="" dir
    for dir in "$@"; do
        joined+="${joined:+;}Z:$dir"
    done
    echo "$joined"
}
