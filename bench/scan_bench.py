#!/usr/bin/env python3
"""`quven scan` and the RS-485 bus against quven-sim, for docs/performance.md.

    bench/scan_bench.py <build dir> [--write docs/performance.md] [--seconds 10]
                        [--no-instructions]

1. A full default serial scan of one port (6 rates x 255 addresses, 50 ms per probe) with the
   tool: its wall-clock time against the probes' own time, and the tool's user instructions
   per probe (cachegrind, on a one-rate scan less a one-probe scan).
2. Bus throughput with quven-sim --line-time: four supplies on one bus, each polled from its own
   thread through the driver (the Python binding's Supply.measure), at 115200 and at 9600 baud;
   the queries per second across the four against the line's limit (the bytes of a request and
   its answer at the rate, plus the turnaround) and against the 35 ms pause the driver keeps
   after every answer.

With --write the figures go into their section of the report (between the scan markers), which
bench/report.py keeps when it regenerates the rest.
"""
import argparse
import os
import re
import resource
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))

BEGIN = "<!-- scan:begin -->"
END = "<!-- scan:end -->"
PROBE_S = 0.05  # the default probe time-out
PAUSE_S = 0.035  # the driver's pause after each answer
TURNAROUND_S = 0.001  # quven-sim's default with --line-time
BITS_PER_BYTE = 10  # 8N1: start, eight data bits, stop
MODEL = "QUV20.000-38.000"


def full_scan(cli, sim):
    """Wall-clock and CPU time of the default scan of the simulator's bus."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run([cli, "--json", "scan", "--serial", sim.serial_path],
                          capture_output=True, text=True, check=False)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit(f"quven scan failed ({done.returncode}): {done.stderr}")
    found = len(re.findall(r'"resource"', done.stdout))
    return {"wall": wall, "found": found,
            "user": after.ru_utime - before.ru_utime, "system": after.ru_stime - before.ru_stime}


def instructions(cli, sim, addresses):
    command = ["valgrind", "--tool=cachegrind", "--cache-sim=no",
               "--cachegrind-out-file=/dev/null", cli, "scan", "--serial", sim.serial_path,
               "--baud", "115200", "--address", addresses]
    run = subprocess.run(command, capture_output=True, text=True, check=False)
    match = re.search(r"I\s+refs:\s+([\d,]+)", run.stderr)
    if run.returncode != 0 or not match:
        raise RuntimeError(f"cachegrind run failed:\n{run.stderr[-2000:]}")
    return int(match.group(1).replace(",", ""))


def per_probe_instructions(cli, sim):
    """The tool's user instructions per probe: 255 probes less 1 (address 1; the supply is at 7)."""
    try:
        return (instructions(cli, sim, "1-255") - instructions(cli, sim, "1")) / 254
    except (RuntimeError, OSError) as e:
        print(f"instructions left out: {e}", file=sys.stderr)
        return None


def bus_throughput(simulator, baud, seconds):
    """Queries per second across four supplies, one thread each, and the bytes of one exchange."""
    from quven import Simulator, Supply

    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "sim.log")
        args = ["--serial", "--line-time"]
        for address in range(1, 5):
            args += ["--instrument", f"{address}={MODEL}@{baud}"]
        with Simulator(*args, executable=simulator, log=log) as sim:
            supplies = [Supply(sim.serial_resource, f"DriverSetup=MCADDR:{a};Baudrate:{baud}")
                        for a in range(1, 5)]
            counts = [0] * 4
            begin = threading.Barrier(5)
            go_on = threading.Event()
            go_on.set()

            def poll(i):
                begin.wait()
                while go_on.is_set():
                    supplies[i].measure("voltage")
                    counts[i] += 1

            threads = [threading.Thread(target=poll, args=(i,)) for i in range(4)]
            for t in threads:
                t.start()
            with open(log, encoding="utf-8", errors="replace") as f:
                f.seek(0, os.SEEK_END)
                mark = f.tell()
            begin.wait()
            start = time.monotonic()
            time.sleep(seconds)
            go_on.clear()
            for t in threads:
                t.join()
            elapsed = time.monotonic() - start
            for s in supplies:
                s.close()
        with open(log, encoding="utf-8", errors="replace") as f:
            f.seek(mark)
            window = f.read()
    requests = re.findall(r'serial <- "(A\d{3}MEAS:VOLT\?)"', window)
    answers = re.findall(r'serial A\d{3} -> "([^"]*)\\n"', window)
    calls = sum(counts)
    exchange_bytes = len(requests[0]) + 1 + len(answers[0]) + 1 if requests and answers else 28
    wire = exchange_bytes * BITS_PER_BYTE / baud + TURNAROUND_S
    return {
        "baud": baud,
        "per_supply": [c / elapsed for c in counts],
        "total": calls / elapsed,
        "queries_per_call": len(requests) / calls if calls else 0.0,
        "bytes": exchange_bytes,
        "wire_ms": wire * 1e3,
        "line_limit": 1 / wire,
        # Each session waits the pause after its answer; four sessions overlap their pauses
        # when the pause is kept outside the port's lock.
        "pause_limit_overlapped": 4 / (PAUSE_S + wire),
        "pause_limit_serial": 1 / (PAUSE_S + wire),
    }


def markdown(scan, per_probe, buses, seconds):
    probes = 6 * 255
    budget = probes * PROBE_S
    over = scan["wall"] / budget - 1
    instr = "n/a" if per_probe is None else f"{per_probe:,.0f}"
    rows = []
    for b in buses:
        bound = min(b["line_limit"], b["pause_limit_overlapped"])
        which = "line's" if b["line_limit"] < b["pause_limit_overlapped"] else "pauses'"
        rows.append(f"| {b['baud']} | {b['total']:.1f} | "
                    + " / ".join(f"{x:.1f}" for x in b["per_supply"])
                    + f" | {b['bytes']} B, {b['wire_ms']:.2f} ms | {b['line_limit']:.1f} | "
                    f"{b['pause_limit_serial']:.1f} / {b['pause_limit_overlapped']:.1f} | "
                    f"{b['total'] / bound * 100:.0f} % of the {which} limit |")
    overlap = ""
    if buses and all(b["total"] > b["pause_limit_serial"] * 1.2 for b in buses):
        overlap = ("\nEvery rate is above the one-after-the-other pause limit: a session's pause "
                   "leaves the port to the other sessions, so the bus is held only for the "
                   "exchanges.\n")
    return f"""{BEGIN}
## Scan and bus throughput

`bench/scan_bench.py` (`make bench-scan`), against quven-sim on this machine.

A full default serial scan of one port by `quven scan --serial PORT`: {probes} probes (6 rates
× 255 addresses, one `*IDNX?` each, 50 ms to answer), one supply on the bus at address 7.

| figure | value |
|---|---|
| the probes' own time ({probes} × 50 ms) | {budget:.1f} s |
| wall-clock time of the scan | {scan['wall']:.1f} s |
| above the probes' time (goal: at most 10 %) | {over * 100:+.1f} % ({'**met**' if over <= 0.10 else '**missed**'}) |
| CPU time of the tool (user + system) | {scan['user'] + scan['system']:.2f} s |
| user instructions per probe (cachegrind) | {instr} |
| supplies found | {scan['found']} |

Bus throughput with `--line-time`: four supplies on one bus, each polled by `Supply.measure`
from its own thread for {seconds:g} s through the driver (one `MEAS:VOLT?` per call). The line's
limit is one exchange (request and answer, 10 bits a byte, and the 1 ms turnaround) after the
other; the pause limit is the 35 ms the driver waits after each answer, taken one session after
the other / overlapped across the four sessions.

| baud | queries/s, all four | per supply | one exchange on the wire | line's limit, /s | pause limit, /s (one after the other / overlapped) | measured |
|---|---|---|---|---|---|---|
{chr(10).join(rows)}
{overlap}{END}
"""


def write_section(path, section):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if BEGIN in text and END in text:
        head, rest = text.split(BEGIN, 1)
        text = head + section.rstrip("\n") + rest.split(END, 1)[1]
    else:
        text = text.rstrip("\n") + "\n\n" + section
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--write", help="the report to put the section into")
    parser.add_argument("--seconds", type=float, default=10.0, help="of each throughput run")
    parser.add_argument("--no-instructions", dest="instructions", action="store_false",
                        help="leave out the cachegrind count of instructions")
    args = parser.parse_args()
    cli = os.path.join(args.build, "cli", "quven")
    simulator = os.path.join(args.build, "sim", "quven-sim")
    library = os.path.join(args.build, "src", "libQUVEN_64.so")
    os.environ.setdefault("QUVEN_LIB", library)
    from quven import Simulator

    with Simulator("--serial", executable=simulator) as sim:
        scan = full_scan(cli, sim)
        print(f"full scan: {scan['wall']:.1f} s, {scan['found']} found")
        per_probe = per_probe_instructions(cli, sim) if args.instructions else None
    buses = []
    for baud in (115200, 9600):
        buses.append(bus_throughput(simulator, baud, args.seconds))
        print(f"bus at {baud}: {buses[-1]['total']:.1f} queries/s")
    section = markdown(scan, per_probe, buses, args.seconds)
    print(section)
    if args.write:
        write_section(args.write, section)


if __name__ == "__main__":
    main()
