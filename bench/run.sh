#!/usr/bin/env bash
# Runs every benchmark, then the pyvisa-py comparison (interleaved with ours and the Python
# binding's against one quven-sim), counts user instructions per operation under cachegrind, and
# writes docs/performance.md from the results. `make bench` configures and builds
# the benchmark build and calls this; by hand: bench/run.sh <build dir>.
#
# The link benchmarks and the comparison run twice: as the scheduler places client and simulator,
# and with both on one CPU ("pinned"), where no round trip waits for an idle CPU to wake up and
# what remains is the work done on the way.
#
#   QUVEN_BENCH_REPETITIONS  repetitions of each benchmark, the median is reported (default 3)
#   QUVEN_BENCH_ROUNDS       rounds of the peer comparison (default 5)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 1 ]; then
    echo "usage: $0 <build dir configured with -DQUVEN_BUILD_BENCH=ON>" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
bin="$build/bench"
sim="$build/sim/quven-sim"
results="$build/bench-results"
repetitions=${QUVEN_BENCH_REPETITIONS:-3}
rounds=${QUVEN_BENCH_ROUNDS:-5}
model=QUV20.000-38.000

for program in quven_bench_engine quven_bench_scale quven_bench_format quven_bench_links \
    quven_probe; do
    [ -x "$bin/$program" ] || { echo "missing $bin/$program" >&2; exit 1; }
done
[ -x "$sim" ] || { echo "missing $sim" >&2; exit 1; }

# Debian's pyvisa lives in the system interpreter's packages.
"$root/tools/ensure-deps.sh" python3-pyvisa python3-pyvisa-py ||
    echo "could not install pyvisa-py: the peer comparison will be left out" >&2
python=/usr/bin/python3
[ -x "$python" ] || python=python3

rm -rf "$results"
mkdir -p "$results"

# The last CPU this script may use takes the pinned runs.
cpu=$("$python" -c 'import os; print(max(os.sched_getaffinity(0)))')
phases=(loose)
command -v taskset >/dev/null && phases+=(pinned)

runner=()  # what the benchmark programs are started under
run() {  # run <program> <result name> [benchmark flags...]
    local program=$1 name=$2
    shift 2
    "${runner[@]}" "$bin/quven_bench_$program" --benchmark_out="$results/$name.json" \
        --benchmark_out_format=json "$@"
}
pin() {  # pin <phase>: the runner of that phase
    runner=()
    if [ "$1" = pinned ]; then runner=(taskset -c "$cpu"); fi
}

aggregated=(--benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true)
echo "== engine, scale and formatted I/O"
run engine engine "${aggregated[@]}"
run scale scale "${aggregated[@]}"
run format format "${aggregated[@]}"
echo "== cache lines per call, under cachegrind"
if "$root/tools/ensure-deps.sh" valgrind; then
    "$python" "$root/bench/cache.py" "$bin/quven_probe" "$results/cache.json"
    have_valgrind=1
else
    echo "could not install valgrind: the cache and instruction figures will be left out" >&2
    have_valgrind=""
fi
# The Python binding of the peer comparison loads the library of this build.
export QUVEN_LIB="$build/src/libQUVEN_64.so"
for phase in "${phases[@]}"; do
    echo "== links, $phase (a simulator of their own, TCP and pseudo-terminal)"
    pin "$phase"
    # Repetitions in random order, so that a drift of the machine does not favour one benchmark.
    QUVEN_SIM="$sim" run links "links-$phase" "${aggregated[@]}" \
        --benchmark_enable_random_interleaving=true
done

echo "== peer comparison: pyvisa-py and ours in turn against one simulator"
coproc SIM { exec "$sim" --tcp 0 --model "$model" --control 0 --exit-with-stdin 2>"$results/sim.log"; }
# shellcheck disable=SC2153  # SIM_PID is set by coproc
sim_pid=$SIM_PID
sim_in=${SIM[1]}
stop_sim() {
    if [ -n "${sim_in:-}" ]; then
        eval "exec ${sim_in}>&-"
        sim_in=""
    fi
    wait "$sim_pid" 2>/dev/null || true
}
trap stop_sim EXIT
port=""
while IFS= read -r -t 10 line <&"${SIM[0]}"; do
    case $line in
        "QUVEN-SIM READY TCP 127.0.0.1 "*) port=${line##* } ;;
        "QUVEN-SIM READY CONTROL "*) break ;;
    esac
done
[ -n "$port" ] || { echo "quven-sim did not get ready" >&2; exit 1; }

ours() {  # ours <phase> <round>
    QUVEN_BENCH_TCP_PORT=$port run links "peer-$1-ours-$2" \
        --benchmark_filter='^BM_((Floor|FloorWrite|PassThrough|AttrSet|AttrGet|AttrGetWithoutPause)/Tcp/|DiscardCheck_Tcp)'
}
binding() {  # binding <phase> <round>: the Python binding and a bare Python socket
    "${runner[@]}" "$python" "$root/bench/peer/python_peer.py" --port "$port" \
        --out "$results/peer-$1-python-$2.json"
}
theirs() {  # theirs <phase> <round>
    "${runner[@]}" "$python" "$root/bench/peer/pyvisa_peer.py" --port "$port" \
        --out "$results/peer-$1-pyvisa-$2.json"
}
if "$python" -c 'import pyvisa, pyvisa_py' 2>/dev/null; then
    for phase in "${phases[@]}"; do
        pin "$phase"
        if [ "$phase" = pinned ]; then taskset -pc "$cpu" "$sim_pid" >/dev/null; fi
        for round in $(seq 1 "$rounds"); do
            # Alternate who goes first, so that a drift of the machine weighs on both alike.
            if [ $((round % 2)) -eq 1 ]; then
                ours "$phase" "$round"
                binding "$phase" "$round"
                theirs "$phase" "$round"
            else
                theirs "$phase" "$round"
                binding "$phase" "$round"
                ours "$phase" "$round"
            fi
        done
    done
else
    echo "pyvisa-py not importable: the peer comparison is left out" >&2
fi
if [ -n "$have_valgrind" ]; then
    echo "== user instructions per operation, under cachegrind"
    "$python" "$root/bench/instructions.py" "$bin/quven_probe" "$results/instructions.json" \
        --port "$port" --python "$python"
fi
stop_sim
trap - EXIT

if [ -x "$build/station/quven-station" ]; then
    echo "== station"
    "$python" "$root/bench/station_bench.py" --build "$build" --out "$results/station.json" \
        --write "$root/docs/performance.md" || echo "the station benchmark failed" >&2
fi

"$python" "$root/bench/report.py" "$results" "$root/docs/performance.md"
echo "wrote docs/performance.md"
