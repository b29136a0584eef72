"""`quven scan` against quven-sim: a bus found exactly with nothing sent but the identification
queries, a busy port skipped, a loopback LAN scan, --save, the progress bar on a terminal, Ctrl-C,
and bad command lines refused before anything is sent. Only loopback is scanned."""

import fcntl
import json
import os
import pty
import re
import select
import signal
import subprocess
import time

import pytest

import quven
from conftest import quven_cli

BUS = ("--serial", "--instrument", "3=QUV20.000-38.000", "--instrument",
       "17=QUV60.000-12.500@9600", "--instrument", "200=QUV600.000-1.250")
# Around each supply, so that a neighbour answering in its place would show.
AROUND = "2-4,16-18,199-201"
EXPECTED = [(3, 115200, "QUV20.000-38.000", "SIM00003"), (17, 9600, "QUV60.000-12.500", "SIM00017"),
            (200, 115200, "QUV600.000-1.250", "SIM00200")]


def received(log):
    """The lines the simulator received on the bus and over TCP."""
    return re.findall(r' (?:serial|tcp \S+) <- "(.*)"$', log.read_text(), re.M)


def found(result):
    assert result.code == 0, result
    return json.loads(result.out)


def test_a_bus_is_found_exactly_with_identification_queries_only(tmp_path):
    log = tmp_path / "sim.log"
    with quven.Simulator(*BUS, log=log) as sim:
        result = quven_cli("--json", "scan", "--serial", sim.serial_path, "--baud", "115200,9600",
                           "--address", AROUND)
        supplies = found(result)
        assert [(s["address"], s["baud"], s["model"], s["serial"]) for s in supplies] == EXPECTED
        for s in supplies:
            assert s["resource"] == sim.serial_resource and s["firmware"] == "1.0"
            assert s["options"] == f"DriverSetup=MCADDR:{s['address']};Baudrate:{s['baud']}"
        # Asked who they are and nothing else: still in local mode, nothing changed.
        assert sim.state("17")["remote"] == "0"
        lines = received(log)
        assert lines and all(re.fullmatch(r"A\d{3}\*IDNX?\?", line) for line in lines), lines
        # Every address at every rate, once each; a supply that answered also gets *IDN?.
        assert sum(line.endswith("*IDNX?") for line in lines) == 9 * 2
        assert sorted(line for line in lines if line.endswith("*IDN?")) == \
            ["A003*IDN?", "A017*IDN?", "A200*IDN?"]
        # The table says the same; a port named twice is probed once.
        text = quven_cli("scan", "--serial", sim.serial_path, sim.serial_path, "--baud", "9600",
                         "--address", "17")
        assert text.code == 0, text
        header, row = text.out.splitlines()
        assert header.split() == ["RESOURCE", "ADDRESS", "BAUD", "MODEL", "SERIAL", "FIRMWARE"]
        assert row.split() == [sim.serial_resource, "17", "9600", "QUV60.000-12.500", "SIM00017",
                               "1.0"]
        assert "1 supply found" in text.err


def test_a_busy_port_is_reported_and_skipped():
    with quven.Simulator(*BUS) as busy, quven.Simulator(*BUS) as free:
        fd = os.open(busy.serial_path, os.O_RDWR | os.O_NOCTTY)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            both = quven_cli("--json", "scan", "--serial", busy.serial_path, free.serial_path,
                             "--baud", "115200", "--address", "3")
            alone = quven_cli("scan", "--serial", busy.serial_path, "--address", "3")
        finally:
            os.close(fd)
        assert [s["resource"] for s in found(both)] == [free.serial_resource]
        assert f"{busy.serial_path} is in use by another program: skipped" in both.err
        # Nothing could be probed at all: a failure, not an empty success.
        assert alone.code == 1 and "in use by another program" in alone.err, alone


def test_a_loopback_lan_scan_finds_the_tcp_supplies_and_nothing_else(tmp_path):
    with quven.Simulator("--tcp", "0") as gone:
        closed = gone.tcp_port  # nothing listens there any more
    with quven.Simulator("--tcp", "0", "--model", "QUV100.000-7.500") as a, \
            quven.Simulator("--tcp", "0", "--model", "QUV8.000-90.000") as b:
        ports = [a.tcp_port, a.control_port, b.tcp_port, b.control_port, closed]
        # 127.0.0.1 is in the subnet too: probed once.
        result = quven_cli("--json", "scan", "--subnet", "127.0.0.0/30", "--host", "127.0.0.1",
                           "--port", ",".join(map(str, ports)), "--probe-timeout", "0.5")
        supplies = found(result)
        assert sorted((s["resource"], s["model"]) for s in supplies) == sorted(
            [(a.tcp_resource, "QUV100.000-7.500"), (b.tcp_resource, "QUV8.000-90.000")])
        assert all("address" not in s and "baud" not in s for s in supplies)
        assert "2 hosts x 5 ports" in result.err  # 127.0.0.1 and .2


def test_save_writes_names_that_open_and_keeps_existing_ones(tmp_path):
    store = tmp_path / "ivi.conf"
    store.write_text("[psu-SIM00003]\nresource = TCPIP::127.0.0.1::1::SOCKET\n")
    env = {"QUVEN_IVI_CONFIG": str(store)}
    with quven.Simulator(*BUS) as sim:
        scan = ("scan", "--serial", sim.serial_path, "--baud", "115200,9600", "--address", AROUND,
                "--save")
        first = quven_cli(*scan, env=env)
        assert first.code == 0, first
        assert "saved to" in first.err and "psu-SIM00017, psu-SIM00200" in first.err
        assert "left as they are (--force replaces them): psu-SIM00003" in first.err
        assert "TCPIP::127.0.0.1::1::SOCKET" in store.read_text()  # not overwritten
        info = quven_cli("--json", "-r", "psu-SIM00017", "info", env=env)
        assert info.code == 0 and json.loads(info.out)["model"] == "QUV60.000-12.500", info
        again = quven_cli(*scan, "--force", env=env)
        assert again.code == 0, again
        text = store.read_text()
        assert "TCPIP::127.0.0.1::1::SOCKET" not in text and text.count("[psu-SIM00017]") == 1
        info = quven_cli("--json", "-r", "psu-SIM00003", "info", env=env)
        assert info.code == 0 and json.loads(info.out)["model"] == "QUV20.000-38.000", info
        # A store that cannot be written: the table is still shown, and the failure reported.
        (tmp_path / "file").write_text("")
        unwritable = quven_cli(*scan, env={"QUVEN_IVI_CONFIG": str(tmp_path / "file" / "ivi.conf")})
        assert unwritable.code == 1 and "cannot save" in unwritable.err, unwritable
        assert "SIM00017" in unwritable.out


def test_progress_bar_on_a_terminal():
    with quven.Simulator(*BUS) as sim:
        controller, terminal = pty.openpty()
        process = subprocess.Popen([os.environ["QUVEN_CLI"], "scan", "--serial", sim.serial_path,
                                    "--baud", "115200", "--address", "1-40", "--probe-timeout",
                                    "0.02"], stdout=subprocess.PIPE, stderr=terminal)
        os.close(terminal)
        output = b""
        while True:
            ready, _, _ = select.select([controller], [], [], 30)
            try:
                chunk = os.read(controller, 4096) if ready else b""
            except OSError:  # the terminal closed with the process
                chunk = b""
            if not chunk:
                break
            output += chunk
        os.close(controller)
        out, _ = process.communicate(timeout=30)
        assert process.returncode == 0
    text = output.decode()
    bars = re.findall(r"\r\x1b\[K\[([#-]{24})\] +(\d+)/40 probes +\d+%  (\d) found  (\S+) left",
                      text)
    assert len(bars) >= 2, text
    assert bars[-1][1] == "40" and bars[-1][0] == "#" * 24 and bars[-1][2] == "1"
    assert any(re.fullmatch(r"\d+:\d\d", b[3]) for b in bars), text  # an estimate of time left
    assert "1 supply found" in text and b"SIM00003" in out


def test_plain_progress_lines_without_a_terminal():
    with quven.Simulator(*BUS) as sim:
        result = quven_cli("scan", "--serial", sim.serial_path, "--baud", "115200", "--address",
                           "1-20", "--probe-timeout", "0.01")
    assert result.code == 0, result
    lines = [l for l in result.err.splitlines() if "probes (" in l]
    assert lines[-1] == "quven: scan: 20/20 probes (100%), 1 found, done"
    assert len(lines) == 10 and "\r" not in result.err


def test_ctrl_c_stops_at_once_and_shows_what_was_found():
    with quven.Simulator(*BUS) as sim:
        process = subprocess.Popen([os.environ["QUVEN_CLI"], "--json", "scan", "--serial",
                                    sim.serial_path], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        # Address 3 at the first rate comes early; the whole scan would take over a minute.
        time.sleep(1.5)
        process.send_signal(signal.SIGINT)
        sent = time.monotonic()
        out, err = process.communicate(timeout=20)
        stopped_in = time.monotonic() - sent
    assert process.returncode == 130, err
    assert [s["address"] for s in json.loads(out)] == [3]
    assert "interrupted: 1 supply found" in err
    assert stopped_in < 1.0


@pytest.fixture(scope="module")
def quiet_bus(tmp_path_factory):
    log = tmp_path_factory.mktemp("sim") / "sim.log"
    with quven.Simulator(*BUS, log=log) as sim:
        yield sim, log


@pytest.mark.parametrize("args, fragment", [
    (("--subnet", "127.0.0.0/21"), "holds 2046 addresses; a scan takes at most 1024"),
    (("--subnet", "127.0.0.0/22", "--subnet", "127.0.4.0/29"), "at most 1024 addresses"),
    (("--subnet", "lab-net"), "'lab-net' is not an IPv4 subnet"),
    (("--subnet", "127.0.0.0/33"), "prefix length must be 0 to 32"),
    (("--host", "127.0.0.1", "--port", "0"), "a TCP port lies between 1 and 65535"),
    (("--host", "127.0.0.1", "--port", "70000"), "a TCP port lies between 1 and 65535"),
    (("--host", "127.0.0.1", "--port", "80a"), "'80a' is not a whole number"),
    (("--host", ""), "an empty host name"),
    (("--port", "8003",), "--port goes with --host or --subnet"),
    (("--address", "0"), "address 0 is outside 1 to 255"),
    (("--address", "250-256"), "address 256 is outside 1 to 255"),
    (("--address", "10-2"), "a range goes from low to high"),
    (("--address", "x"), "'x' is not a whole number"),
    (("--baud", "14400"), "--baud 14400: not a rate a supply can use"),
    (("--baud", "9600,fast"), "'fast' is not a whole number"),
    (("--probe-timeout", "0"), "--probe-timeout: 0 is outside 0.001 to 10 seconds"),
    (("--probe-timeout", "soon"), "'soon' is not a number of seconds"),
    (("--connect-timeout", "20"), "--connect-timeout: 20 is outside"),
    (("--connections", "0"), "--connections 0: between 1 and 256"),
    (("--force",), "--force requires --save"),
])
def test_bad_input_is_refused_before_anything_is_sent(quiet_bus, args, fragment):
    sim, log = quiet_bus
    result = quven_cli("scan", "--serial", sim.serial_path, *args)
    assert result.code == 2, result
    first = result.err.splitlines()[0]
    assert first.startswith("quven: ") and fragment in first, result
    assert "usage: quven" in result.err and result.out == ""
    assert received(log) == []


def test_a_port_that_is_not_there_is_a_bad_command_line(tmp_path):
    result = quven_cli("scan", "--serial", str(tmp_path / "ttyUSB9"))
    assert result.code == 2 and "No such file or directory" in result.err.splitlines()[0], result
    result = quven_cli("scan", "--serial", str(tmp_path))
    assert result.code == 2 and "not a serial device" in result.err.splitlines()[0], result
