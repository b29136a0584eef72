#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a set time, starting
# from the corpus checked in beside this script; prints executions, coverage growth and
# findings per target. Exits 1 when any target found something.
#
#   tests/fuzz/run.sh <build dir>
#   FUZZ_SECONDS=60   time per target
#   FUZZ_TARGETS="scan_format sim_command"   a subset (default: all)
#   FUZZ_JOBS=1       targets run at once
#   FUZZ_BUILD_JOBS=<n>   parallel compile jobs (default: nproc)
#   FUZZ_ALSO_BUILD="products"   further targets of the same clang build (`make test` builds the
#                     libraries and programs here too, so that clang's warnings fail it)
#
# New inputs go to <build dir>/corpus/<target>, findings to <build dir>/findings/<target>. A
# finding, once fixed, is copied into tests/fuzz/findings/<target>/ so that ctest replays it; to
# keep coverage an input added, merge it into the checked-in corpus:
#   <build dir>/fuzz_<target> -merge=1 tests/fuzz/corpus/<target> <build dir>/corpus/<target>
set -euo pipefail

build=${1:?usage: $0 <build dir>}
mkdir -p "$build"
build=$(cd "$build" && pwd)
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
build_jobs=${FUZZ_BUILD_JOBS:-$(nproc)}
also_build=${FUZZ_ALSO_BUILD:-}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
all_targets="option_string driver_setup resource_name config_store scan_format sim_command driver_replies station_request"
targets=${FUZZ_TARGETS:-$all_targets}

if ! command -v clang++ >/dev/null; then
    echo "run.sh: clang++ is needed (apt-get install clang)" >&2
    exit 2
fi

cmake -S "$source_dir" -B "$build" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQUVEN_SANITIZE=asan -DQUVEN_BUILD_FUZZ=ON \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
# shellcheck disable=SC2086 # the list of targets splits on spaces
if ! cmake --build "$build" -j "$build_jobs" --target fuzz-targets $also_build \
    >"$build/fuzz-build.log" 2>&1; then
    cat "$build/fuzz-build.log" >&2
    if grep -q 'libclang_rt.fuzzer' "$build/fuzz-build.log"; then
        echo "run.sh: the libFuzzer runtime is missing (apt-get install libclang-rt-14-dev)" >&2
    fi
    exit 2
fi

fuzz_one() {
    local target=$1
    local program
    program=$(find "$build" -name "fuzz_$target" -type f -perm -u+x | head -n 1)
    local work="$build/corpus/$target" findings="$build/findings/$target"
    mkdir -p "$work" "$findings"
    touch "$findings/.started"  # findings of earlier runs stay, and are not counted again
    set +e
    (cd "$findings" && ASAN_OPTIONS=detect_leaks=1 "$program" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$work" "$here/corpus/$target") >"$build/fuzz-$target.log" 2>&1
    local rc=$?
    set -e
    local stat
    stat() { sed -n "s/^stat::$1: *//p" "$build/fuzz-$target.log" | tail -n 1; }
    local found
    found=$(find "$findings" -type f -newer "$findings/.started" \( -name 'crash-*' -o \
        -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
    # A run that ended badly without leaving an input behind counts as a finding too.
    if [ "$rc" -ne 0 ] && [ "$found" -eq 0 ]; then found="exit $rc"; fi
    printf '%-16s %14s %10s %10s %9s %9s\n' "$target" "$(stat number_of_executed_units)" \
        "$(stat average_exec_per_sec)" "$(stat new_units_added)" "$(stat peak_rss_mb)" \
        "$found" >"$build/fuzz-$target.summary"
    [ "$found" = 0 ] && : >"$build/fuzz-$target.clean" || rm -f "$build/fuzz-$target.clean"
}

echo "fuzzing for ${seconds}s per target, $jobs at once"
running=0
for target in $targets; do
    rm -f "$build/fuzz-$target.clean"
    fuzz_one "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
done
wait

{
    printf '%-16s %14s %10s %10s %9s %9s\n' target executions exec/s "new units" "rss MB" findings
    for target in $targets; do cat "$build/fuzz-$target.summary"; done
} | tee "$build/fuzz-summary.txt"

for target in $targets; do
    if [ ! -e "$build/fuzz-$target.clean" ]; then
        echo "findings: see $build/findings/ and the logs $build/fuzz-<target>.log" >&2
        exit 1
    fi
done
