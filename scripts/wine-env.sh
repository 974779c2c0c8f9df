#!/bin/bash
# The Wine environment of the Windows build: a prefix of the build's own
# (made once, with `wineboot --init`), the Japanese locale, from which Wine
# takes its ANSI code page 932 (without it every Shift-JIS text comes out
# garbled), and an X server for programs that open windows.
#
#   source scripts/wine-env.sh BUILD_DIR [PREFIX_NAME]
#       exports WINEPREFIX (BUILD_DIR/PREFIX_NAME, by default
#       BUILD_DIR/wineprefix), WINEARCH, WINEDEBUG, LANG and LC_ALL and
#       makes the prefix when it is missing. With SIVRANE_WINE_MESSAGES set
#       (C, ja_JP.UTF-8) the messages' language is that locale's instead
#       (LC_MESSAGES, without LC_ALL), the code page still Japanese.
#   scripts/wine-env.sh BUILD_DIR [--gui] COMMAND...
#       runs COMMAND in that environment; with --gui under one Xvfb when no
#       display is set (for example `scripts/wine-env.sh build-win32 --gui
#       ctest`, so that every test shares that display). Programs without
#       windows need no display.

sivrane_wine_fail() {
    echo "wine-env: $*" >&2
    return 1
}

# The ja_JP.UTF-8 locale, generated when it is missing and we may.
sivrane_wine_locale() {
    if locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8'; then
        return 0
    fi
    if [ "$(id -u)" = 0 ] && command -v localedef >/dev/null; then
        localedef -i ja_JP -f UTF-8 ja_JP.UTF-8 ||
            sivrane_wine_fail "localedef -i ja_JP -f UTF-8 ja_JP.UTF-8 failed"
        return
    fi
    sivrane_wine_fail "the ja_JP.UTF-8 locale is missing; run as root:" \
        "localedef -i ja_JP -f UTF-8 ja_JP.UTF-8"
}

# Makes the prefix once. Tests run in parallel, so the first one to get
# here makes it under a lock while the others wait.
sivrane_wine_prefix() {
    [ -f "$WINEPREFIX/.sivrane-ready" ] && return 0
    mkdir -p "$(dirname "$WINEPREFIX")" || return 1
    (
        flock 9 || exit 1
        [ -f "$WINEPREFIX/.sivrane-ready" ] && exit 0
        echo "wine-env: making the Wine prefix $WINEPREFIX" >&2
        # No Mono or Gecko: their installers would ask in a window.
        WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init >/dev/null 2>&1 || exit 1
        # A crashing test prints its backtrace and ends; no crash window
        # that waits for a click.
        wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
            >/dev/null 2>&1 || exit 1
        wineserver -w
        touch "$WINEPREFIX/.sivrane-ready"
    ) 9>"$WINEPREFIX.lock" || sivrane_wine_fail "wineboot --init failed for $WINEPREFIX"
}

sivrane_wine_env() {
    local build="$1" prefix="${2:-wineprefix}"
    [ -n "$build" ] || { sivrane_wine_fail "usage: wine-env.sh BUILD_DIR [--gui] [COMMAND...]"; return 1; }
    command -v wine >/dev/null || { sivrane_wine_fail "wine is not installed"; return 1; }
    mkdir -p "$build" || return 1
    build="$(cd "$build" && pwd)"
    export WINEPREFIX="$build/$prefix"
    export WINEARCH=win32
    export WINEDEBUG="${WINEDEBUG:--all}"
    export LANG=ja_JP.UTF-8
    if [ -n "${SIVRANE_WINE_MESSAGES:-}" ]; then
        unset LC_ALL
        export LC_CTYPE=ja_JP.UTF-8 LC_MESSAGES="$SIVRANE_WINE_MESSAGES"
    else
        export LC_ALL=ja_JP.UTF-8
    fi
    sivrane_wine_locale && sivrane_wine_prefix
}

if [ "${BASH_SOURCE[0]}" != "$0" ]; then
    sivrane_wine_env "$1" "$2"
else
    build="$1"
    shift
    gui=0
    if [ "$1" = --gui ]; then
        gui=1
        shift
    fi
    sivrane_wine_env "$build" || exit 1
    [ $# -gt 0 ] || exit 0
    if [ $gui = 1 ] && [ -z "$DISPLAY" ]; then
        exec xvfb-run -a -s "-screen 0 1024x768x24" "$@"
    fi
    exec "$@"
fi
