"""`quven watch --reconnect` against quven-sim: outages of the TCP link and of a supply on the
serial bus (the pty), power cycles, another model answering, giving up."""
import csv
import json
import os
import signal
import subprocess
import time

import pytest

import quven
from conftest import quven_cli

MODEL = "QUV60.000-12.500"
LOST_TEXT = "state changed while the link was down (power cycle?)"


def wait_for(condition, what, limit=60):
    """Polls until condition() is true; the limit only keeps a broken run from hanging."""
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"never happened: {what}")
        time.sleep(0.05)


class Watch:
    """A `quven watch` running in the background, its output in files."""

    def __init__(self, tmp_path, link, *args, tool=()):
        self.out = tmp_path / "out.txt"
        self.err = tmp_path / "err.txt"
        command = [os.environ["QUVEN_CLI"], *tool, "-r", link.resource, *link.options, "watch",
                   "--interval", "0.05", *args]
        with open(self.out, "w") as out, open(self.err, "w") as err:
            self.process = subprocess.Popen(command, stdout=out, stderr=err)

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        return self.wait()

    def wait(self):
        try:
            return self.process.wait(60)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()

    def stderr(self):
        return self.err.read_text()


def rows(path):
    if not path.exists():
        return []
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def events(table):
    return [r["event"] for r in table if r["event"]]


class Link:
    def __init__(self, sim, kind):
        self.sim = sim
        if kind == "tcp":
            self.resource, self.options, self.target = sim.tcp_resource, (), "tcp"
        else:  # the pty; a silent supply is noticed by its time-outs
            self.resource = sim.serial_resource
            self.options = ("-o", "DriverSetup=MCADDR:5", "--timeout", "0.2")
            self.target = "5"

    def cli(self, *args):
        result = quven_cli(*self.options, *args, resource=self.resource)
        assert result.code == 0, result
        return result


@pytest.fixture
def sim():
    with quven.Simulator("--tcp", "0", "--model", MODEL, "--serial", "--instrument",
                         f"5={MODEL}") as s:
        yield s


def powered(sim, kind):
    """12 V behind a 15 V OVP, output on, power-on mode OFF (the output starts off)."""
    link = Link(sim, kind)
    link.cli("set", "ovp", "15")
    link.cli("set", "voltage", "12")
    link.cli("power-on", "off")
    link.cli("output", "on")
    return link


def samples_after(table, event):
    """The samples that follow the last `event` row."""
    at = max(i for i, r in enumerate(table) if r["event"] == event)
    return [r for r in table[at + 1:] if not r["event"]]


@pytest.mark.parametrize("kind, outage, options, expected, output_after", [
    # An outage of the link alone: nothing changed, nothing to report or restore.
    ("tcp", "down tcp 1", (), ["lost", "reconnected"], "1"),
    ("serial", "down 5 1", (), ["lost", "reconnected"], "1"),
    # A power cycle with power-on mode OFF leaves the output off: reported, and it stays off...
    ("tcp", "powercycle tcp 0.5", (), ["lost", "reconnected", "state_changed"], "0"),
    ("serial", "powercycle 5 0.5", ("--restore",),
     ["lost", "reconnected", "state_changed", "restored"], "0"),
    # ... unless the output was asked for explicitly.
    ("tcp", "powercycle tcp 0.5", ("--restore", "--restore-output"),
     ["lost", "reconnected", "state_changed", "restored"], "1"),
])
def test_watch_goes_on_through_an_outage(sim, tmp_path, kind, outage, options, expected,
                                         output_after):
    link = powered(sim, kind)
    log = tmp_path / "log.csv"
    watch = Watch(tmp_path, link, "--reconnect", "--csv", str(log), *options)
    wait_for(lambda: len(rows(log)) >= 3, "three samples before the outage")
    sim.control(outage)
    wait_for(lambda: expected[-1] in events(rows(log))
             and len(samples_after(rows(log), expected[-1])) >= 3, "samples after the reconnect")
    assert watch.stop() == 0, watch.stderr()
    table = rows(log)
    assert events(table) == expected, table
    # Event rows carry no readings; the samples before and after do.
    for r in table:
        readings = [r[k] for k in ("voltage_V", "current_A", "power_W", "mode")]
        assert all(readings) != bool(r["event"]), r
    before = [r for r in table[:table.index(next(r for r in table if r["event"]))]]
    assert before and all(r["voltage_V"] == "12" and r["mode"] == "CV" for r in before)
    after = samples_after(table, expected[-1])
    assert all(r["mode"] == ("CV" if output_after == "1" else "OFF") for r in after), after
    assert sim.state(link.target)["output"] == output_after
    assert sim.state(link.target)["vset"] == "12"
    messages = {r["event"]: r["message"] for r in table if r["event"]}
    assert messages["reconnected"].startswith("reconnected after ")
    if "state_changed" in messages:
        assert messages["state_changed"] == f"{LOST_TEXT}: output on -> off"
    if "restored" in messages:
        assert messages["restored"] == ("restore done" if output_after == "1"
                                        else "restore done except: output on -> off")
    # Every event is also a line on stderr.
    lines = watch.stderr().splitlines()
    for message in messages.values():
        assert f"quven: watch: {message}" in lines
    assert "samples written to" in watch.out.read_text()


def test_json_lines_carry_the_events_with_the_differences(sim, tmp_path):
    link = powered(sim, "tcp")
    watch = Watch(tmp_path, link, "--reconnect", tool=("--json",))

    def lines():
        return [json.loads(line) for line in watch.out.read_text().splitlines()
                if line.endswith("}")]

    wait_for(lambda: len(lines()) >= 2, "two samples")
    sim.control("powercycle tcp 0.5")
    wait_for(lambda: any(e.get("event") == "state_changed" for e in lines())
             and "sample" in lines()[-1], "a sample after the power cycle")
    assert watch.stop() == 0
    seen = [e for e in lines() if "event" in e]
    assert [e["event"] for e in seen] == ["lost", "reconnected", "state_changed"]
    assert seen[1]["down"] > 0
    assert seen[2]["differences"] == [{"setting": "output", "before": "on", "after": "off"}]
    assert seen[2]["message"].startswith(LOST_TEXT)
    # The sample numbers go on where they were: event lines are not samples.
    numbers = [e["sample"] for e in lines() if "sample" in e]
    assert numbers == list(range(1, len(numbers) + 1))


@pytest.mark.parametrize("after_loss, reason", [
    (None, "gave up reconnecting after"),
    ("QUV20.000-38.000", "another supply answers at"),
])
def test_watch_ends_with_status_6_when_it_gives_up(tmp_path, after_loss, reason):
    first = quven.Simulator("--tcp", "0", "--model", MODEL)
    port = first.tcp_port
    link = powered(first, "tcp")
    log = tmp_path / "log.csv"
    watch = Watch(tmp_path, link, "--reconnect", "--give-up-after", "2", "--csv", str(log))
    other = None
    try:
        wait_for(lambda: len(rows(log)) >= 2, "two samples")
        first.stop()
        if after_loss:
            other = quven.Simulator("--tcp", str(port), "--model", after_loss)
        assert watch.wait() == 6, watch.stderr()
    finally:
        first.stop()
        if other:
            other.stop()
    table = rows(log)
    assert events(table)[0] == "lost" and events(table)[-1] == "gave_up", table
    assert reason in table[-1]["message"]
    assert f"quven: watch: {table[-1]['message']}" in watch.stderr().splitlines()
    if after_loss:
        assert after_loss in table[-1]["message"] and MODEL in table[-1]["message"]


def test_ctrl_c_ends_the_wait_for_a_link_that_stays_down(sim, tmp_path):
    link = powered(sim, "tcp")
    log = tmp_path / "log.csv"
    watch = Watch(tmp_path, link, "--reconnect", "--csv", str(log))
    wait_for(lambda: len(rows(log)) >= 2, "two samples")
    sim.control("down tcp 120")
    wait_for(lambda: "lost" in events(rows(log)), "the loss")
    assert watch.stop() == 0, watch.stderr()
    assert events(rows(log)) == ["lost"]


def test_a_reconnect_log_resumes_only_into_a_reconnect_log(sim, tmp_path):
    log = tmp_path / "log.csv"
    r = sim.tcp_resource
    for _ in range(2):
        assert quven_cli("watch", "--count", "1", "--reconnect", "--csv", str(log),
                         resource=r).code == 0
    lines = log.read_text().splitlines()
    assert lines[0].endswith(",oc_trip,event,message") and len(lines) == 3
    assert lines[1].endswith(",CV,0,0,,") or lines[1].endswith(",OFF,0,0,,")
    # Rows of eight columns under a header of ten would not line up: refused before opening.
    result = quven_cli("watch", "--count", "1", "--csv", str(log), resource=r)
    assert result.code == 2 and "holds another log" in result.err, result
    plain = tmp_path / "plain.csv"
    assert quven_cli("watch", "--count", "1", "--csv", str(plain), resource=r).code == 0
    result = quven_cli("watch", "--count", "1", "--reconnect", "--csv", str(plain), resource=r)
    assert result.code == 2 and "holds another log" in result.err, result
    assert len(plain.read_text().splitlines()) == 2


@pytest.mark.parametrize("args, fragment", [
    (("--restore",), "--restore requires --reconnect"),
    (("--reconnect", "--restore-output"), "--restore-output requires --restore"),
    (("--give-up-after", "5"), "--give-up-after requires --reconnect"),
    (("--reconnect", "--give-up-after", "-1"), "--give-up-after"),
])
def test_reconnect_options_that_do_not_fit(args, fragment):
    result = quven_cli("watch", *args, resource="TCPIP::127.0.0.1::9::SOCKET")
    assert result.code == 2 and fragment in result.err, result
