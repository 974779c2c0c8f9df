#!/bin/bash
# Takes the screenshots of Sivrane.exe under Wine and Xvfb:
# docs/screenshots/windows-main.png (the main window with a few files
# listed), windows-log.png (the log window after a run) and
# windows-about.png (the About box).
#
#   tests/wine/e2e/screenshots.sh BUILD_DIR
#
# BUILD_DIR is a cross build (cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake);
# the script builds sivrane_screenshots in it. Needs wine, xvfb-run,
# ImageMagick's convert, fonts-ipafont-gothic and fonts-wine. Not part of the tests.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
[ $# = 1 ] || { echo "usage: screenshots.sh BUILD_DIR" >&2; exit 2; }
build="$(cd "$1" && pwd)"
# Everything under one display: a Wine program started without one leaves
# the prefix's desktop unable to show the next program's first window.
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 800x600x24" "$0" "$build"
fi
cmake --build "$build" --target sivrane_screenshots

# A prefix of its own, so the look set here stays out of the tests.
source "$root/scripts/wine-env.sh" "$build" wineprefix-shots
# No window manager under Xvfb: Wine draws the title bars itself.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d Y /f >/dev/null
# The dialogs ask for the MS Gothic faces; IPA Gothic stands in for them.
for pair in 'ＭＳ Ｐゴシック=IPAPGothic' 'ＭＳ ゴシック=IPAGothic' \
    'MS PGothic=IPAPGothic' 'MS Gothic=IPAGothic' 'MS UI Gothic=IPAPGothic'; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "${pair%%=*}" /t REG_SZ \
        /d "${pair#*=}" /f >/dev/null
done
# Wine draws the title bar buttons with its Marlett font (Debian's
# fonts-wine); this Wine looks for it in the prefix's own font folder.
if [ -f /usr/share/wine/fonts/marlett.ttf ]; then
    cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
else
    echo "screenshots: no /usr/share/wine/fonts/marlett.ttf (apt-get install fonts-wine);" \
        "the title bar buttons will show letters" >&2
fi
wineserver -w

shots="$build/screenshots"
rm -rf "$shots"
mkdir -p "$shots"
status=0
wine "$build/bin/sivrane_screenshots.exe" "$(winepath -w "$shots")" || status=$?
wineserver -w
[ $status = 0 ] || exit $status
for name in main log about; do
    convert "$shots/windows-$name.bmp" "$root/docs/screenshots/windows-$name.png"
    echo "docs/screenshots/windows-$name.png"
done
