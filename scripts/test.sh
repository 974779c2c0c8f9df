#!/usr/bin/env bash
# Builds everything and runs every test: the Linux build, the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer, a short run of each
# fuzz target, and the Windows build under Wine; then makes the packages.
# With SIVRANE_PACKAGE_TEST=1, the packages are also installed and tried on
# a fresh Debian 12 (a minute or more, most of it downloading).
#   scripts/test.sh [-j N]    N builds and tests at once: -j, else $JOBS, else nproc
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
while [ $# -gt 0 ]; do
    case $1 in
        -j|--jobs) [ $# -ge 2 ] || { echo "usage: scripts/test.sh [-j N]" >&2; exit 2; }
                   jobs=$2; shift 2 ;;
        -j*) jobs=${1#-j}; shift ;;
        *) echo "usage: scripts/test.sh [-j N]" >&2; exit 2 ;;
    esac
done
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "test: -j or JOBS must be a number above 0, not '$jobs'" >&2; exit 2; }
export JOBS=$jobs

scripts/install-deps.sh

stage() { printf '\n==== %s ====\n' "$*"; }

stage "Linux build"
cmake -S . -B build/host -G Ninja -DSIVRANE_WERROR=ON
cmake --build build/host -j "$jobs"
stage "Linux tests"
ctest --test-dir build/host --output-on-failure --timeout 600 -j "$jobs"

stage "Linux tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DSIVRANE_WERROR=ON -DSIVRANE_SANITIZE=ON \
    -DSIVRANE_QT=OFF -DSIVRANE_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/asan --output-on-failure --timeout 600 -j "$jobs"

stage "Fuzz targets (clang, libFuzzer), 30 seconds each"
scripts/fuzz.sh 30

stage "Windows build (i686, MinGW)"
cmake -S . -B build/win32 -G Ninja -DSIVRANE_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake"
cmake --build build/win32 -j "$jobs"
stage "Windows tests under Wine"
# One Wine prefix and one Xvfb for the whole run (tests with windows need it).
scripts/wine-env.sh build/win32 --gui ctest --test-dir build/win32 --output-on-failure --timeout 600 -j "$jobs"

stage "Packages"
# The tests made and checked them in scratch folders; these are to keep.
cmake --build build/host --target package
ls -l build/host/sivrane-batch_*.deb build/host/sivrane_*.deb build/win32/Sivrane-*-win32.zip

if [ "${SIVRANE_PACKAGE_TEST:-}" = 1 ]; then
    stage "Packages on a fresh Debian 12 (debootstrap, apt-get, Xvfb)"
    status=0
    python3 tests/packaging/system_test.py --out build/host/system-test \
        build/host/sivrane-batch_*.deb build/host/sivrane_*.deb || status=$?
    # 77: this machine cannot make or enter the system; the test said why.
    [ "$status" -eq 0 ] || [ "$status" -eq 77 ] || exit "$status"
fi

stage "All tests passed"
