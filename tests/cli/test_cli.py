import json
import os
import pty
import re
import select
import signal
import socket
import subprocess
import termios
import time
from pathlib import Path

import pytest

from conftest import SIMULATED, quven_cli


def assert_one_line_failure(result, code, *fragments):
    assert result.code == code, result
    first = result.err.splitlines()[0]
    assert first.startswith("quven: "), result
    for fragment in fragments:
        assert fragment in first, result
    assert "Traceback" not in result.err and "terminate called" not in result.err
    if code == 1:
        assert len(result.err.splitlines()) == 1, result


def as_json(result):
    assert result.code == 0, result
    return json.loads(result.out)


# ---- the command line ----------------------------------------------------------------------------

@pytest.mark.parametrize("args, fragment", [
    ((), "subcommand is required"),
    (("bogus",), "unknown command or option 'bogus'"),
    (("--frob", "info"), "--frob"),
    (("set", "bogus", "1"), "'bogus'"),
    (("set", "voltage"), "VALUE is required"),
    (("set", "voltage", "abc"), "'abc' is not a number"),
    (("set", "voltage", "12V"), "'12V' is not a number"),
    (("set", "voltage", "nan"), "'nan' is not a number"),
    (("set", "current", "1", "--behavior", "sometimes"), "sometimes"),
    (("output", "maybe"), "maybe"),
    (("measure", "power"), "power"),
    (("preset", "save", "x", "1", "2"), "N"),
    (("preset", "show"), "N is required"),
    (("power-on", "never"), "never"),
    (("attr", "get", "NO_SUCH"), "unknown attribute 'NO_SUCH'"),
    (("watch", "--interval", "0"), "not a positive number"),
    (("watch", "--interval", "-5"), "not a positive number"),
    (("watch", "--count", "-1"), "count"),
    (("info", "extra"), "extra"),
    (("-r",), "-r"),
])
def test_usage_errors_exit_2_with_a_short_usage(args, fragment):
    result = quven_cli(*args, resource="TCPIP::127.0.0.1::5025::SOCKET")
    assert_one_line_failure(result, 2, fragment)
    assert "usage: quven" in result.err and result.out == ""


def test_a_session_command_needs_a_resource():
    assert_one_line_failure(quven_cli("info"), 2, "no instrument", "QUVEN_RESOURCE")


@pytest.mark.parametrize("value", ["abc", "1.5x", ""])
def test_attr_set_value_must_fit_the_type(value):
    result = quven_cli(*SIMULATED, "attr", "set", "QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR", value)
    assert_one_line_failure(result, 2, "is not an integer", "ViInt32")


COMMANDS = ["info", "status", "set", "set voltage", "set current", "set ovp", "set ocp",
            "set uvl", "set ramp-up", "set ramp-down", "output", "measure", "preset",
            "preset save", "preset show", "preset recall", "preset clear", "power-on", "errors",
            "selftest", "reset", "attr", "attr get", "attr set", "attr list", "watch",
            "protection", "protection reset", "list", "scpi"]


@pytest.mark.parametrize("command", COMMANDS)
def test_help_on_every_command(command):
    result = quven_cli(*command.split(), "--help")
    assert result.code == 0, result
    assert f"Usage: quven {command}" in result.out


def test_version():
    result = quven_cli("--version")
    assert result.code == 0 and result.out.strip() == "quven 1.1"


def test_attr_list_covers_the_header():
    header = Path(os.environ["QUVEN_HEADER"]).read_text()
    names = set(re.findall(r"#define (QUVEN_ATTR_\w+)", header))
    listed = as_json(quven_cli("--json", "attr", "list"))["attributes"]
    assert {a["name"] for a in listed} == names
    ids = dict(re.findall(r"#define (QUVEN_ATTR_\w+) (\d+)L", header))
    for a in listed:
        if a["name"] in ids:
            assert a["id"] == int(ids[a["name"]])
    assert {a["type"] for a in listed} <= {"ViInt32", "ViReal64", "ViString", "ViBoolean",
                                            "ViSession"}


# ---- commands against the simulator --------------------------------------------------------------

@pytest.mark.parametrize("link, options, model", [
    ("tcp", None, "QUV20.000-38.000"),
    ("serial", "DriverSetup=MCADDR:5", "QUV60.000-12.500"),
    ("serial", "DriverSetup=MCADDR:6;Baudrate:115200", "QUV20.000-38.000"),
])
def test_info_on_each_link(sim, link, options, model):
    resource = sim.tcp_resource if link == "tcp" else sim.serial_resource
    args = ["-o", options] if options else []
    info = as_json(quven_cli("--json", *args, "info", resource=resource))
    assert info["model"] == model
    assert info["manufacturer"] == "TALVERNIKA ZIRAVOVOVE CO."
    assert info["identification"].startswith("TALVERNIKA ZIRAVOVOVE CO.," + model)
    assert info["firmware"] == "1.0"
    assert info["driver_revision"].startswith("Driver: QUVEN 1.1")


def test_configure_switch_on_and_follow_the_load(sim):
    r = sim.tcp_resource
    for args in (("set", "ovp", "15"), ("set", "voltage", "12"), ("set", "current", "2"),
                 ("output", "on")):
        assert quven_cli(*args, resource=r).code == 0
    sim.control("load tcp 100")
    status = as_json(quven_cli("status", "--json", resource=r))  # --json after the command
    assert (status["output"], status["mode"]) == (True, "CV")
    assert (status["voltage"], status["current"]) == (12, 0.12)
    assert (status["voltage_setpoint"], status["current_limit"], status["ovp_limit"]) == (12, 2, 15)
    sim.control("load tcp 2")
    status = as_json(quven_cli("--json", "status", resource=r))
    assert (status["mode"], status["voltage"], status["current"]) == ("CC", 4, 2)
    assert (status["ov_trip"], status["oc_trip"]) == (False, False)
    text = quven_cli("measure", "voltage", resource=r)
    assert (text.code, text.out) == (0, "voltage: 4 V\n")
    assert as_json(quven_cli("--json", "measure", "current", resource=r)) == {"current": 2}
    assert quven_cli("output", "off", resource=r).code == 0
    assert as_json(quven_cli("--json", "status", resource=r))["mode"] == "OFF"


@pytest.mark.parametrize("args, key, value", [
    (("set", "uvl", "1.5"), "uvl", "1.5"),
    (("set", "ocp", "10"), "ocp", "10"),
    (("set", "ramp-up", "2.5"), "rtim", "2.5"),
    (("set", "ramp-down", "0.5"), "dtim", "0.5"),
    (("set", "current", "3", "--behavior", "trip"), "behavior", "trip"),
    (("power-on", "last"), "pon", "LAST"),
    (("attr", "set", "voltage_level", "3.25"), "vset", "3.25"),
    (("attr", "set", "QUVEN_ATTR_OUTPUT_ENABLED", "on"), "output", "1"),
])
def test_settings_reach_the_instrument(sim, args, key, value):
    r = sim.tcp_resource
    assert quven_cli("set", "voltage", "5", resource=r).code == 0
    result = quven_cli(*args, resource=r)
    assert result.code == 0, result
    assert sim.state()[key] == value


def test_presets(sim):
    r = sim.tcp_resource
    assert quven_cli("preset", "save", "3", "5", "1.5", resource=r).code == 0
    assert as_json(quven_cli("--json", "preset", "show", "3", resource=r)) == \
        {"preset": 3, "voltage": 5, "current": 1.5}
    assert quven_cli("preset", "recall", "3", resource=r).code == 0
    assert (sim.state()["vset"], sim.state()["iset"]) == ("5", "1.5")
    assert quven_cli("preset", "clear", resource=r).code == 0
    assert sim.state()["presets"] == "0"
    assert_one_line_failure(quven_cli("preset", "show", "17", resource=r), 1,
                            "preset show:", "Out of range for memory")


def test_utilities(sim):
    r = sim.tcp_resource
    assert quven_cli("set", "voltage", "5", resource=r).code == 0
    selftest = as_json(quven_cli("--json", "selftest", resource=r))
    assert selftest == {"passed": True, "result": 0, "message": "No error."}
    assert as_json(quven_cli("--json", "reset", resource=r)) == {"reset": True}
    assert sim.state()["vset"] == "0"
    errors = quven_cli("errors", resource=r)
    assert (errors.code, errors.out) == (0, "no errors\n")
    assert as_json(quven_cli("--json", "errors", resource=r)) == {"errors": []}
    got = as_json(quven_cli("--json", "attr", "get", "SPECIFIC_DRIVER_PREFIX", resource=r))
    assert got == {"QUVEN_ATTR_SPECIFIC_DRIVER_PREFIX": "QUVEN"}
    got = as_json(quven_cli("--json", "attr", "get", "ovp_enabled", resource=r))
    assert got == {"QUVEN_ATTR_OVP_ENABLED": True}


# ---- failures ------------------------------------------------------------------------------------

def test_value_the_driver_refuses(sim):
    result = quven_cli("set", "voltage", "30", resource=sim.tcp_resource)  # rated 20 V
    assert_one_line_failure(result, 1, "set voltage:", "Primary Error: (Hex 0xBFFA0010)")
    assert sim.state()["vset"] == "0"


def test_value_the_instrument_refuses_shows_its_error_queue(sim):
    # Past the driver's range check, the instrument itself refuses: the tool checks its status
    # and reads its error queue in the same session.
    result = quven_cli("-o", "RangeCheck=0", "set", "voltage", "30", resource=sim.tcp_resource)
    assert_one_line_failure(result, 1, "(Hex 0xBFFA0001)",
                            "instrument error queue: -222 Data out of range")
    # QueryInstrStatus=0 from the caller wins: the refusal then goes unnoticed.
    result = quven_cli("-o", "RangeCheck=0,QueryInstrStatus=0", "set", "voltage", "30",
                       resource=sim.tcp_resource)
    assert result.code == 0, result


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.mark.parametrize("resource, options, fragment", [
    (f"TCPIP::127.0.0.1::{closed_port()}::SOCKET", None, "cannot open TCPIP::127.0.0.1::"),
    ("GPIB0::7::INSTR", None, "cannot open GPIB0::7::INSTR"),
    ("no-such-logical-name", None, "cannot open no-such-logical-name"),
    ("TCPIP::127.0.0.1::5025::SOCKET", "Frobnicate=1", "Frobnicate"),
])
def test_resources_that_cannot_be_opened(resource, options, fragment, tmp_path):
    args = ["-o", options] if options else []
    store = tmp_path / "none.ini"  # an empty configuration store: no logical names
    store.write_text("")
    result = quven_cli(*args, "info", resource=resource, env={"QUVEN_IVI_CONFIG": str(store)})
    assert_one_line_failure(result, 1, "info:", fragment, "Primary Error")


def test_messages_about_names_and_the_store_say_where_to_look(sim, tmp_path):
    store = tmp_path / "ivi.conf"
    store.write_text("")
    result = quven_cli("info", resource="bench psu", env={"QUVEN_IVI_CONFIG": str(store)})
    assert_one_line_failure(result, 1, "cannot open bench psu",
                            f"'bench psu' is neither a resource name nor a logical name in {store}")
    missing = tmp_path / "missing.conf"
    result = quven_cli("info", resource=sim.tcp_resource, env={"QUVEN_IVI_CONFIG": str(missing)})
    assert_one_line_failure(result, 1, "(Hex 0xBFFA0002)", str(missing),
                            "(named by QUVEN_IVI_CONFIG)")
    store.write_text(f"[bench]\nresource = {sim.tcp_resource}\n"
                     "attr.QUVEN_ATTR_VOLTAGE_LEVEL = 999\n")
    result = quven_cli("info", resource="bench", env={"QUVEN_IVI_CONFIG": str(store)})
    assert_one_line_failure(result, 1, "(Hex 0xBFFA0010)",
                            f"{store}:3: initial setting QUVEN_ATTR_VOLTAGE_LEVEL = 999 refused")


def test_instrument_that_stops_answering(sim):
    sim.control("mute tcp MEAS")
    # Ends with the driver's time-out (5 s per exchange); the subprocess limit guards a hang.
    result = quven_cli("measure", "voltage", resource=sim.tcp_resource, timeout=30)
    assert_one_line_failure(result, 1, "measure:", "0xBFFF0015")  # VISA time-out


def test_absent_address_on_the_bus_times_out(sim):
    result = quven_cli("-o", "DriverSetup=MCADDR:9", "info", resource=sim.serial_resource)
    assert_one_line_failure(result, 1, "cannot open", "0xBFFF0015",
                            "no supply answered at address 9 at 115200 baud: check the supply's "
                            "RS-485 address and rate")


# ---- trace, logical names, watch -----------------------------------------------------------------

def test_trace_shows_the_wire(sim, tmp_path):
    result = quven_cli("--trace", "measure", "voltage", resource=sim.tcp_resource)
    assert result.code == 0 and result.out == "voltage: 0 V\n"
    assert '> "MEAS:VOLT?\\n"' in result.err and '< "0.000000E+00\\n"' in result.err
    trace = tmp_path / "trace.log"
    result = quven_cli("-o", "DriverSetup=MCADDR:5", "--trace-file", str(trace), "output", "on",
                       resource=sim.serial_resource)
    assert result.code == 0 and result.err == ""
    assert '> "A005OUTPUT 1\\n"' in trace.read_text()


def test_logical_name_from_the_configuration_store(sim, tmp_path):
    store = tmp_path / "ivi.ini"
    store.write_text(f"[bench]\nresource = {sim.serial_resource}\n"
                     "options = DriverSetup=MCADDR:6\n")
    info = as_json(quven_cli("--json", "info", resource="bench",
                             env={"QUVEN_IVI_CONFIG": str(store)}))
    assert info["model"] == "QUV20.000-38.000"


def test_watch_logs_to_csv(sim, tmp_path):
    r = sim.tcp_resource
    quven_cli("set", "voltage", "5", resource=r)
    quven_cli("output", "on", resource=r)
    log = tmp_path / "log.csv"
    result = quven_cli("watch", "--count", "3", "--interval", "0.05", "--csv", str(log), resource=r)
    assert result.code == 0, result
    lines = result.out.splitlines()
    assert len(lines) == 4 and lines[-1] == f"3 samples written to {log}"
    assert re.fullmatch(r"\s*5 V\s+0 A\s+0 W\s+CV\s+3 samples -> .*log\.csv", lines[2])
    rows = log.read_text().splitlines()
    assert rows[0] == "time,elapsed_s,voltage_V,current_A,power_W,mode,ov_trip,oc_trip"
    assert len(rows) == 4 and all(row.endswith(",5,0,0,CV,0,0") for row in rows[1:])
    # A second run appends, without a second header; a load makes power.
    assert quven_cli("set", "current", "1", resource=r).code == 0
    sim.control("load tcp 10")
    assert quven_cli("watch", "--count", "2", "--interval", "0.05", "--csv", str(log),
                     resource=r).code == 0
    rows = log.read_text().splitlines()
    assert len(rows) == 6 and rows[0].startswith("time,")
    assert all(row.endswith(",5,0.5,2.5,CV,0,0") for row in rows[4:]), rows
    samples = [json.loads(line) for line in
               quven_cli("--json", "watch", "--count", "2", "--interval", "0.05", resource=r)
               .out.splitlines()]
    assert [(s["sample"], s["voltage"], s["power"], s["mode"], s["ov_trip"], s["oc_trip"])
            for s in samples] == [(1, 5, 2.5, "CV", False, False), (2, 5, 2.5, "CV", False, False)]


def test_watch_log_into_an_empty_file_gets_the_header(sim, tmp_path):
    log = tmp_path / "empty.csv"
    log.write_text("")
    assert quven_cli("watch", "--count", "1", "--csv", str(log), resource=sim.tcp_resource).code == 0
    assert log.read_text().splitlines()[0].startswith("time,elapsed_s,")


@pytest.mark.parametrize("args, fragments", [
    (("watch", "--interval", "1e10"), ("--interval", "more than a day")),
    (("watch", "--interval", "86401"), ("more than a day",)),
    (("watch", "--csv", "/nonexistent/x.csv"), ("--csv /nonexistent/x.csv", "cannot write")),
    (("--trace-file", "/nonexistent/t.log", "info"), ("--trace-file /nonexistent/t.log",)),
    (("--timeout", "0", "info"), ("--timeout", "not a positive number")),
    (("--timeout", "601", "info"), ("more than 600 seconds",)),
    (("scpi",), ("give COMMAND or -i",)),
    (("scpi", "-i", "*IDN?"), ("give COMMAND or -i",)),
    (("attr", "get", "4242"), ("unknown attribute '4242'",)),
])
def test_bad_arguments_fail_before_anything_is_sent(sim, args, fragments):
    result = quven_cli(*args, resource=sim.tcp_resource, timeout=10)
    assert_one_line_failure(result, 2, *fragments)
    assert result.out == ""
    assert sim.state()["remote"] == "0"  # no session was opened


@pytest.mark.parametrize("link", ["tcp", "serial"])
def test_timeout_ends_a_muted_exchange_early(sim, link):
    resource, options, target = ((sim.tcp_resource, [], "tcp") if link == "tcp" else
                                 (sim.serial_resource, ["-o", "DriverSetup=MCADDR:5"], "5"))
    sim.control(f"mute {target} MEAS")
    start = time.monotonic()
    result = quven_cli(*options, "--timeout", "0.3", "measure", "voltage", resource=resource)
    assert time.monotonic() - start < 4  # one exchange at the default would take five seconds
    assert_one_line_failure(result, 1, "measure:", "0xBFFF0015")


# ---- refusals, failures as JSON, protection reset ------------------------------------------------

@pytest.mark.parametrize("arrange, args, reason", [
    ([], ("set", "voltage", "30"), "30 V is above the largest voltage this model accepts, 21 V"),
    ([("set", "ovp", "10")], ("set", "voltage", "12"),
     "12 V is above the OVP limit 10 V: raise the OVP limit first"),
    ([("set", "voltage", "5")], ("set", "uvl", "6"),
     "6 V is above the voltage setpoint 5 V: raise the voltage first"),
    ([("set", "ocp", "1")], ("set", "current", "1.5"), "1.5 A is above the OCP limit 1 A"),
    ([], ("attr", "set", "1250001", "-1"), "-1 V: a setting cannot be negative"),
    ([], ("attr", "set", "CURRENT_LIMIT_BEHAVIOR", "2"),
     "2 is not a current limit behavior: 0 (regulate) or 1 (trip)"),
])
def test_a_refusal_says_why(sim, arrange, args, reason):
    r = sim.tcp_resource
    for step in arrange:
        assert quven_cli(*step, resource=r).code == 0
    before = sim.state()
    result = quven_cli(*args, resource=r)
    assert_one_line_failure(result, 1, reason, "Primary Error: (Hex 0xBFFA0010)")
    after = sim.state()
    assert [after[k] for k in ("vset", "iset", "ovp", "ocp", "uvl", "behavior")] == \
        [before[k] for k in ("vset", "iset", "ovp", "ocp", "uvl", "behavior")]


def test_json_failures_carry_one_object(sim):
    result = quven_cli("--json", "set", "voltage", "30", resource=sim.tcp_resource)
    assert result.code == 1 and result.err.startswith("quven: set voltage: ")
    error = json.loads(result.out)["error"]
    assert (error["status"], error["hex"], error["function"]) == \
        (-1074135024, "0xBFFA0010", "QUVEN_ConfigureVoltageLevel")
    assert error["description"].startswith("Primary Error: (Hex 0xBFFA0010)")
    assert error["reason"] == "30 V is above the largest voltage this model accepts, 21 V"
    result = quven_cli("--json", "info", resource=f"TCPIP::127.0.0.1::{closed_port()}::SOCKET")
    assert result.code == 1
    error = json.loads(result.out)["error"]
    assert error["function"] == "QUVEN_InitWithOptions" and error["status"] < 0


def test_protection_reset_clears_the_limits_without_a_reset(sim):
    r = sim.tcp_resource
    for step in (("set", "voltage", "5"), ("output", "on"),
                 ("-o", "RangeCheck=0", "set", "ovp", "4")):  # below the output: it trips
        assert quven_cli(*step, resource=r).code == 0
    assert sim.state()["trips"] == "ov"
    done = as_json(quven_cli("--json", "protection", "reset", resource=r))
    assert (done["protection_reset"], done["ovp_limit"], done["uvl"], done["ov_trip"]) == \
        (True, 22, 0, True)
    assert "switched on again" in done["hint"]
    state = sim.state()
    assert (state["ovp"], state["uvl"], state["vset"]) == ("22", "0", "5")  # no *RST
    assert quven_cli("output", "on", resource=r).code == 0
    assert sim.state()["trips"] == "none"


# ---- raw SCPI ------------------------------------------------------------------------------------

@pytest.mark.parametrize("link, options, target", [
    ("tcp", [], "tcp"),
    ("serial", ["-o", "DriverSetup=MCADDR:6"], "6"),
])
def test_scpi_sends_one_framed_command(sim, link, options, target):
    resource = sim.tcp_resource if link == "tcp" else sim.serial_resource
    result = quven_cli(*options, "scpi", "*IDN?", resource=resource)
    assert result.code == 0 and result.out.startswith("TALVERNIKA ZIRAVOVOVE CO.,QUV"), result
    assert quven_cli(*options, "scpi", "SOUR:VOLT 3", resource=resource).out == ""
    assert sim.state(target)["vset"] == "3"
    assert as_json(quven_cli(*options, "--json", "scpi", "SOUR:VOLT?", resource=resource)) == \
        {"command": "SOUR:VOLT?", "answer": "3.000000E+00"}
    trace = quven_cli(*options, "--trace", "scpi", "SOUR:VOLT 2", resource=resource)
    prefix = "A006" if link == "serial" else ""
    assert f'> "{prefix}SOUR:VOLT 2\\n"' in trace.err


def test_scpi_reads_plain_lines_from_a_pipe(sim):
    lines = "SOUR:VOLT 4\n\n*IDN?\nSOUR:VOLT?\n"
    done = subprocess.run([os.environ["QUVEN_CLI"], "-r", sim.tcp_resource, "scpi", "-i"],
                          input=lines, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    out = done.stdout.splitlines()
    assert len(out) == 2 and out[0].startswith("TALVERNIKA") and out[1] == "4.000000E+00"
    # A line that fails is reported; the next one still runs, and the exit status says so.
    sim.control("mute tcp MEAS")
    done = subprocess.run([os.environ["QUVEN_CLI"], "-r", sim.tcp_resource, "--timeout", "0.2",
                           "scpi", "-i"], input="MEAS:VOLT?\nSOUR:VOLT?\n", capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 1
    assert done.stdout == "4.000000E+00\n" and "quven: scpi: MEAS:VOLT?:" in done.stderr


def test_scpi_prompt_on_a_terminal_keeps_history(sim):
    controller, terminal = pty.openpty()
    process = subprocess.Popen([os.environ["QUVEN_CLI"], "-r", sim.tcp_resource, "scpi", "-i"],
                               stdin=terminal, stdout=terminal, stderr=subprocess.PIPE)
    os.close(terminal)
    output, seen = b"", 0

    # Waits for text after what was waited for before.
    def until(text):
        nonlocal output, seen
        deadline = time.monotonic() + 20
        while output.find(text, seen) < 0 and time.monotonic() < deadline:
            ready, _, _ = select.select([controller], [], [], 1)
            if ready:
                output += os.read(controller, 4096)
        assert output.find(text, seen) >= 0, output
        seen = output.find(text, seen) + len(text)

    # Keys go out only once the line editor has the terminal: it prints its prompt while the
    # terminal is still cooked, and there the kernel takes a Ctrl-D as its end of file and a
    # Ctrl-U as its own line kill, which the editor never sees.
    def at_prompt():
        until(b"scpi> ")
        deadline = time.monotonic() + 20
        while termios.tcgetattr(controller)[3] & termios.ICANON and time.monotonic() < deadline:
            time.sleep(0.01)
        assert not termios.tcgetattr(controller)[3] & termios.ICANON, output

    at_prompt()
    os.write(controller, b"SOUR:VOLT 7\r")
    at_prompt()
    os.write(controller, b"\x1b[A\x15SOUR:VOLT?\r")  # the history is there; a new line instead
    until(b"7.000000E+00")
    at_prompt()
    os.write(controller, b"\x04")  # Ctrl-D ends
    assert process.wait(20) == 0
    os.close(controller)
    process.stderr.close()
    assert sim.state()["vset"] == "7"


# ---- attributes by id and value names, the list of what can be opened ----------------------------

def test_attributes_by_id_and_values_by_name(sim):
    r = sim.tcp_resource
    assert as_json(quven_cli("--json", "attr", "get", "1250001", resource=r)) == \
        {"QUVEN_ATTR_VOLTAGE_LEVEL": 0}
    for value, shown in (("QUVEN_VAL_CURRENT_TRIP", "trip"), ("current_regulate", "regulate"),
                         ("1", "trip")):
        assert quven_cli("attr", "set", "1250004", value, resource=r).code == 0
        assert sim.state()["behavior"] == shown
    result = quven_cli("attr", "set", "CURRENT_LIMIT_BEHAVIOR", "QUVEN_VAL_SOMETIMES", resource=r)
    assert_one_line_failure(result, 2, "'QUVEN_VAL_SOMETIMES' is not an integer or a QUVEN_VAL_")
    header = Path(os.environ["QUVEN_HEADER"]).read_text()
    values = {name: int(v) for name, v in re.findall(r"#define (QUVEN_VAL_\w+) (\d+)", header)}
    listed = as_json(quven_cli("--json", "attr", "list"))["values"]
    assert {v["name"]: v["value"] for v in listed} == values


def test_list_shows_the_store_and_the_serial_ports(sim, tmp_path):
    store = tmp_path / "ivi.conf"
    store.write_text(f"# bench\n[bench]\nresource = {sim.serial_resource}\n"
                     "options = DriverSetup=MCADDR:6\n[lab psu]\nRESOURCE=TCPIP::127.0.0.2::5025::SOCKET\n")
    listed = as_json(quven_cli("--json", "list", env={"QUVEN_IVI_CONFIG": str(store)}))
    assert (listed["store"], listed["store_exists"]) == (str(store), True)
    assert listed["logical_names"] == [
        {"name": "bench", "resource": sim.serial_resource},
        {"name": "lab psu", "resource": "TCPIP::127.0.0.2::5025::SOCKET"}]
    assert all(p["resource"] == f"ASRL{p['path']}::INSTR" for p in listed["serial_ports"])
    text = quven_cli("list", env={"QUVEN_IVI_CONFIG": str(store)})
    assert text.code == 0 and str(store) in text.out and "lab psu" in text.out
    missing = as_json(quven_cli("--json", "list", env={"QUVEN_IVI_CONFIG": str(tmp_path / "no")}))
    assert (missing["store_exists"], missing["logical_names"]) == (False, [])


def test_watch_redraws_in_place_on_a_terminal(sim):
    controller, terminal = pty.openpty()
    env = dict(os.environ, QUVEN_RESOURCE=sim.tcp_resource)
    process = subprocess.Popen([os.environ["QUVEN_CLI"], "watch", "--count", "2", "--interval",
                                "0.05"], stdout=terminal, stderr=subprocess.PIPE, env=env)
    os.close(terminal)
    output = b""
    while True:
        ready, _, _ = select.select([controller], [], [], 20)
        if not ready:
            break
        try:
            chunk = os.read(controller, 4096)
        except OSError:  # the terminal closed with the process
            break
        if not chunk:
            break
        output += chunk
    os.close(controller)
    assert process.wait(20) == 0
    assert output.count(b"\r\x1b[K") == 2 and output.endswith(b"\r\n")


def test_watch_stops_on_interrupt(sim):
    env = dict(os.environ, QUVEN_RESOURCE=sim.tcp_resource)
    process = subprocess.Popen([os.environ["QUVEN_CLI"], "watch", "--interval", "10"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    first = process.stdout.readline()  # the first sample is out; now it waits 10 s
    assert b" V " in first
    process.send_signal(signal.SIGINT)
    assert process.wait(5) == 0  # the signal ended the wait between samples
    process.stdout.close()
    process.stderr.close()


# ---- messages that point the right way, one program per serial port ------------------------------

@pytest.mark.parametrize("resource", ["TCPIP::127.0.0.1::INSTR", "GPIB0::5::INSTR",
                                      "USB0::0x1234::0x5678::SN1::INSTR"])
def test_an_unsupported_resource_form_names_the_supported_ones(resource):
    result = quven_cli("info", resource=resource)
    assert_one_line_failure(result, 1, f"cannot open {resource}", "is a form not supported here",
                            "TCPIP::host::port::SOCKET, ASRL<n>::INSTR or ASRL<device path>::INSTR")


def test_one_program_per_serial_port(sim):
    # The first program holds the port while its prompt waits for input.
    first = subprocess.Popen([os.environ["QUVEN_CLI"], "-r", sim.serial_resource, "-o",
                              "DriverSetup=MCADDR:5", "scpi", "-i"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        first.stdin.write("*IDN?\n")
        first.stdin.flush()
        assert first.stdout.readline().startswith("TALVERNIKA")  # it has opened the port
        start = time.monotonic()
        second = quven_cli("-o", "DriverSetup=MCADDR:6", "info", resource=sim.serial_resource)
        assert time.monotonic() - start < 4  # at once, not after a time-out
        assert_one_line_failure(second, 1, "(Hex 0xBFFF0072)", sim.serial_path,
                                "in use by another program")
    finally:
        first.stdin.close()
        assert first.wait(20) == 0
        first.stdout.close()
        first.stderr.close()
    # The lock goes with the first program.
    assert as_json(quven_cli("--json", "-o", "DriverSetup=MCADDR:6", "info",
                             resource=sim.serial_resource))["model"] == "QUV20.000-38.000"
