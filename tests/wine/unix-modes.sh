#!/bin/bash
# Runs a test program of the Windows build over a folder of files of
# several Unix modes, which it backs up and rewrites, making a journal too
# (UnixModes.*), and checks that each file has its new content and still
# its mode, each backup the old content and the same mode, and the journal
# mode 600: under Wine the mode is the file's permissions, and no Win32
# call shows it.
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

# Where we may (as root): a file of another group, and one of another user.
others=()
if printf 'old content, longer than the new\n' >"$folder/group.txt" &&
    chmod 640 "$folder/group.txt" && chgrp 100 "$folder/group.txt" 2>/dev/null; then
    others+=(group.txt)
else
    rm -f "$folder/group.txt"
fi
if printf 'old content, longer than the new\n' >"$folder/user.txt" &&
    chmod 664 "$folder/user.txt" && chown 65534:100 "$folder/user.txt" 2>/dev/null; then
    others+=(user.txt)
else
    rm -f "$folder/user.txt"
fi
declare -A before
for name in "${others[@]}"; do
    before[$name]="$(stat -c '%u:%g %a' "$folder/$name")"
done

# No umask to hide what the program gives: Wine adds to the mode of a file
# whose attributes change, as far as the umask lets it.
umask 000
export SIVRANE_UNIX_MODES="Z:${folder//\//\\}"
"${emulator[@]}" "$@" || exit 1

failed=0
check() { # FILE MODE CONTENT
    local now
    now="$(stat -c %a "$1")" || { failed=1; return; }
    if [ "$now" != "$2" ] || [ "$(cat "$1")" != "$3" ]; then
        echo "unix-modes: $(basename "$1") is mode $now, not $2, with: $(cat "$1")" >&2
        failed=1
    fi
}
for mode in "${modes[@]}"; do
    check "$folder/m$mode.txt" "$mode" "new content"
    check "$folder/m$mode.txt.bac" "$mode" "old content, longer than the new"
done
check "$folder/journal.sivrane-undo" 600 ""
for name in "${others[@]}"; do
    for file in "$name" "$name.bac"; do
        now="$(stat -c '%u:%g %a' "$folder/$file")"
        if [ "$now" != "${before[$name]}" ]; then
            echo "unix-modes: $file is $now, not ${before[$name]}" >&2
            failed=1
        fi
    done
    [ "$(cat "$folder/$name")" = "new content" ] || { echo "unix-modes: $name not written" >&2; failed=1; }
done
extra="$(ls "$folder" | grep -v '^\(m[0-9]*\|group\|user\)\.txt\(\.bac\)\?$' |
    grep -v '^journal\.sivrane-undo$')"
if [ -n "$extra" ]; then
    echo "unix-modes: left behind: $extra" >&2
    failed=1
fi
[ "$failed" = 0 ] && echo "unix-modes: every file kept its mode"
exit "$failed"
