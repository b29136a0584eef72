import os
import socket
import subprocess

import pytest


def run(example, *args):
    return subprocess.run([os.environ[example], *args], capture_output=True, text=True,
                          timeout=120)


def test_basic_session(sim):
    done = run("QUVEN_EXAMPLE_BASIC", sim.tcp_resource)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "model: QUV20.000-38.000",
        "measured: 5.000 V, 0.000 A, not in constant current",
    ]
    state = sim.state()
    assert (state["vset"], state["iset"], state["ovp"], state["output"]) == ("5", "1", "6", "0")


def test_basic_session_in_constant_current_over_serial(sim):
    sim.control("load 6 2")  # 5 V into 2 ohms wants 2.5 A; the limit is 1 A
    done = run("QUVEN_EXAMPLE_BASIC", sim.serial_resource, "DriverSetup=MCADDR:6")
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[1] == "measured: 2.000 V, 1.000 A, constant current"


def test_basic_session_reports_failures():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    done = run("QUVEN_EXAMPLE_BASIC", f"TCPIP::127.0.0.1::{port}::SOCKET")
    assert done.returncode == 1
    assert "QUVEN_InitWithOptions" in done.stderr and "Primary Error: (Hex 0x" in done.stderr
    assert run("QUVEN_EXAMPLE_BASIC").returncode == 2


def test_basic_session_stops_at_the_first_failure(sim):
    sim.control("mute tcp MEAS")  # the supply stops answering measurements
    done = run("QUVEN_EXAMPLE_BASIC", sim.tcp_resource)
    assert done.returncode == 1
    assert "QUVEN_Measure" in done.stderr and "0xBFFF0015" in done.stderr


def test_two_supplies_on_one_bus(sim):
    done = run("QUVEN_EXAMPLE_BUS", sim.serial_resource, "5", "6")
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "address 5: QUV60.000-12.500",
        "address 6: QUV20.000-38.000",
        "address 5: 3.300 V",
        "address 6: 5.000 V",
    ]
    assert (sim.state("5")["vset"], sim.state("6")["vset"]) == ("3.3", "5")
    assert (sim.state("5")["output"], sim.state("6")["output"]) == ("0", "0")


@pytest.mark.parametrize("args", [("5", "7"), ("5", "6", "300")])
def test_bus_failures(sim, args):
    done = run("QUVEN_EXAMPLE_BUS", sim.serial_resource, *args)
    assert done.returncode == 1
    assert "open failed" in done.stderr and "Primary Error" in done.stderr


@pytest.mark.parametrize("link", ["tcp", "serial"])
def test_basic_session_in_cpp(sim, link):
    if link == "tcp":
        done = run("QUVEN_EXAMPLE_BASIC_CPP", sim.tcp_resource)
        target, model = "tcp", "QUV20.000-38.000"
    else:
        done = run("QUVEN_EXAMPLE_BASIC_CPP", sim.serial_resource, "DriverSetup=MCADDR:5")
        target, model = "5", "QUV60.000-12.500"
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        f"model: {model}",
        "measured: 5.000 V, 0.000 A, CV",
        "refused: 7 V is above the OVP limit 6 V: raise the OVP limit first",
    ]
    state = sim.state(target)
    assert (state["vset"], state["iset"], state["ovp"], state["output"]) == ("5", "1", "6", "0")


def test_basic_session_in_cpp_reports_failures(sim):
    sim.control("mute tcp MEAS")
    done = run("QUVEN_EXAMPLE_BASIC_CPP", sim.tcp_resource)
    assert done.returncode == 1
    assert "QUVEN_Measure failed (status 0xBFFF0015)" in done.stderr, done.stderr
    assert run("QUVEN_EXAMPLE_BASIC_CPP").returncode == 2
