import pytest

import quven

# One TCP supply (20 V, 38 A) and a bus with two supplies at addresses 5 and 6.
SIM_ARGS = ("--tcp", "0", "--serial", "--instrument", "5=QUV60.000-12.500", "--instrument",
            "6=QUV20.000-38.000")


@pytest.fixture
def sim():
    """A fresh simulator for each test, so no test sees another's settings."""
    with quven.Simulator(*SIM_ARGS) as s:
        yield s


@pytest.fixture
def supply(sim):
    with quven.Supply(sim.tcp_resource) as s:
        yield s


def bus_options(address, *extra):
    return ",".join([*extra, f"DriverSetup=MCADDR:{address};Baudrate:115200"])
