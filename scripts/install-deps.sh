#!/usr/bin/env bash
# Installs what building and testing Sivrane needs on Debian (12 or later).
# Installs only what is missing, so a second run costs nothing.
#   scripts/install-deps.sh          everything: host build, Qt, Windows build and Wine,
#                                    the test of the packages on a fresh system
#   scripts/install-deps.sh --host   only what the Linux program, its tests and fuzzing need
set -euo pipefail

# clang and libclang-rt-dev (libFuzzer and clang's sanitizer runtimes) are
# for the fuzz targets (scripts/fuzz.sh). The mkfs tools make the images
# that the file system tests mount, passwd the users they add, and strace
# stops the kill test's runs at chosen steps of a group's commit; setcap
# (libcap2-bin) gives the trust test's files a capability. ansible-core runs
# the playbook of the Ansible module's test. bash-completion, zsh and fish
# load the shells' completions in their test; debhelper and unzip are for
# the source package's build and the zip's names.
host=(build-essential cmake ninja-build pkg-config python3 perl
      libgtest-dev libgmock-dev libbenchmark-dev libacl1-dev libattr1-dev libcap2-bin patch
      qt6-base-dev libgl-dev fonts-ipafont-gothic fonts-ipafont-mincho fontconfig
      dpkg-dev desktop-file-utils man-db lintian qt6-translations-l10n clang libclang-rt-dev
      e2fsprogs xfsprogs btrfs-progs passwd strace ansible-core
      bash-completion zsh fish debhelper unzip)
windows=(g++-mingw-w64-i686 gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix
         mingw-w64-i686-dev binutils-mingw-w64-i686
         wine wine32:i386 fonts-wine xvfb xauth locales imagemagick)

# The test of the packages on a fresh Debian 12 (SIVRANE_PACKAGE_TEST=1)
# also needs Xvfb, xauth and ImageMagick, from the list above.
system=(debootstrap)

wanted=("${host[@]}")
[ "${1:-}" = "--host" ] || wanted+=("${windows[@]}" "${system[@]}")

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
    SUDO=sudo
fi

missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "install-deps: installing ${missing[*]}"
    if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
        ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
    fi
    $SUDO apt-get update -q
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Wine takes its ANSI code page from the locale: Japanese (932) needs ja_JP.
if [ "${1:-}" != "--host" ] && ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
    echo "install-deps: generating the ja_JP.UTF-8 locale"
    $SUDO localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi
