#!/usr/bin/env bash
# Builds the Linux program and opens its main window on the example
# settings file (build/host/bin/Sivrane.ini). Extra arguments are paths to
# list, as on the program's own command line.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --host
cmake -S . -B build/host -G Ninja >/dev/null
cmake --build build/host -j "$(nproc)" --target sivrane example_settings
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "run: no display found; set DISPLAY, or QT_QPA_PLATFORM=offscreen to run without one" >&2
    exit 1
fi
exec build/host/bin/sivrane "$@"
