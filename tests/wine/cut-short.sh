#!/bin/bash
# Runs a test program of the Windows build beside a helper that cuts files
# short when asked, as another program or a failing disk would. Windows
# lets no program do that to a file held without sharing; under Wine a
# program outside can.
#   cut-short.sh EMULATOR... -- PROGRAM ARGS...
# The program finds the helper's folder in SIVRANE_CUT_SHORT, puts the
# Windows path of the file in `request` there and waits for `done`.
emulator=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    emulator+=("$1")
    shift
done
if [ $# -lt 2 ]; then
    echo "usage: cut-short.sh EMULATOR... -- PROGRAM ARGS..." >&2
    exit 2
fi
shift

folder="$(mktemp -d)" || exit 1
trap 'rm -rf "$folder"' EXIT
export SIVRANE_CUT_SHORT="Z:${folder//\//\\}"

"${emulator[@]}" "$@" &
program=$!
while kill -0 "$program" 2>/dev/null; do
    if [ -f "$folder/request" ]; then
        windows="$(cat "$folder/request")"
        rm -f "$folder/request"
        unix="$("${emulator[@]}" winepath.exe -u "$windows" 2>/dev/null | tr -d '\r')"
        if [ -f "$unix" ] && truncate -s 0 "$unix"; then
            : >"$folder/done"
        else
            echo "cut-short: cannot cut '$windows' ('$unix') short" >&2
        fi
    fi
    sleep 0.05
done
wait "$program"
