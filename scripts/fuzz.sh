#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a fixed time on a scratch
# copy of its committed seeds (build/fuzz/run/TARGET/corpus), so that the
# source tree is never written.
#   scripts/fuzz.sh                 30 seconds a target, one process each
#   scripts/fuzz.sh 3600 --jobs 4   an hour a target, four processes each
# The build runs $JOBS compilers at once (by default nproc).
# Exits 1 when a target crashes or a check of its fails; the input that did
# it is kept in build/fuzz/run/TARGET/crashes/ and the target's output in
# build/fuzz/run/TARGET/log. Ends with a table of each target's figures.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/fuzz.sh [SECONDS] [--jobs N]" >&2; exit 2; }
seconds=30
jobs=1
while [ $# -gt 0 ]; do
    case $1 in
        --jobs|-j) [ $# -ge 2 ] || usage; jobs=$2; shift 2 ;;
        [0-9]*) seconds=$1; shift ;;
        *) usage ;;
    esac
done
[[ $seconds =~ ^[0-9]+$ && $jobs =~ ^[0-9]+$ && $seconds -gt 0 && $jobs -gt 0 ]] || usage

scripts/install-deps.sh --host

# target and the name of its seeds and dictionary
targets=(engine_fuzz:engine engine_portable_fuzz:engine settings_fuzz:settings)

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DSIVRANE_FUZZ=ON -DSIVRANE_WERROR=ON \
    -DSIVRANE_TESTS=OFF -DSIVRANE_QT=OFF -DSIVRANE_BENCH=OFF >/dev/null
build_jobs=${JOBS:-$(nproc)}
[[ $build_jobs =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: JOBS must be a number above 0, not '$build_jobs'" >&2; exit 2; }
cmake --build build/fuzz -j "$build_jobs" --target "${targets[@]%%:*}"

# The targets' own files and those of libFuzzer's fork mode, in memory when
# there is room for it, and gone afterwards even when a process was killed.
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm=${TMPDIR:-/tmp}
TMPDIR=$(mktemp -d "$shm/sivrane-fuzz.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

failed=0
rows=()
for entry in "${targets[@]}"; do
    target=${entry%%:*}
    area=${entry#*:}
    work=build/fuzz/run/$target
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/crashes"
    cp tests/fuzz/corpus/"$area"/* "$work/corpus/"
    args=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1
          -dict=tests/fuzz/"$area".dict -artifact_prefix="$work/crashes/")
    # Several processes share one corpus in libFuzzer's fork mode.
    [ "$jobs" -eq 1 ] || args+=(-fork="$jobs")
    printf '\n==== %s: %s seconds, %s job(s) ====\n' "$target" "$seconds" "$jobs"
    began=$SECONDS
    if build/fuzz/bin/"$target" "${args[@]}" "$work/corpus" >"$work/log" 2>&1 &&
        [ -z "$(ls -A "$work/crashes")" ]; then
        result=passed
    else
        result=FAILED
        failed=1
        # The report: from the sanitizer's or the check's first line on.
        grep -m1 -A40 -E '^==[0-9]+==|check failed' "$work/log" >&2 || tail -40 "$work/log" >&2
        echo "fuzz: $target failed; input in $work/crashes/, output in $work/log" >&2
    fi
    elapsed=$((SECONDS - began))
    # One process: its final stats; fork mode: the last status line.
    if [ "$jobs" -eq 1 ]; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
    else
        runs=$(sed -n 's/^#\([0-9]*\):.*/\1/p' "$work/log" | tail -1)
    fi
    runs=${runs:-0}
    rate=$((runs / (elapsed > 0 ? elapsed : 1)))
    files=$(find "$work/corpus" -type f | wc -l)
    bytes=$(du -sb "$work/corpus" | cut -f1)
    rows+=("| $target | $elapsed s | $runs | $rate | $files files, $bytes bytes | $result |")
done

printf '\nFuzzing, %s, %s job(s) a target, %s (%s cores)\n\n' "$(date -u +%Y-%m-%d)" "$jobs" \
    "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)" "$(nproc)"
echo "| target | time | executions | per second | corpus | result |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
exit "$failed"
