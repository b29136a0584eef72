#!/usr/bin/env python3
"""Cache lines touched and missed per call, under cachegrind, with 1, 16 and 256 sessions.

    bench/cache.py <quven_probe> <out.json>

Each case runs twice, with no rounds and with enough for 50,000 calls; the difference divided by
the calls is what one call costs. The last-level cache is modelled as this machine's L2 (the
level a session's working set falls out of first), the first level as its L1 data cache.
"""
import json
import os
import re
import subprocess
import sys

CALLS = 50_000
SESSIONS = (1, 16, 256)
COUNTERS = {"refs": r"D\s+refs:\s+([\d,]+)", "l1": r"D1\s+misses:\s+([\d,]+)",
            "l2": r"LLd\s+misses:\s+([\d,]+)"}


def cache_geometry(level, kind, default):
    """(size, ways, line) of this machine's cache at `level`, from sysfs."""
    base = "/sys/devices/system/cpu/cpu0/cache"
    try:
        for index in sorted(os.listdir(base)):
            path = os.path.join(base, index)

            def read(name, path=path):
                with open(os.path.join(path, name), encoding="ascii") as f:
                    return f.read().strip()

            if int(read("level")) == level and read("type") in kind:
                size = read("size")
                size = int(size[:-1]) * 1024 if size.endswith("K") else int(size)
                return size, int(read("ways_of_associativity")), int(read("coherency_line_size"))
    except (OSError, ValueError):
        pass
    return default


def counters(probe, op, sessions, rounds, l1, l2):
    command = ["valgrind", "--tool=cachegrind", "--cache-sim=yes", "--cachegrind-out-file=/dev/null",
               f"--D1={l1[0]},{l1[1]},{l1[2]}", f"--LL={l2[0]},{l2[1]},{l2[2]}",
               probe, op, str(sessions), str(rounds)]
    run = subprocess.run(command, capture_output=True, text=True, check=False)
    if run.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{run.stderr}")
    found = {}
    for key, pattern in COUNTERS.items():
        match = re.search(pattern, run.stderr)
        if not match:
            sys.exit(f"no {key} counter in cachegrind's output:\n{run.stderr}")
        found[key] = int(match.group(1).replace(",", ""))
    return found


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    probe, output = sys.argv[1], sys.argv[2]
    l1 = cache_geometry(1, ("Data", "Unified"), (32768, 8, 64))
    l2 = cache_geometry(2, ("Unified", "Data"), (524288, 8, 64))
    result = {"l1": l1, "l2": l2, "cases": {}}
    for op in ("get", "set"):
        for sessions in SESSIONS:
            rounds = CALLS // sessions
            calls = rounds * sessions
            base = counters(probe, op, sessions, 0, l1, l2)
            full = counters(probe, op, sessions, rounds, l1, l2)
            result["cases"][f"{op}/{sessions}"] = {
                key: (full[key] - base[key]) / calls for key in COUNTERS}
            print(f"{op} with {sessions} sessions: " + ", ".join(
                f"{key} {value:.2f}" for key, value in result["cases"][f"{op}/{sessions}"].items()))
    with open(output, "w", encoding="utf-8") as f:
        json.dump(result, f, indent=1)


if __name__ == "__main__":
    main()
