#!/bin/bash
# Runs a test program of the Windows build with a folder of files that no
# Win32 call can make under Wine: a POSIX symbolic link to a file whose
# full name is longer than MAX_PATH.
#   made-outside.sh EMULATOR... -- PROGRAM ARGS...
# The program finds the folder in SIVRANE_MADE_OUTSIDE.
emulator=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    emulator+=("$1")
    shift
done
if [ $# -lt 2 ]; then
    echo "usage: made-outside.sh EMULATOR... -- PROGRAM ARGS..." >&2
    exit 2
fi
shift

folder="$(mktemp -d)" || exit 1
trap 'rm -rf "$folder"' EXIT
chmod 755 "$folder" || exit 1
long="$folder/$(printf 'a%.0s' {1..150})/$(printf 'b%.0s' {1..150})"
mkdir -p "$long" && printf far >"$long/target.txt" && ln -s "$long/target.txt" "$folder/far.txt" ||
    exit 1

export SIVRANE_MADE_OUTSIDE="Z:${folder//\//\\}"
"${emulator[@]}" "$@"
