import os
import subprocess

import pytest

import quven

SIM_ARGS = ("--tcp", "0", "--serial", "--instrument", "5=QUV60.000-12.500", "--instrument",
            "6=QUV20.000-38.000")

# Opens a session without an instrument: for tests of the command line itself.
SIMULATED = ("-r", "TCPIP::127.0.0.1::5025::SOCKET", "-o", "Simulate=1,RangeCheck=0")


@pytest.fixture
def sim():
    with quven.Simulator(*SIM_ARGS) as s:
        yield s


class Result:
    def __init__(self, done):
        self.code = done.returncode
        self.out = done.stdout
        self.err = done.stderr

    def __repr__(self):
        return f"<exit {self.code}\nstdout: {self.out}\nstderr: {self.err}>"


def quven_cli(*args, resource=None, env=None, timeout=60):
    """Runs the tool; QUVEN_RESOURCE is the given resource, or unset."""
    environment = {k: v for k, v in os.environ.items() if k != "QUVEN_RESOURCE"}
    if resource:
        environment["QUVEN_RESOURCE"] = resource
    environment.update(env or {})
    done = subprocess.run([os.environ["QUVEN_CLI"], *args], capture_output=True, text=True,
                          env=environment, timeout=timeout)
    return Result(done)
