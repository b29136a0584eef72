import pytest

import quven


@pytest.fixture
def sim():
    with quven.Simulator("--tcp", "0", "--serial", "--instrument", "5=QUV60.000-12.500",
                         "--instrument", "6=QUV20.000-38.000") as s:
        yield s
