#!/usr/bin/env bash
# Builds the Linux program and opens its main window on the example
# settings file (build/host/bin/Sivrane.ini). Extra arguments are paths to
# list, as on the program's own command line.
#   scripts/run.sh [-j N] [PATH...]   N compilers at once: -j, else $JOBS, else nproc
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
case ${1:-} in
    -j|--jobs) [ $# -ge 2 ] || { echo "usage: scripts/run.sh [-j N] [PATH...]" >&2; exit 2; }
               jobs=$2; shift 2 ;;
    -j[0-9]*) jobs=${1#-j}; shift ;;
esac
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "run: -j or JOBS must be a number above 0, not '$jobs'" >&2; exit 2; }
scripts/install-deps.sh --host
cmake -S . -B build/host -G Ninja >/dev/null
cmake --build build/host -j "$jobs" --target sivrane example_settings
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "run: no display found; set DISPLAY, or QT_QPA_PLATFORM=offscreen to run without one" >&2
    exit 1
fi
exec build/host/bin/sivrane "$@"
