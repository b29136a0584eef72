#!/usr/bin/env bash
# Static checks of the project's sources: clang-format (every C and C++ file), clang-tidy with the
# checked-in .clang-tidy and cppcheck (the translation units of engine/, visa/, src/, client/,
# sim/ and cli/, from the build's compile_commands.json). Exits 1 on any finding not listed
# below as known.
#
#   tools/lint.sh [build dir]      (default: build/asan; it must have been configured)
#   LINT_JOBS=<n>                  parallel clang-tidy runs (default: nproc)
#   LINT_ONLY="format tidy cppcheck"
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/asan}
build=$(cd "$build" && pwd)
jobs=${LINT_JOBS:-$(nproc)}
only=${LINT_ONLY:-format tidy cppcheck}
database="$build/compile_commands.json"
[ -f "$database" ] || { echo "lint: no $database (configure the build first)" >&2; exit 2; }

# Findings in code whose owners have yet to act on them, as "path check"; each is still printed,
# as known, and fails nothing. Remove a line once its finding is gone.
known_findings=$(cat <<'KNOWN'
KNOWN
)

# Single-threaded programs: functions that are unsafe only with threads are fine there.
single_threaded_dirs="sim cli"

# cppcheck findings checked and found false: a reference to an object owned by a unique_ptr moved
# into a container, and a conditional between two lvalues of one base type that copies nothing.
cppcheck_false=(
    "returnReference:*/engine/src/session.cpp"
    "danglingTemporaryLifetime:*/visa/src/format_write.cpp"
)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

# Prints findings ("path:line:col: ... [check]") read on stdin, splitting off the known ones;
# returns 1 when any other is left.
report() {
    local tool=$1 new=0 line path check
    while IFS= read -r line; do
        path=${line%%:*}
        path=${path#"$root"/}
        check=$(sed -n 's/.*\[\([^],]*\).*\]$/\1/p' <<<"$line")
        if [ -n "$check" ] && grep -qxF "$path $check" <<<"$known_findings"; then
            echo "  known: ${line#"$root"/}"
        else
            echo "  $tool: ${line#"$root"/}"
            new=$((new + 1))
        fi
    done
    [ "$new" -eq 0 ]
}

# The project's translation units in the database, one per line.
python3 - "$database" "$root" >"$scratch/units" <<'PY'
import json, os, sys
database, root = sys.argv[1], sys.argv[2]
dirs = ("engine/", "visa/", "src/", "client/", "sim/", "cli/", "station/")
units = sorted({os.path.normpath(os.path.join(e["directory"], e["file"]))
                for e in json.load(open(database))})
for u in units:
    rel = os.path.relpath(u, root)
    if rel.startswith(dirs):
        print(u)
PY
[ -s "$scratch/units" ] || { echo "lint: no project sources in $database" >&2; exit 2; }

if [[ " $only " == *" format "* ]]; then
    echo "clang-format"
    (cd "$root" && find engine visa src client sim cli station include examples tests bench \
        \( -name '*.c' -o -name '*.h' -o -name '*.cpp' -o -name '*.hpp' \) -type f -print0 |
        xargs -0 clang-format --dry-run -Werror 2>&1 |
        grep -E '^[^ ].*: (warning|error):' | sed 's/$/ [clang-format]/') >"$scratch/format" || true
    report format <"$scratch/format" || failed=1
fi

if [[ " $only " == *" tidy "* ]]; then
    echo "clang-tidy ($(wc -l <"$scratch/units") files)"
    tidy_one() {
        local unit=$1 extra=()
        for dir in $single_threaded_dirs; do
            [[ $unit == "$root/$dir/"* ]] && extra=(--checks=-concurrency-mt-unsafe)
        done
        clang-tidy -p "$build" --quiet "${extra[@]}" "$unit" 2>/dev/null || true
    }
    export -f tidy_one
    export root build single_threaded_dirs
    xargs -P "$jobs" -I{} bash -c 'tidy_one "$@"' _ {} <"$scratch/units" >"$scratch/tidy.out"
    grep -E '^/.*:[0-9]+:[0-9]+: (warning|error): ' "$scratch/tidy.out" | sort -u >"$scratch/tidy" || true
    report clang-tidy <"$scratch/tidy" || failed=1
fi

if [[ " $only " == *" cppcheck "* ]]; then
    echo "cppcheck"
    suppressions=(--suppress=missingIncludeSystem --suppress=unmatchedSuppression)
    for s in "${cppcheck_false[@]}"; do suppressions+=("--suppress=$s"); done
    includes=(-I "$root/include" -I "$root/engine/include" -I "$root/visa/include"
              -I "$root/engine/src" -I "$root/visa/src" -I "$root/src" -I "$root/sim/src"
              -I "$root/client/include" -I "$root/station/src")
    cppcheck --enable=warning,performance,portability --std=c++20 --language=c++ --quiet \
        --inline-suppr -j "$jobs" "${includes[@]}" "${suppressions[@]}" \
        --template='{file}:{line}:{column}: {severity}: {message} [{id}]' \
        --file-list="$scratch/units" 2>"$scratch/cppcheck" || {
        cat "$scratch/cppcheck" >&2
        echo "  cppcheck did not run to the end" >&2
        failed=1
    }
    grep -E '^/.*:[0-9]+:[0-9]+: ' "$scratch/cppcheck" | sort -u >"$scratch/cppcheck.found" || true
    report cppcheck <"$scratch/cppcheck.found" || failed=1
fi

[ "$failed" -eq 0 ] && echo "lint: no new findings" || echo "lint: new findings above" >&2
exit "$failed"
