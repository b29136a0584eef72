#!/usr/bin/env python3
"""The pyvisa-py peer: the same write and the same query as quven_bench_links' BM_AttrSet/Tcp and
BM_PassThrough/Tcp, against the same quven-sim instance, timed the same way (mean over a batch
that lasts at least --min-time seconds, after a warm-up)."""
import argparse
import importlib.metadata
import json
import time

import pyvisa


def per_call_ns(call, min_time):
    """(wall-clock, process CPU time) per call, in ns."""
    for _ in range(20):
        call(0)
    calls = 0
    start, cpu = time.perf_counter_ns(), time.process_time_ns()
    deadline = start + int(min_time * 1e9)
    now = start
    while now < deadline:
        for _ in range(64):
            call(calls)
            calls += 1
        now = time.perf_counter_ns()
    return (now - start) / calls, (time.process_time_ns() - cpu) / calls


def backend_version():
    try:
        return importlib.metadata.version("PyVISA-py")
    except importlib.metadata.PackageNotFoundError:
        return "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--min-time", type=float, default=0.5)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource(f"TCPIP::127.0.0.1::{args.port}::SOCKET",
                            read_termination="\n", write_termination="\n", timeout=5000)
    try:
        # The bytes our attribute set sends for the voltage level (VISA %le), in turn 5 and 6 V.
        levels = ("SOUR:VOLT 5.000000e+00", "SOUR:VOLT 6.000000e+00")
        write_ns, _ = per_call_ns(lambda i: inst.write(levels[i & 1]), args.min_time)
        # Answered once the simulator has worked through every line written.
        inst.query("*ESR?")
        query_ns, query_cpu_ns = per_call_ns(lambda i: inst.query("SOUR:VOLT?"), args.min_time)
    finally:
        inst.close()
        rm.close()

    with open(args.out, "w", encoding="utf-8") as out:
        json.dump({"pyvisa": pyvisa.__version__, "pyvisa_py": backend_version(),
                   "write_ns": write_ns, "query_ns": query_ns,
                   "query_cpu_ns": query_cpu_ns}, out)


if __name__ == "__main__":
    main()
