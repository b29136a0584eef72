"""quven.scan against quven-sim: a bus found exactly, a busy port, a loopback LAN scan, and bad
arguments refused before anything is sent."""

import fcntl
import os
import threading

import pytest

import quven
from quven.scan import expand_subnet, list_serial_ports, model_from_idnx

BUS = ("--serial", "--instrument", "3=QUV20.000-38.000", "--instrument",
       "17=QUV60.000-12.500@9600", "--instrument", "200=QUV600.000-1.250")
ADDRESSES = (2, 3, 4, 16, 17, 18, 199, 200, 201)


def test_a_bus_is_found_at_each_address_and_rate():
    with quven.Simulator(*BUS) as sim:
        seen = []
        result = quven.scan(serial=[sim.serial_path], baud=[115200, 9600], addresses=ADDRESSES,
                            probe_timeout=0.04, progress=seen.append)
        got = [(f.address, f.baud, f.model) for f in result.found]
        assert got == [(3, 115200, "QUV20.000-38.000"), (17, 9600, "QUV60.000-12.500"),
                       (200, 115200, "QUV600.000-1.250")]
        assert all(f.resource == sim.serial_resource and f.serial and f.firmware == "1.0"
                   for f in result.found)
        assert result.found[1].options == "DriverSetup=MCADDR:17;Baudrate:9600"
        assert (seen[-1].done, seen[-1].total) == (18, 18)
        # The supplies were only asked who they are: nothing set, still in local mode.
        assert sim.state("3")["remote"] == "0"
        # What it found opens.
        first = result.found[0]
        with quven.Supply(first.resource, first.options) as psu:
            assert psu.model == "QUV20.000-38.000"


def test_a_busy_port_is_reported_and_skipped():
    with quven.Simulator(*BUS) as sim:
        fd = os.open(sim.serial_path, os.O_RDWR | os.O_NOCTTY)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            result = quven.scan(serial=[sim.serial_path], baud=[115200], addresses=[3])
        finally:
            os.close(fd)
        assert result.busy_ports == [sim.serial_path] and not result.found


def test_a_stop_returns_what_was_found():
    with quven.Simulator(*BUS) as sim:
        stop = threading.Event()
        result = quven.scan(serial=[sim.serial_path], baud=[115200],
                            addresses=[3, *range(100, 160)], probe_timeout=0.04,
                            progress=lambda p: p.found and stop.set(), stop=stop)
        assert result.stopped and [f.address for f in result.found] == [3]


def test_a_loopback_lan_scan_finds_the_supply_and_nothing_else():
    with quven.Simulator("--tcp", "0") as other:
        closed = other.tcp_port  # nothing listens there once this simulator has gone
    with quven.Simulator("--tcp", "0", "--model", "QUV100.000-7.500") as sim:
        result = quven.scan(hosts=["127.0.0.1"], ports=[sim.tcp_port, sim.control_port, closed],
                            probe_timeout=0.2)
        assert [(f.resource, f.model) for f in result.found] == [(sim.tcp_resource,
                                                                  "QUV100.000-7.500")]


@pytest.mark.parametrize("kwargs, message", [
    ({"baud": [14400]}, "baud rate 14400"),
    ({"addresses": [0]}, "address 0"),
    ({"ports": [70000], "hosts": ["127.0.0.1"]}, "port 70000"),
    ({"probe_timeout": 0}, "probe time-out"),
    ({"subnets": ["10.0.0.0/21"]}, "holds 2046 addresses"),
    ({"subnets": ["lab-net"]}, "not an IPv4 subnet"),
])
def test_bad_arguments_are_refused_before_anything_is_sent(kwargs, message):
    with pytest.raises(ValueError, match=message):
        quven.scan(serial=[], **kwargs)


def test_parsing_and_listing(tmp_path):
    assert model_from_idnx("X,QUV150.000-10.000H,SN1,1.0") == "QUV150.000-10.000"
    assert model_from_idnx("HTTP/1.1 400 Bad Request") == ""
    assert expand_subnet("127.0.0.0/30") == ["127.0.0.1", "127.0.0.2"]
    for name in ("ttyUSB0", "ttyS1", "ttyUSBx", "null"):
        (tmp_path / name).write_text("")
    (tmp_path / "serial" / "by-id").mkdir(parents=True)
    link = tmp_path / "serial" / "by-id" / "usb-Bench_Adapter-if00"
    link.symlink_to(tmp_path / "ttyUSB0")
    assert list_serial_ports(str(tmp_path)) == [str(link), str(tmp_path / "ttyS1")]
