#!/usr/bin/env python3
"""The Python binding beside the pyvisa-py peer: the same query and the same write against the
same quven-sim instance, timed the same way as bench/peer/pyvisa_peer.py (mean wall-clock and
process CPU time over a batch that lasts at least --min-time seconds, after a warm-up). Also the bare exchange from Python (one
sendall, recv up to the line feed) and the binding's cached get and set in a simulated session,
where no link is involved.

    python_peer.py --port <quven-sim TCP port> --out <file.json>
    python_peer.py --rounds N --case query|floor|get|set [--port P]

The second form runs one case N times and nothing else, for counting instructions under
cachegrind (bench/instructions.py runs it with N and with 0 and takes the difference).
"""
import argparse
import json
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))

import quven  # noqa: E402

QUERY = "SOUR:VOLT?"
LEVELS = ("SOUR:VOLT 5.000000e+00", "SOUR:VOLT 6.000000e+00")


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


class BareLink:
    """A client with nothing on the way: one sendall, recv until the line feed."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def query(self, text):
        self.sock.sendall(text.encode() + b"\n")
        answer = self.sock.recv(4096)
        while not answer.endswith(b"\n"):
            answer += self.sock.recv(4096)
        return answer

    def close(self):
        self.sock.close()


def cases(port):
    """name -> (callable of the round number, closer)."""
    made = {}
    if port:
        link = BareLink(port)
        made["floor"] = (lambda i: link.query(QUERY), link.close)
        supply = quven.Supply(f"TCPIP::127.0.0.1::{port}::SOCKET")
        made["query"] = (lambda i: supply.query(QUERY), supply.close)
        made["write"] = (lambda i: supply.write(LEVELS[i & 1] + "\n"), lambda: None)
    simulated = quven.Supply("TCPIP::127.0.0.1::1::SOCKET", "Simulate=1")
    simulated.ovp_limit = 22.0
    made["get"] = (lambda i: simulated.ovp_limit, lambda: None)
    made["set"] = (lambda i: setattr(simulated, "voltage", 5.0 + (i & 1)), simulated.close)
    return made


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--min-time", type=float, default=0.5)
    parser.add_argument("--out")
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--case", choices=("query", "floor", "get", "set"))
    args = parser.parse_args()

    made = cases(args.port)
    try:
        if args.rounds is not None:
            call = made[args.case][0]
            call(0)  # the first call binds what later calls reuse: part of the set-up
            for i in range(args.rounds):
                call(i)
            return
        if "query" in made:
            made["query"][0](0)  # the simulator has worked through everything before
        result = {}
        for name, (call, _) in made.items():
            result[f"{name}_ns"], result[f"{name}_cpu_ns"] = per_call_ns(call, args.min_time)
        with open(args.out, "w", encoding="utf-8") as out:
            json.dump(result, out)
    finally:
        for _, close in made.values():
            close()


if __name__ == "__main__":
    main()
