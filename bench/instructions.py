#!/usr/bin/env python3
"""User-space instructions per operation, under cachegrind, which counts them exactly whatever
the machine's load (this machine's performance counters are not available to programs:
`perf stat -e instructions:u` reports them as not supported).

    bench/instructions.py <quven_probe> <out.json> [--port P] [--python PYTHON]

Each case runs twice, with no rounds and with many; the difference divided by the calls is what
one call executes. The simulator of the link cases runs outside valgrind: only the client's
instructions count, as only the client's are ours. With --port (a quven-sim's TCP port) the
Python binding's cases run too, through bench/peer/python_peer.py under PYTHON.

Beside the counts, one callgrind run of the pass-through query gives the instructions spent in
discarding unasked input before each command (`discard/tcp`), and the functions that cost most
per call of each engine case (`profiles`), for the report to show where the instructions go.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# name: (probe arguments before the round count, calls)
CASES = {
    "get/1": (["get", "1"], 20_000),
    "get/256": (["get", "256"], 20_000),
    "set/1": (["set", "1"], 10_000),
    "open": (["open"], 1_000),
    "threads/1": (["threads", "1"], 20_000),
    "threads/8": (["threads", "8"], 20_000),
    "query/tcp": (["query", "tcp"], 2_000),
    "floor/tcp": (["floor", "tcp"], 2_000),
    "query/pty": (["query", "pty"], 2_000),
    "floor/pty": (["floor", "pty"], 2_000),
}
# The Python binding's cases (python_peer.py --case): name: (case, calls)
PYTHON_CASES = {"python/query": ("query", 1_000), "python/floor": ("floor", 1_000),
                "python/get": ("get", 5_000), "python/set": ("set", 5_000)}
PROFILED = {"get/1": (["get", "1"], 20_000), "set/1": (["set", "1"], 10_000),
            "open": (["open"], 1_000), "query/tcp": (["query", "tcp"], 2_000)}
DISCARD = "quven::visa::discardInput"


def instructions(command):
    full = ["valgrind", "--tool=cachegrind", "--cache-sim=no",
            "--cachegrind-out-file=/dev/null", *command]
    run = subprocess.run(full, capture_output=True, text=True, check=False)
    if run.returncode != 0:
        raise RuntimeError(f"{' '.join(full)} failed:\n{run.stderr[-2000:]}")
    match = re.search(r"I\s+refs:\s+([\d,]+)", run.stderr)
    if not match:
        raise RuntimeError(f"no instruction count in cachegrind's output:\n{run.stderr}")
    return int(match.group(1).replace(",", ""))


def per_call(make, calls, sessions=1):
    """Instructions of one call; `make(rounds)` is the command line for that many rounds."""
    rounds = calls // sessions
    base = instructions(make(0))
    full = instructions(make(rounds))
    return (full - base) / (rounds * sessions)


def sessions_of(arguments):
    return int(arguments[1]) if arguments[0] in ("get", "set", "threads") else 1


def profile(probe, arguments, calls, top=8):
    """(function, instructions per call) of the costliest functions, by their own instructions,
    and the inclusive instructions per call of the discard step."""
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "callgrind.out")
        rounds = calls // sessions_of(arguments)
        command = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", probe,
                   *arguments, str(rounds)]
        run = subprocess.run(command, capture_output=True, text=True, check=False)
        if run.returncode != 0:
            raise RuntimeError(f"{' '.join(command)} failed:\n{run.stderr[-2000:]}")

        def annotate(*flags):
            return subprocess.run(["callgrind_annotate", *flags, out], capture_output=True,
                                  text=True, check=False).stdout

        line = re.compile(r"^\s*([\d,]+)\s+\([^)]*\)\s+(?:(?:\?\?\?|[./][^:\s]*):)?(.+?)"
                          r"\s+\[([^\]]*)\]")
        own = []
        for text in annotate().splitlines():
            m = line.match(text)
            if m and "PROGRAM TOTALS" not in text:
                name, where = m.group(2), m.group(3)
                # The dynamic loader's start-up and the probe's own loop are not the call's.
                if "ld-linux" in where or where == probe or name in ("main", "(below main)"):
                    continue
                own.append((simplify(name), int(m.group(1).replace(",", "")) / rounds
                            / sessions_of(arguments)))
        discard = None
        for text in annotate("--inclusive=yes").splitlines():
            m = line.match(text)
            if m and DISCARD in m.group(2):
                discard = int(m.group(1).replace(",", "")) / rounds
                break
        return own[:top], discard


def simplify(name):
    """A C++ function's name without its template arguments and parameter list."""
    name = re.sub(r"\(anonymous namespace\)::", "", name)
    depth, kept = 0, ""
    for c in name:
        if c in "<(":
            depth += 1
        elif c in ">)":
            depth -= 1
        elif depth == 0:
            kept += c
    return kept.replace("int quven::", "quven::").strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("probe")
    parser.add_argument("out")
    parser.add_argument("--port", type=int)
    parser.add_argument("--python", default=sys.executable)
    args = parser.parse_args()

    result = {"cases": {}, "profiles": {}}
    for name, (arguments, calls) in CASES.items():
        try:
            value = per_call(lambda rounds, a=arguments: [args.probe, *a, str(rounds)], calls,
                             sessions_of(arguments))
            result["cases"][name] = value
            print(f"{name}: {value:.0f} instructions per call")
        except RuntimeError as e:
            print(f"{name}: left out ({e})", file=sys.stderr)
    if args.port:
        peer = os.path.join(HERE, "peer", "python_peer.py")
        for name, (case, calls) in PYTHON_CASES.items():
            try:
                value = per_call(lambda rounds, c=case: [args.python, peer, "--port",
                                                         str(args.port), "--case", c,
                                                         "--rounds", str(rounds)], calls)
                result["cases"][name] = value
                print(f"{name}: {value:.0f} instructions per call")
            except RuntimeError as e:
                print(f"{name}: left out ({e})", file=sys.stderr)
    for name, (arguments, calls) in PROFILED.items():
        try:
            top, discard = profile(args.probe, arguments, calls)
            result["profiles"][name] = top
            if name == "query/tcp" and discard is not None:
                result["cases"]["discard/tcp"] = discard
                print(f"discard/tcp: {discard:.0f} instructions per query")
        except RuntimeError as e:
            print(f"profile of {name}: left out ({e})", file=sys.stderr)
    with open(args.out, "w", encoding="utf-8") as f:
        json.dump(result, f, indent=1)


if __name__ == "__main__":
    main()
