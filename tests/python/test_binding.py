import logging
import os
import re
import shutil
import socket
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

import quven
from quven import constants
from conftest import bus_options


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---- settings reach the instrument ---------------------------------------------------------------

@pytest.mark.parametrize("prop, value, key, shown", [
    ("voltage", 12.5, "vset", "12.5"),
    ("ovp_limit", 15.0, "ovp", "15"),
    ("ocp_limit", 20.0, "ocp", "20"),
    ("uvl", 1.5, "uvl", "1.5"),
    ("ramp_up_time", 2.5, "rtim", "2.5"),
    ("ramp_down_time", 0.5, "dtim", "0.5"),
    ("power_on_last", True, "pon", "LAST"),
    ("output", True, "output", "1"),
    ("current_limit_behavior", quven.CurrentLimitBehavior.TRIP, "behavior", "trip"),
])
def test_setting_reaches_the_instrument_and_reads_back(sim, supply, prop, value, key, shown):
    supply.voltage = 5.0  # room below for the under-voltage limit
    setattr(supply, prop, value)
    assert sim.state()[key] == shown
    supply.invalidate_cache()  # read from the instrument, not the driver's cache
    assert getattr(supply, prop) == value


def test_current_limit_and_configure(sim, supply):
    supply.configure_current_limit(39.9)  # regulate raises the OCP limit first
    state = sim.state()
    assert (state["iset"], state["ocp"], state["behavior"]) == ("39.9", "41.8", "regulate")
    supply.current_limit = 2.0
    assert sim.state()["iset"] == "2"


def test_measurement_follows_the_load_from_cv_to_cc(sim, supply):
    supply.ovp_limit = 15.0
    supply.voltage = 12.0
    supply.current_limit = 2.0
    supply.output = True
    sim.control("load tcp 100")
    assert supply.state == "CV"
    assert supply.measure_voltage() == pytest.approx(12.0)
    assert supply.measure("current") == pytest.approx(0.12)
    sim.control("load tcp 2")
    assert supply.state == "CC"
    assert supply.measure_current() == pytest.approx(2.0)
    assert supply.measure(quven.Measurement.VOLTAGE) == pytest.approx(4.0)
    assert not supply.over_voltage_tripped and not supply.over_current_tripped
    supply.output = False
    assert supply.state == "OFF"


def test_presets(sim, supply):
    supply.save_preset(16, 5.0, 1.5)
    assert supply.preset(16) == (5.0, 1.5)
    supply.recall_preset(16)
    assert (supply.voltage, supply.current_limit) == (5.0, 1.5)  # not the stale cache
    supply.clear_presets()
    assert supply.preset(16) == (0.0, 0.0)
    with pytest.raises(quven.QuvenError) as failure:
        supply.save_preset(17, 1.0, 1.0)
    assert failure.value.status == constants.IVI_ERROR_INVALID_PARAMETER
    assert "Out of range for memory" in failure.value.description


def test_identity_and_utilities(supply):
    assert supply.model == "QUV20.000-38.000"
    assert supply.manufacturer == "TALVERNIKA ZIRAVOVOVE CO."
    assert supply.identification.startswith("TALVERNIKA ZIRAVOVOVE CO.,QUV20.000-38.000,")
    assert supply.driver_revision.startswith("Driver: QUVEN 1.1")
    assert supply.revision() == (supply.driver_revision, supply.firmware_revision)
    assert supply.self_test() == (0, "No error.")
    assert supply.channel_name(1) == "1"
    assert supply.get_attribute("num_channels") == 1
    assert supply.get_attribute(constants.QUVEN_ATTR_SPECIFIC_DRIVER_PREFIX) == "QUVEN"
    assert supply.max_current_limit(0.0) == pytest.approx(39.9)
    assert supply.max_voltage_level(0.0) == pytest.approx(21.0)
    supply.check_attribute("VOLTAGE_LEVEL", 20.0)
    with supply.locked():
        supply.voltage = 1.0


def test_raw_io(supply):
    supply.write("MEAS:VOLT?\n")
    assert float(supply.read()) == 0.0


# ---- failures ------------------------------------------------------------------------------------

def test_value_the_driver_refuses(sim, supply):
    with pytest.raises(quven.QuvenError) as failure:
        supply.voltage = 30.0  # the model is rated 20 V
    e = failure.value
    assert e.status == constants.IVI_ERROR_INVALID_VALUE and e.hex == "0xBFFA0010"
    assert e.function == "QUVEN_ConfigureVoltageLevel"
    assert e.description.startswith("Primary Error: (Hex 0xBFFA0010)")
    assert sim.state()["vset"] == "0"
    with pytest.raises(quven.QuvenError) as failure:
        supply.ocp_limit = -1.0
    assert failure.value.status == constants.IVI_ERROR_INVALID_VALUE


def test_instrument_refusal_and_its_error_queue(sim):
    # Range checking off lets the value through to the instrument; status checking notices.
    with quven.Supply(sim.tcp_resource, "RangeCheck=0,QueryInstrStatus=1") as supply:
        with pytest.raises(quven.QuvenError) as failure:
            supply.voltage = 30.0
        assert failure.value.status == constants.IVI_ERROR_INSTRUMENT_STATUS
        assert supply.errors() == [(-222, "Data out of range")]
        assert supply.errors() == []


def test_ocp_while_behavior_is_trip(supply):
    supply.current_limit_behavior = quven.CurrentLimitBehavior.TRIP
    with pytest.raises(quven.QuvenError) as failure:
        supply.ocp_limit = 10.0
    assert failure.value.status == constants.QUVEN_ERROR_CONF_OCP_ERROR


@pytest.mark.parametrize("resource, options, status", [
    (lambda sim: f"TCPIP::127.0.0.1::{closed_port()}::SOCKET", "", None),
    (lambda sim: "TCPIP::127.0.0.1", "", None),
    (lambda sim: sim.tcp_resource, "NoSuchOption=1", None),
    (lambda sim: sim.serial_resource, bus_options(9), constants.VI_ERROR_TMO),
])
def test_open_failures_raise_with_the_drivers_description(sim, resource, options, status):
    with pytest.raises(quven.QuvenError) as failure:
        quven.Supply(resource(sim), options)
    e = failure.value
    assert e.status < 0 and e.function == "QUVEN_InitWithOptions"
    assert e.description.startswith("Primary Error: (Hex 0x")
    if status is not None:
        assert e.status == status


def test_instrument_that_stops_answering_times_out(sim, supply):
    sim.control("mute tcp MEAS")
    with pytest.raises(quven.QuvenError) as failure:
        supply.measure_voltage()
    assert failure.value.status == constants.VI_ERROR_TMO
    sim.control("unmute tcp")
    assert supply.measure_voltage() == 0.0  # the session is still usable


def test_closed_session(sim):
    with quven.Supply(sim.tcp_resource) as supply:
        pass
    assert supply.closed
    supply.close()  # twice is fine
    with pytest.raises(ValueError):
        supply.voltage = 1.0


def test_unknown_attribute_names():
    with pytest.raises(ValueError, match="unknown attribute"):
        quven.supply._find_attribute("NO_SUCH")
    with pytest.raises(ValueError, match="give its type"):
        quven.supply._find_attribute(4242)


# ---- two supplies on one bus, and simulation -----------------------------------------------------

def test_two_supplies_on_one_bus(sim):
    with quven.Supply(sim.serial_resource, bus_options(5)) as a, \
            quven.Supply(sim.serial_resource, bus_options(6)) as b:
        assert (a.model, b.model) == ("QUV60.000-12.500", "QUV20.000-38.000")
        a.voltage = 48.0  # above the 20 V model's rating: only the 60 V supply accepts it
        b.voltage = 5.0
        assert (sim.state("5")["vset"], sim.state("6")["vset"]) == ("48", "5")
        with pytest.raises(quven.QuvenError):
            b.voltage = 48.0


def test_simulated_session_needs_no_instrument():
    # No model is identified while simulating, so there is no rating to check against.
    with quven.Supply("TCPIP::127.0.0.1::5025::SOCKET", "Simulate=1,RangeCheck=0") as supply:
        supply.voltage = 7.5
        assert supply.measure_voltage() == 7.5
        assert supply.get_attribute("SIMULATE") is True


# ---- the constants, the library lookup and the package -------------------------------------------

def header_constants():
    text = Path(os.environ["QUVEN_HEADER"]).read_text()
    values = dict(re.findall(r"#define (QUVEN_ATTR_\w+) (\d+)L", text))
    aliases = dict(re.findall(r"#define (QUVEN_ATTR_\w+) (QUVEN_ATTR_\w+)\s*$", text, re.M))
    for alias, target in aliases.items():
        values[alias] = values[target]
    return {name: int(value) for name, value in values.items()}


def test_attribute_table_matches_the_header():
    assert {name: attr_id for name, (attr_id, _) in constants.ATTRIBUTES.items()} == \
        header_constants()
    assert constants.QUVEN_ATTR_VOLTAGE_LEVEL == 1250001


def python_with(env_changes, code, cwd=None):
    env = dict(os.environ)
    for key, value in env_changes.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env, cwd=cwd,
                          capture_output=True, text=True, timeout=60)


def test_library_from_environment_beside_the_package_or_missing(tmp_path):
    package = Path(quven.__file__).parent
    library = os.environ["QUVEN_LIB"]
    show = "import quven; print(quven.load_library()._name)"

    # QUVEN_LIB names the file.
    done = python_with({}, show)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == library

    # A wrong QUVEN_LIB is reported as such; nothing else is tried behind it.
    done = python_with({"QUVEN_LIB": str(tmp_path / "missing.so")},
                       "import quven\n"
                       "try:\n    quven.load_library()\n"
                       "except quven.LibraryNotFound as e:\n    print('missing:', e)\n")
    assert "missing: cannot load the QUVEN driver library" in done.stdout, done.stderr
    assert "missing.so" in done.stdout

    # Without QUVEN_LIB: the copy beside the package.
    copy = tmp_path / "site" / "quven"
    shutil.copytree(package, copy, ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(library, copy / "libQUVEN_64.so")
    done = python_with({"QUVEN_LIB": None, "PYTHONPATH": str(tmp_path / "site")}, show)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == str(copy / "libQUVEN_64.so")


def test_pyproject_installs_the_package(tmp_path):
    # Offline: a virtual environment that sees the system's setuptools, and pip without an index.
    venv = tmp_path / "venv"
    made = subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                          capture_output=True, text=True, timeout=120)
    if made.returncode != 0 or not (venv / "bin" / "pip").exists():
        pytest.skip(f"no venv with pip here: {made.stderr.strip()[:200]}")
    source = tmp_path / "src"
    shutil.copytree(Path(quven.__file__).parent.parent, source,
                    ignore=shutil.ignore_patterns("__pycache__"))
    before = sorted(p.relative_to(source) for p in source.rglob("*"))
    installed = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-index", "--no-deps",
                                "--no-build-isolation", "-q", str(source)],
                               capture_output=True, text=True, timeout=300)
    assert installed.returncode == 0, installed.stderr
    # Nothing is left behind in the source tree: no build directory, no metadata, no caches.
    assert sorted(p.relative_to(source) for p in source.rglob("*")) == before
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    found = subprocess.run([str(venv / "bin" / "python"), "-c",
                            "import quven; print(quven.__file__, quven.__version__)"],
                           capture_output=True, text=True, env=env, cwd=tmp_path, timeout=60)
    assert found.returncode == 0, found.stderr
    path, version = found.stdout.split()
    assert Path(path).is_relative_to(venv) and version == "1.1.0"
    assert (Path(path).parent / "py.typed").exists()  # the type hints are for checkers too


def test_error_message_without_a_session():
    assert "trigger source is not software trigger" in \
        quven.error_message(constants.QUVEN_ERROR_TRIGGER_NOT_SOFTWARE)


# ---- refusals say why ----------------------------------------------------------------------------

@pytest.mark.parametrize("arrange, prop, value, reason", [
    ({"ovp_limit": 15.0}, "voltage", 18.0,
     "18 V is above the OVP limit 15 V: raise the OVP limit first"),
    ({}, "voltage", 21.5, "21.5 V is above the largest voltage this model accepts, 21 V"),
    ({"voltage": 14.0, "uvl": 13.0}, "voltage", 12.0, "12 V is below the under-voltage limit 13 V"),
    ({}, "voltage", -1.0, "-1 V: a setting cannot be negative"),
    ({"current_limit": 0.5, "ocp_limit": 1.0}, "current_limit", 1.5,
     "1.5 A is above the OCP limit 1 A"),
    ({}, "current_limit", 40.0, "40 A is above the largest current limit this model accepts, 39.9 A"),
    ({}, "ovp_limit", 23.0, "23 V is above the largest OVP limit this model accepts, 22 V"),
    ({"voltage": 12.0}, "ovp_limit", 10.0,
     "10 V is below the voltage setpoint 12 V: lower the voltage first"),
    ({}, "ocp_limit", 42.0, "42 A is above the largest OCP limit this model accepts, 41.8 A"),
    ({"current_limit": 2.0}, "ocp_limit", 1.0,
     "1 A is below the current limit 2 A: lower the current limit first"),
    ({}, "uvl", 20.0, "20 V is above the largest under-voltage limit this model accepts, 19 V"),
    ({"voltage": 5.0}, "uvl", 6.0, "6 V is above the voltage setpoint 5 V: raise the voltage first"),
    ({}, "ramp_down_time", 120.0, "120 s is above the longest ramp time, 99.9 s"),
    ({}, "current_limit_behavior", 2, "2 is not a current limit behavior: 0 (regulate) or 1 (trip)"),
])
def test_a_refused_value_says_why_and_sends_nothing(sim, supply, arrange, prop, value, reason):
    for name, setting in arrange.items():
        setattr(supply, name, setting)
    supply.query("*IDN?")  # everything sent so far has been carried out
    before = {k: v for k, v in sim.state().items() if k in SETTINGS_KEYS}
    with pytest.raises(quven.QuvenError) as failure:
        setattr(supply, prop, value)
    e = failure.value
    assert (e.status, e.hex, e.reason) == (constants.IVI_ERROR_INVALID_VALUE, "0xBFFA0010", reason)
    assert reason not in e.description and reason in str(e)
    supply.query("*IDN?")
    assert {k: v for k, v in sim.state().items() if k in SETTINGS_KEYS} == before


SETTINGS_KEYS = {"vset", "iset", "ovp", "ocp", "uvl", "behavior", "output", "rtim", "dtim"}


# ---- arguments are refused before any call ------------------------------------------------------

@pytest.mark.parametrize("call", [
    lambda s: s.save_preset(2**32 + 1, 1.0, 1.0),
    lambda s: s.preset(-2**31 - 1),
    lambda s: s.recall_preset(2**31),
    lambda s: s.set_attribute("CURRENT_LIMIT_BEHAVIOR", 2**32 + 1),
    lambda s: s.set_attribute("IO_SESSION", -1),
    lambda s: s.configure_current_limit(1.0, 2**32 + 1),
    lambda s: s.read(2**40),
    lambda s: s.read(0),
    lambda s: s.write("*CLS\0\n"),
    lambda s: s.write(b"*CLS\0\n"),
    lambda s: s.set_attribute("DRIVER_SETUP", "MCADDR:5\0"),
])
def test_out_of_range_integers_and_nul_characters_are_refused(sim, supply, call):
    supply.save_preset(1, 2.0, 1.0)
    supply.query("*IDN?")
    before = sim.state()
    with pytest.raises(ValueError):
        call(supply)
    supply.query("*IDN?")
    after = sim.state()
    assert {k: after[k] for k in SETTINGS_KEYS} == {k: before[k] for k in SETTINGS_KEYS}
    assert supply.preset(1) == (2.0, 1.0)


def test_bytes_are_sent_as_bytes(sim, supply):
    supply.write(b"SOUR:VOLT 2.5\n")
    supply.write(bytearray(b"SOUR:CURR 1.5\n"))
    assert supply.query("SOUR:VOLT?") == "2.500000E+00"
    assert (sim.state()["vset"], sim.state()["iset"]) == ("2.5", "1.5")


def test_measure_names_the_words_it_knows(supply):
    with pytest.raises(ValueError, match="'power'.*'current', 'voltage'"):
        supply.measure("power")


# ---- framed commands, the time-out, the log ------------------------------------------------------

@pytest.mark.parametrize("link", ["tcp", "bus"])
def test_command_and_query_are_framed_for_the_link(sim, link):
    if link == "tcp":
        resource, options, prefix, target = sim.tcp_resource, "", "", "tcp"
    else:
        resource, options, prefix, target = sim.serial_resource, bus_options(5), "A005", "5"
    with quven.Supply(resource, options) as supply:
        assert supply.frame_prefix == prefix
        supply.command("SOUR:VOLT 3")
        assert supply.query("SOUR:VOLT?") == "3.000000E+00"
        assert supply.query("*IDN?").startswith("TALVERNIKA ZIRAVOVOVE CO.,QUV")
        assert sim.state(target)["vset"] == "3"


@pytest.mark.parametrize("timeout", [0.0, -1.0, 601.0, float("nan"), float("inf")])
def test_timeout_out_of_range(sim, timeout):
    with pytest.raises(ValueError, match="timeout"):
        quven.Supply(sim.tcp_resource, timeout=timeout)


def test_every_call_is_logged_at_debug(sim, caplog):
    with caplog.at_level(logging.DEBUG, logger="quven"):
        with quven.Supply(sim.tcp_resource) as supply:
            supply.voltage = 2.0
            with pytest.raises(quven.QuvenError):
                supply.voltage = -1.0
    lines = [r.getMessage() for r in caplog.records if r.name == "quven"]
    assert any(line.startswith("QUVEN_InitWithOptions(") and line.endswith("-> 0")
               for line in lines), lines
    assert any("QUVEN_ConfigureVoltageLevel(" in line and ", 2.0) -> 0" in line
               for line in lines), lines
    assert any("QUVEN_ConfigureVoltageLevel(" in line and
               f"-> {constants.IVI_ERROR_INVALID_VALUE}" in line for line in lines), lines
    assert any(line.startswith("QUVEN_close(") for line in lines), lines


def test_debug_turned_on_later_logs_the_hot_paths(sim, caplog):
    # The hot paths remember that DEBUG was off; turning it on must be seen at the next call.
    with quven.Supply(sim.tcp_resource) as supply:
        supply.voltage = 2.0
        assert supply.voltage == 2.0 and supply.query("SOUR:VOLT?")
        with caplog.at_level(logging.DEBUG, logger="quven"):
            supply.voltage = 3.0
            supply.get_attribute("VOLTAGE_LEVEL")
            supply.query("SOUR:VOLT?")
        supply.voltage = 4.0  # off again: not logged
    lines = [r.getMessage() for r in caplog.records if r.name == "quven"]
    for function in ("QUVEN_ConfigureVoltageLevel", "QUVEN_GetAttributeViReal64",
                     "QUVEN_WriteInstrData", "QUVEN_ReadInstrData"):
        assert any(line.startswith(function + "(") for line in lines), (function, lines)
    assert not any(", 4.0) ->" in line for line in lines), lines


@pytest.mark.parametrize("link", ["tcp", "bus"])
def test_timeout_ends_a_muted_exchange_early(sim, link):
    resource, options, target = ((sim.tcp_resource, "", "tcp") if link == "tcp" else
                                 (sim.serial_resource, bus_options(6), "6"))
    with quven.Supply(resource, options, timeout=0.3) as supply:
        sim.control(f"mute {target} MEAS")
        start = time.monotonic()
        with pytest.raises(quven.QuvenError) as failure:
            supply.measure_voltage()
        assert failure.value.status == constants.VI_ERROR_TMO
        assert time.monotonic() - start < 2.5  # the default would be five seconds


@pytest.mark.parametrize("resource, reason", [
    (lambda: f"TCPIP::127.0.0.1::{closed_port()}::SOCKET",
     "nothing accepts connections at 127.0.0.1 port"),
    (lambda: "GPIB0::5::INSTR", "GPIB0::5::INSTR is a form not supported here; use "
     "TCPIP::host::port::SOCKET, ASRL<n>::INSTR or ASRL<device path>::INSTR"),
    (lambda: "ASRL/dev/quven-no-such-port::INSTR",
     "there is no serial device /dev/quven-no-such-port"),
    (lambda: "bench-psu", "'bench-psu' is neither a resource name nor a logical name in "),
])
def test_a_failed_opening_says_what_was_wrong(tmp_path, monkeypatch, resource, reason):
    store = tmp_path / "ivi.conf"
    store.write_text("")
    monkeypatch.setenv("QUVEN_IVI_CONFIG", str(store))
    with pytest.raises(quven.QuvenError) as failure:
        quven.Supply(resource())
    assert failure.value.reason.startswith(reason), failure.value.reason
    assert failure.value.description.startswith("Primary Error: (Hex 0xBFFF001")
    if "logical name" in reason:
        assert failure.value.reason.endswith(str(store))


def test_a_host_that_does_not_resolve_is_told_from_one_where_nothing_listens(monkeypatch):
    from quven import _open_failure

    def no_such_host(*args, **kwargs):
        raise socket.gaierror(socket.EAI_NONAME, "Name or service not known")

    monkeypatch.setattr(_open_failure.socket, "getaddrinfo", no_such_host)
    assert _open_failure.explain_open_failure("TCPIP::psu.example::8003::SOCKET",
                                              constants.VI_ERROR_RSRC_NFOUND) == \
        "host 'psu.example' does not resolve: Name or service not known"


@pytest.mark.parametrize("resource, options", [(None, ""), (b"TCPIP::127.0.0.1::1::SOCKET", ""),
                                               ("TCPIP::127.0.0.1::1::SOCKET", None)])
def test_a_resource_or_options_that_is_not_a_str_is_named(resource, options):
    with pytest.raises(TypeError, match="resource and options must be str"):
        quven.Supply(resource, options, timeout=1.0)


def test_an_opening_nothing_answers_names_what_to_check(sim):
    with pytest.raises(quven.QuvenError) as failure:
        quven.Supply(sim.serial_resource, bus_options(9), timeout=0.3)
    assert failure.value.status == constants.VI_ERROR_TMO
    assert failure.value.reason.startswith("no supply answered at address 9 at 115200 baud")
    with socket.socket() as silent:  # accepts (in its backlog) and never answers
        silent.bind(("127.0.0.1", 0))
        silent.listen()
        with pytest.raises(quven.QuvenError) as failure:
            quven.Supply(f"TCPIP::127.0.0.1::{silent.getsockname()[1]}::SOCKET", timeout=0.3)
    assert failure.value.reason == \
        "the port accepts connections but nothing answers: is it the supply's raw-socket port?"
