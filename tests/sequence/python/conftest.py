import pytest

import quven

# A TCP supply (20 V, 38 A) and a bus with a 60 V, 12.5 A supply at 5 and a 20 V one at 6.
SIM_ARGS = ("--tcp", "0", "--serial", "--instrument", "5=QUV60.000-12.500", "--instrument",
            "6=QUV20.000-38.000")
TARGETS = {"io": "tcp", "core": "5", "aux": "6"}


@pytest.fixture
def sim():
    with quven.Simulator(*SIM_ARGS) as s:
        yield s


def three_supplies(sim, **limits):
    """A Sequence with io (TCP), core (bus 5) and aux (bus 6); limits by supply name."""
    bus = sim.serial_resource
    seq = quven.Sequence(log_every=0.2)
    seq.supply("io", sim.tcp_resource, limits=limits.get("io"))
    seq.supply("core", bus, "DriverSetup=MCADDR:5;Baudrate:115200", limits=limits.get("core"))
    seq.supply("aux", bus, "DriverSetup=MCADDR:6;Baudrate:115200", limits=limits.get("aux"))
    return seq
