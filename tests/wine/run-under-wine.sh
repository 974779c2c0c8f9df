#!/bin/bash
# CTest's emulator for the Windows build (CMAKE_CROSSCOMPILING_EMULATOR):
#   run-under-wine.sh --build-dir=DIR [--gui] PROGRAM.exe ARGS...
# runs the program under Wine in the build's own prefix, with the Japanese
# locale, and exits with the program's exit code.
#
# --gui: the program opens windows. It runs in a prefix of its own
# (wineprefix-gui), so that its Wine server and desktop are never ones that
# a program without a display started: a desktop made without a display
# makes the first window of every later program fail. Without a display it
# runs under an Xvfb of its own, and the Wine server is waited for before
# that Xvfb goes; without Xvfb it is skipped (exit code 77).
case "$1" in
--build-dir=*) build="${1#--build-dir=}"; shift ;;
*) echo "usage: run-under-wine.sh --build-dir=DIR [--gui] PROGRAM ARGS..." >&2; exit 2 ;;
esac
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ "$1" != --gui ]; then
    source "$here/../../scripts/wine-env.sh" "$build" || exit 1
    exec wine "$@"
fi
shift
source "$here/../../scripts/wine-env.sh" "$build" wineprefix-gui || exit 1
if [ -n "$DISPLAY" ]; then
    exec wine "$@"
fi
if ! command -v xvfb-run >/dev/null; then
    echo "run-under-wine: no display and no xvfb-run; skipped" >&2
    exit 77
fi
exec xvfb-run -a -s "-screen 0 1024x768x24" \
    bash -c 'wine "$@"; status=$?; wineserver -w; exit $status' run-under-wine "$@"
