#!/usr/bin/env bash
# The tour of `make demo`: starts quven-sim (one supply on a TCP port, two on an RS-485 bus on a
# pseudo-terminal) and walks through the quven tool, showing each command, its output and the
# bytes on the wire. Needs nothing beyond loopback.
#
#   tools/demo.sh BUILD_DIR        (QUVEN_CLI / QUVEN_SIM override the programs' paths)
set -euo pipefail

build=${1:?usage: tools/demo.sh BUILD_DIR}
quven=${QUVEN_CLI:-$build/cli/quven}
sim=${QUVEN_SIM:-$build/sim/quven-sim}
for program in "$quven" "$sim"; do
  [ -x "$program" ] || { echo "demo: $program is not built" >&2; exit 1; }
done

work=$(mktemp -d)
sim_pid=""
cleanup() {
  exec 9>&- 2>/dev/null || true  # the simulator's stdin: it stops when this closes
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ -t 1 ]; then bold=$'\e[1m'; dim=$'\e[2m'; plain=$'\e[0m'; else bold=""; dim=""; plain=""; fi

heading() { printf '\n%s==> %s%s\n' "$bold" "$*" "$plain"; }
say() { printf '    %s\n' "$*"; }

# The wire bytes of one command from the I/O trace, without the exchange every session opens
# with (SYST:REM, the model query, the status register setup), which the first step shows.
trace="$work/trace.log"
wire() {
  local all=${1:-}
  [ -s "$trace" ] || return 0
  sed -E 's/^[^ ]+ vi=[^ ]+ [^ ]+ ([<>]) "(.*)" \([0-9]+ bytes\).*$/\1 \2/' "$trace" |
    awk -v all="$all" -v dim="$dim" -v plain="$plain" '
      BEGIN { opening = (all == "") }
      opening && /^. (A[0-9][0-9][0-9])?(SYST:REM|\*IDNX\?|\*CLS;)/ { next }
      opening && /^< [A-Z]+,QUV/ { next }
      opening && /^. (A[0-9][0-9][0-9])?\*ESR\?\\n$|^< [0-9]+\\n$/ { next }
      { opening = 0; printf "      %s%s%s\n", dim, $0, plain }'
  : > "$trace"
}

# run [--all-wire|--no-wire] ARGS...: one quven command, shown with its output and wire bytes.
run() {
  local mode=""
  case ${1:-} in --all-wire|--no-wire) mode=$1; shift ;; esac
  printf '  %s$ quven %s%s\n' "$bold" "$*" "$plain"
  : > "$trace"
  local status=0
  "$quven" --trace-file "$trace" "$@" >"$work/out" 2>"$work/err" || status=$?
  sed 's/^/    /' "$work/out"
  sed 's/^/    /' "$work/err"
  [ "$mode" = "--no-wire" ] || wire "${mode:+all}"
  return "$status"
}

# expect_failure ARGS...: a command that must fail with exit status 1.
expect_failure() {
  local status=0
  run "$@" || status=$?
  [ "$status" -eq 1 ] || { echo "demo: expected exit status 1, got $status" >&2; exit 1; }
  say "(exit status 1)"
}

# expect TEXT: the last command printed TEXT.
expect() { grep -qF -- "$1" "$work/out" || { echo "demo: expected '$1' in the output" >&2; exit 1; }; }

# control COMMAND: one line on the simulator's control channel.
control() {
  exec 8<>"/dev/tcp/127.0.0.1/$control_port"
  printf '%s\n' "$1" >&8
  local reply=""
  read -r -t 5 reply <&8 || true
  exec 8>&-
  printf '  %s# simulator: %s -> %s%s\n' "$dim" "$1" "$reply" "$plain"
  [[ $reply == OK* ]] || { echo "demo: the simulator refused '$1'" >&2; exit 1; }
}

heading "Starting quven-sim: a 20 V / 38 A supply on TCP, a 60 V and a 20 V supply on an RS-485 bus"
mkfifo "$work/stdin"
"$sim" --tcp 0 --serial --instrument 5=QUV60.000-12.500 --instrument 6=QUV20.000-38.000 \
  --control 0 --exit-with-stdin <"$work/stdin" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
exec 9>"$work/stdin"
for _ in $(seq 100); do
  grep -q 'READY CONTROL' "$work/sim.out" 2>/dev/null && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q 'READY CONTROL' "$work/sim.out" || { echo "demo: quven-sim did not start" >&2; cat "$work/sim.err" >&2; exit 1; }
tcp_port=$(awk '$3 == "TCP" { print $5 }' "$work/sim.out")
pty=$(awk '$3 == "SERIAL" { print $4 }' "$work/sim.out")
control_port=$(awk '$3 == "CONTROL" { print $5 }' "$work/sim.out")
tcp="TCPIP::127.0.0.1::${tcp_port}::SOCKET"
bus="ASRL${pty}::INSTR"
say "TCP supply:  $tcp"
say "RS-485 bus:  $bus (addresses 5 and 6)"
export QUVEN_RESOURCE=$tcp
say "export QUVEN_RESOURCE=$tcp    # the default for -r"

heading "Identify: every session opens with SYST:REM, the model query and the status setup"
run --all-wire info
expect "model:           QUV20.000-38.000"

heading "Configure: protection limit first, then the voltage and the current limit"
run set ovp 15
run set voltage 12
run set current 2

heading "Switch on and measure (open circuit: no current flows)"
run output on
run measure voltage
expect "voltage: 12 V"
run measure current

heading "A 100 ohm load draws 0.12 A: constant voltage"
control "load tcp 100"
run --no-wire status
expect "mode:                   CV"

heading "A 2 ohm load would draw 6 A, above the 2 A limit: constant current, the voltage drops"
control "load tcp 2"
run --no-wire status
expect "mode:                   CC"
expect "measured voltage:       4 V"

heading "Store a preset, read it back, recall it"
run preset save 1 5 1.5
run preset show 1
run preset recall 1
run measure current
expect "current: 1.5 A"

heading "Errors: the driver refuses a value above the model's rating (it reads the limits it checks, sends no setting)"
expect_failure set voltage 30

heading "... and with range checking off the instrument refuses it: its error queue says why"
expect_failure -o RangeCheck=0 set voltage 30

heading "Two supplies on one RS-485 bus: each command carries the address A<nnn>"
run --all-wire -r "$bus" -o "DriverSetup=MCADDR:5" measure voltage
run -r "$bus" -o "DriverSetup=MCADDR:6" set voltage 5
run -r "$bus" -o "DriverSetup=MCADDR:6" output on
run -r "$bus" -o "DriverSetup=MCADDR:6" measure voltage
expect "voltage: 5 V"

heading "Stopping the simulator"
control "quit"
exec 9>&-
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
printf '\n%sThe tour is over.%s Next: README.md (connecting a real supply), docs/cli.md, docs/api.md.\n' "$bold" "$plain"
