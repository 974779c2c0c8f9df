#!/bin/bash
# Runs a test program of the Windows build with a folder of files that no
# Win32 call can make under Wine: a file of another user, and POSIX
# symbolic links, one leading nowhere and one to a file whose full name is
# longer than MAX_PATH.
#   made-outside.sh EMULATOR... -- PROGRAM ARGS...
# The program finds the folder in SIVRANE_MADE_OUTSIDE. Giving a file to
# another user takes root; without it the run is skipped (exit code 77).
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
echo theirs >"$folder/theirs.txt" || exit 1
if ! chown 65534 "$folder/theirs.txt" 2>/dev/null; then
    echo "made-outside: cannot give a file to another user (not root); skipped" >&2
    exit 77
fi
ln -s missing.txt "$folder/dangling.txt" || exit 1
long="$folder/$(printf 'a%.0s' {1..150})/$(printf 'b%.0s' {1..150})"
mkdir -p "$long" && printf far >"$long/target.txt" && ln -s "$long/target.txt" "$folder/far.txt" ||
    exit 1

export SIVRANE_MADE_OUTSIDE="Z:${folder//\//\\}"
"${emulator[@]}" "$@"
