#!/bin/bash
# Runs a test program of the Windows build over a folder of files of
# several Unix modes, which it rewrites (UnixModes.*), and checks that each
# file has its new content and still its mode: under Wine the mode is the
# file's permissions, and no Win32 call shows it.
#   unix-modes.sh EMULATOR... -- PROGRAM ARGS...
emulator=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    emulator+=("$1")
    shift
done
if [ $# -lt 2 ]; then
    echo "usage: unix-modes.sh EMULATOR... -- PROGRAM ARGS..." >&2
    exit 2
fi
shift

folder="$(mktemp -d)" || exit 1
trap 'rm -rf "$folder"' EXIT
modes=(600 640 604 644 660 664 755 700)
for mode in "${modes[@]}"; do
    printf 'old content, longer than the new\n' >"$folder/m$mode.txt" &&
        chmod "$mode" "$folder/m$mode.txt" || exit 1
done

export SIVRANE_UNIX_MODES="Z:${folder//\//\\}"
"${emulator[@]}" "$@" || exit 1

failed=0
for mode in "${modes[@]}"; do
    file="$folder/m$mode.txt"
    now="$(stat -c %a "$file")"
    if [ "$now" != "$mode" ] || [ "$(cat "$file")" != "new content" ]; then
        echo "unix-modes: m$mode.txt is now mode $now with: $(cat "$file")" >&2
        failed=1
    fi
done
extra="$(ls "$folder" | grep -v '^m[0-9]*\.txt$')"
if [ -n "$extra" ]; then
    echo "unix-modes: left behind: $extra" >&2
    failed=1
fi
[ "$failed" = 0 ] && echo "unix-modes: every file kept its mode"
exit "$failed"
