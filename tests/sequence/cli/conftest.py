import csv
import os
import signal
import subprocess
import time

import pytest

import quven

# A TCP supply (20 V, 38 A) and a bus with a 60 V, 12.5 A supply at 5 and a 20 V one at 6.
SIM_ARGS = ("--tcp", "0", "--serial", "--instrument", "5=QUV60.000-12.500", "--instrument",
            "6=QUV20.000-38.000")


@pytest.fixture
def sim():
    with quven.Simulator(*SIM_ARGS) as s:
        yield s


def bindings(sim):
    """--supply arguments for io (TCP), core (bus 5) and aux (bus 6)."""
    bus = sim.serial_resource
    return ["--supply", f"io={sim.tcp_resource}",
            "--supply", f"core={bus},DriverSetup=MCADDR:5;Baudrate:115200",
            "--supply", f"aux={bus},DriverSetup=MCADDR:6;Baudrate:115200"]


class Result:
    def __init__(self, code, out, err, log):
        self.code, self.out, self.err, self.log = code, out, err, log

    def rows(self, event, supply=None):
        return [r for r in self.log if r["event"] == event and (supply is None or
                                                              r["supply"] == supply)]

    def __repr__(self):
        return f"<exit {self.code}\nstdout: {self.out}\nstderr: {self.err}>"


def read_log(path):
    if not os.path.exists(path):
        return []
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def start(tmp_path, text, *args):
    """Starts `quven run` on a sequence written to tmp_path; returns (process, log path)."""
    seq = tmp_path / "run.toml"
    seq.write_text(text)
    log = tmp_path / "log.csv"
    process = subprocess.Popen([os.environ["QUVEN_CLI"], "run", str(seq), "--log", str(log),
                                *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    return process, log


def finish(process, log, timeout=120):
    out, err = process.communicate(timeout=timeout)
    return Result(process.returncode, out, err, read_log(log))


def run(tmp_path, text, *args, timeout=120):
    return finish(*start(tmp_path, text, *args), timeout=timeout)


def wait_for(log, predicate, timeout=30):
    """Waits until the log's rows satisfy predicate; fails the test on time-out."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        rows = read_log(log)
        if predicate(rows):
            return rows
        time.sleep(0.05)
    pytest.fail(f"the log never showed what the test waited for: {read_log(log)}")


def all_on(names):
    def check(rows):
        on = {r["supply"] for r in rows if r["event"] == "output" and r["value"] == "on"}
        return set(names) <= on
    return check


def quven_cli(*args, timeout=60):
    done = subprocess.run([os.environ["QUVEN_CLI"], *args], capture_output=True, text=True,
                          timeout=timeout)
    return Result(done.returncode, done.stdout, done.stderr, [])


__all__ = ["SIM_ARGS", "all_on", "bindings", "finish", "quven_cli", "run", "signal", "start", "wait_for"]
