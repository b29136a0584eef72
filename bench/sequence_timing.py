#!/usr/bin/env python3
"""Timing error of `quven run` over a long profile against quven-sim, for docs/performance.md.

    bench/sequence_timing.py <build dir> [--minutes 10] [--write docs/performance.md]

Three supplies (one on TCP, two on an RS-485 bus) play a profile of a row every 0.5 s each,
with background readings of all three once a second. The error of a setting is its actual time
minus its planned time, both from the run's CSV log; the script prints the figures and, with
--write, puts them in their section of the report (between the sequence-timing markers).
"""
import argparse
import csv
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))

from quven.simulator import Simulator  # noqa: E402

BEGIN = "<!-- sequence-timing:begin -->"
END = "<!-- sequence-timing:end -->"
STEP = 0.5  # seconds between the rows of each profile


def profile(path, seconds, low, high):
    """A sawtooth from low to high volts, a row every STEP seconds."""
    rows = int(seconds / STEP)
    with open(path, "w") as f:
        f.write("time,voltage\n")
        for k in range(rows + 1):
            f.write(f"{k * STEP:.3f},{low + (high - low) * (k % 20) / 19:.3f}\n")


def sequence(folder, sim, seconds):
    profile(os.path.join(folder, "io.csv"), seconds, 1.0, 12.0)
    bus = sim.serial_resource
    text = f"""
[run]
log_every = 1.0

[supplies.io]
resource = "{sim.tcp_resource}"
[supplies.core]
resource = "{bus}"
options = "DriverSetup=MCADDR:5;Baudrate:115200"
[supplies.aux]
resource = "{bus}"
options = "DriverSetup=MCADDR:6;Baudrate:115200"

[[steps]]
set = {{ supplies = ["io", "core", "aux"], voltage = 1.0, current_limit = 1.0 }}
[[steps]]
output = {{ supplies = ["io", "core", "aux"], on = true }}
[[steps]]
wait = 1.0
[[steps]]
profile = {{ supplies = ["io", "core"], file = "io.csv" }}
"""
    path = os.path.join(folder, "timing.toml")
    with open(path, "w") as f:
        f.write(text)
    return path


def count_instructions(cli, sim, folder):
    """User instructions of `quven run` over one minute of the same profile, under cachegrind
    (exact on any machine, where the timing of a noisy shared one is not)."""
    seq = sequence(folder, sim, 60)
    out = os.path.join(folder, "cachegrind.out")
    done = subprocess.run(["valgrind", "--tool=cachegrind", "--cache-sim=no",
                           f"--cachegrind-out-file={out}", cli, "run", seq],
                          capture_output=True, text=True)
    if done.returncode != 0:
        return None
    with open(out) as f:
        for line in f:
            if line.startswith("summary:"):
                return int(line.split()[1])
    return None


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--minutes", type=float, default=10.0)
    parser.add_argument("--write", help="the report to put the section into")
    parser.add_argument("--no-instructions", dest="instructions", action="store_false",
                        help="leave out the cachegrind count of instructions")
    args = parser.parse_args()
    cli = os.path.join(args.build, "cli", "quven")
    simulator = os.path.join(args.build, "sim", "quven-sim")
    seconds = args.minutes * 60
    with tempfile.TemporaryDirectory() as folder, \
            Simulator("--tcp", "0", "--serial", "--instrument", "5=QUV60.000-12.500",
                      "--instrument", "6=QUV20.000-38.000", executable=simulator) as sim:
        seq = sequence(folder, sim, seconds)
        log = os.path.join(folder, "log.csv")
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        started = time.monotonic()
        done = subprocess.run([cli, "run", seq, "--log", log], capture_output=True, text=True)
        wall = time.monotonic() - started
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        if done.returncode != 0:
            sys.exit(f"quven run failed ({done.returncode}): {done.stderr}")
        with open(log, newline="") as f:
            rows = list(csv.DictReader(f))
        instructions = count_instructions(cli, sim, folder) if args.instructions else None
    sets = [r for r in rows if r["event"] == "set" and r["step"].startswith("4/4")]
    late = [(float(r["elapsed_s"]) - float(r["planned_s"])) * 1000 for r in sets]
    readings = sum(1 for r in rows if r["event"] == "reading")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    figures = {
        "settings": len(late),
        "readings": readings,
        "median": statistics.median(late),
        "p99": percentile(late, 0.99),
        "worst": max(late),
        "last": late[-1],
        "wall": wall,
        "cpu": cpu,
    }
    instr = "n/a" if instructions is None else f"{instructions / 1e6:.0f} M"
    section = f"""{BEGIN}
## Sequences: timing of `quven run`

`bench/sequence_timing.py` (`make bench-sequence`): a {args.minutes:g}-minute profile with a row
every {STEP} s, played on two supplies (TCP and RS-485) while all three supplies of the run
are read in the background once a second; RelWithDebInfo build, against quven-sim on this
machine. The error of a setting is its actual time minus its planned time, from the run's log;
settings are planned from the start of the run, so errors do not add up.

| figure | value |
|---|---|
| settings timed | {figures['settings']} |
| background readings | {figures['readings']} |
| timing error, median | {figures['median']:.2f} ms |
| timing error, 99th percentile | {figures['p99']:.2f} ms |
| timing error, worst | {figures['worst']:.2f} ms |
| error of the last setting | {figures['last']:.2f} ms |
| wall-clock time of the run | {figures['wall']:.1f} s |
| CPU time of `quven run` (user + system) | {figures['cpu']:.2f} s |
| user instructions of `quven run` per minute of the profile (cachegrind) | {instr} |

The worst cases come from readings: a background reading goes out in parts of one or a few
queries each and only when a part fits before the next setting, except that a reading a whole
interval overdue is taken anyway, so supervision never starves. Two settings planned for the
same instant (two supplies) go out one after the other, the second later by one exchange.
{END}
"""
    print(section)
    if args.write:
        with open(args.write, encoding="utf-8") as f:
            text = f.read()
        if BEGIN in text and END in text:
            head, rest = text.split(BEGIN, 1)
            text = head + section.rstrip("\n") + rest.split(END, 1)[1]
        else:
            text = text.rstrip("\n") + "\n\n" + section
        with open(args.write, "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
