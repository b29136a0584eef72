#!/usr/bin/env python3
"""User-space instructions per operation, under cachegrind, which counts them exactly whatever
the machine's load (this machine's performance counters are not available to programs).

    bench/instructions.py <quven_probe> <out.json>

Each case runs twice, with no rounds and with many; the difference divided by the calls is what
one call executes. The simulator of the link cases runs outside valgrind: only the client's
instructions count, as only the client's are ours.
"""
import json
import re
import subprocess
import sys

# name: (probe arguments before the round count, calls)
CASES = {
    "get/1": (["get", "1"], 20_000),
    "get/256": (["get", "256"], 20_000),
    "set/1": (["set", "1"], 10_000),
    "open": (["open"], 1_000),
    "query/tcp": (["query", "tcp"], 2_000),
    "floor/tcp": (["floor", "tcp"], 2_000),
    "query/pty": (["query", "pty"], 2_000),
    "floor/pty": (["floor", "pty"], 2_000),
}


def instructions(probe, arguments):
    command = ["valgrind", "--tool=cachegrind", "--cache-sim=no",
               "--cachegrind-out-file=/dev/null", probe, *arguments]
    run = subprocess.run(command, capture_output=True, text=True, check=False)
    if run.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed:\n{run.stderr}")
    match = re.search(r"I\s+refs:\s+([\d,]+)", run.stderr)
    if not match:
        raise RuntimeError(f"no instruction count in cachegrind's output:\n{run.stderr}")
    return int(match.group(1).replace(",", ""))


def per_call(probe, arguments, calls):
    """Instructions of one call; a 'get/256' case spreads its calls over the sessions."""
    sessions = int(arguments[1]) if arguments[0] in ("get", "set") else 1
    rounds = calls // sessions
    base = instructions(probe, [*arguments, "0"])
    full = instructions(probe, [*arguments, str(rounds)])
    return (full - base) / (rounds * sessions)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    probe, output = sys.argv[1], sys.argv[2]
    result = {}
    for name, (arguments, calls) in CASES.items():
        try:
            result[name] = per_call(probe, arguments, calls)
            print(f"{name}: {result[name]:.0f} instructions per call")
        except RuntimeError as e:
            print(f"{name}: left out ({e})", file=sys.stderr)
    with open(output, "w", encoding="utf-8") as f:
        json.dump(result, f, indent=1)


if __name__ == "__main__":
    main()
