"""quven.Sequence: the file format of `quven run`, steps built in code, and the safe stop,
against quven-sim."""
import csv
import json
import os
import signal
import threading
import time

import pytest

import quven
from conftest import TARGETS, three_supplies


def rows_of(path, event=None):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    return [r for r in rows if event is None or r["event"] == event]


def power_up(seq, wait):
    seq.set(["io", "core", "aux"], voltage=5.0, current_limit=1.0)
    seq.set("core", current_limit_behavior="trip")
    for name in ("io", "core", "aux"):
        seq.output(name, True)
        seq.wait_until(name, mode="CV", timeout=10.0)
    seq.wait(wait)
    return seq


def outputs(sim):
    return {name: sim.state(target)["output"] for name, target in TARGETS.items()}


def test_power_up_in_order_then_leaves_the_outputs_as_the_steps_did(sim, tmp_path):
    log = tmp_path / "log.csv"
    outcome = power_up(three_supplies(sim), 0.3).run(log=str(log))
    assert outcome.completed and outcome.exit_code == 0, outcome
    ons = rows_of(log, "output")
    assert [r["supply"] for r in ons] == ["io", "core", "aux"]
    readings = rows_of(log, "reading")
    for before, after in zip(ons, ons[1:]):
        cv = [r for r in readings if r["supply"] == before["supply"] and r["mode"] == "CV"]
        assert cv and float(cv[0]["elapsed_s"]) <= float(after["elapsed_s"])
    assert outputs(sim) == {"io": "1", "core": "1", "aux": "1"}


@pytest.mark.parametrize("name, limits, act, cause, message", [
    ("trip", {}, lambda sim: sim.control("load 5 0.5"), "trip", "core tripped"),
    ("limit", {"aux": {"power": 2.0}}, lambda sim: sim.control("load 6 5"), "limit exceeded",
     "aux: measured power 5 W is above the run's limit 2 W"),
    ("lost link", {}, lambda sim: sim.control("drop tcp 1"), "link lost", "io: link lost"),
    ("SIGINT twice", {}, lambda sim: [os.kill(os.getpid(), signal.SIGINT) for _ in range(2)],
     "interrupted", "stopped by Ctrl-C (SIGINT)"),
    ("SIGTERM", {}, lambda sim: os.kill(os.getpid(), signal.SIGTERM), "terminated",
     "stopped by SIGTERM"),
], ids=lambda v: v if isinstance(v, str) else "")
def test_every_cause_of_a_stop_switches_off_in_reverse_order(sim, tmp_path, name, limits, act,
                                                              cause, message):
    log = tmp_path / "log.csv"
    seq = power_up(three_supplies(sim, **limits), 60)

    def when_all_on():
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if os.path.exists(log) and len(rows_of(log, "output")) == 3:
                act(sim)
                return
            time.sleep(0.05)

    helper = threading.Thread(target=when_all_on)
    helper.start()
    try:
        outcome = seq.run(log=str(log))
    finally:
        helper.join()
    assert outcome.cause == cause, outcome
    assert message in outcome.message
    assert outcome.exit_code == quven.sequence.CAUSES[cause]
    assert [r["supply"] for r in rows_of(log, "off")] == ["aux", "core", "io"]
    assert outcome.off_failures == []
    assert outputs(sim) == {"io": "0", "core": "0", "aux": "0"}


def test_a_stop_event_from_another_thread_is_a_ctrl_c(sim):
    stop = threading.Event()
    seq = quven.Sequence(log_every=0)
    seq.supply("io", sim.tcp_resource).set("io", voltage=3.0).output("io", True).wait(60)
    threading.Timer(0.5, stop.set).start()
    outcome = seq.run(stop=stop)
    assert outcome.cause == "interrupted" and outcome.elapsed < 30
    assert sim.state("tcp")["output"] == "0"


def test_a_refused_setting_stops_the_run(sim, tmp_path):
    seq = three_supplies(sim)
    seq.set("aux", ovp_limit=6.0, voltage=5.0).output("aux", True).set("aux", voltage=8.0)
    outcome = seq.run()
    assert outcome.cause == "refused setting" and outcome.exit_code == 4
    assert outcome.message.startswith("aux: voltage 8 V refused:")
    assert sim.state("6")["output"] == "0"


def test_ramp_and_profile_play_on_their_planned_times(sim, tmp_path):
    log = tmp_path / "log.csv"
    seq = quven.Sequence(log_every=0.5)
    seq.supply("io", sim.tcp_resource)
    seq.output("io", True)
    seq.ramp("io", "voltage", 0.0, 2.0, seconds=1.0, step=0.25)
    seq.profile("io", [(0, 3.0), (0.2, 4.0, 2.0), (0.4, 5.0)], repeat=2, period=0.5)
    outcome = seq.run(log=str(log))
    assert outcome.completed, outcome
    sets = [r for r in rows_of(log, "set") if r["name"] == "voltage"]
    planned = [0, 0.25, 0.5, 0.75, 1.0, 1.0, 1.2, 1.4, 1.5, 1.7, 1.9]
    values = [0, 0.5, 1, 1.5, 2, 3, 4, 5, 3, 4, 5]
    start = float(sets[0]["planned_s"])
    assert [float(r["value"]) for r in sets] == values
    for row, t in zip(sets, planned):
        assert float(row["planned_s"]) == pytest.approx(start + t, abs=1e-6)
        # A generous tolerance: the machine is shared and this build is instrumented.
        assert 0 <= float(row["elapsed_s"]) - float(row["planned_s"]) < 0.25, row
    assert float(sim.state("tcp")["iset"]) == 2.0


def test_the_file_format_is_the_one_quven_run_reads(tmp_path):
    (tmp_path / "p.csv").write_text("time,voltage\n0,1\n1,2\n")
    path = tmp_path / "run.toml"
    path.write_text("""[run]
log_every = 0.5
[supplies.io]
model = "QUV20.000-38.000"
link_allowance = 2.5
limits = { voltage = 30.0 }
[[steps]]
set = { supply = "io", voltage = 12.0 }
[[steps]]
repeat = 2
steps = [ { profile = { supply = "io", file = "p.csv" } }, { wait = 0.5 } ]
[[steps]]
set = { supply = "io", voltage = 21.5 }
""")
    seq = quven.Sequence.load(str(path), resources={"io": "TCPIP::127.0.0.1::1::SOCKET"})
    assert seq.allowance_of("io") == 2.5 and seq.link_allowance == 0
    texts, actions, duration = seq.plan()
    assert texts[1] == "2/3 pass 1/2 > 1/2 profile io (2 rows)"
    assert duration == pytest.approx(3.0)
    assert [str(p) for p in seq.check()] == [
        f"{path}:13: io: 21.5 V is above the largest voltage the model QUV20.000-38.000 "
        "accepts, 21 V"]


@pytest.mark.parametrize("steps, expected", [
    ('set = { supply = "io", volts = 1 }', ":5: unknown setting 'volts'"),
    ('set = { supply = "nope", voltage = 1 }', ":5: no supply 'nope' in [supplies]"),
    ('output = { supply = "io" }', ":5: the output step needs on = true or on = false"),
    ('wait = -1', ":5: 'wait' must be a number of seconds"),
    ('wait_until = { supply = "io", mode = "CV" }', ":5: the wait_until step needs 'timeout'"),
    ('frobnicate = 1', ":4: a step needs one of: set, output"),
    ('set = { supply = "io", voltage = 1 ', ":5"),  # the TOML parser's own
])
def test_bad_files_name_the_line_and_what_was_wrong(tmp_path, steps, expected):
    text = f"[supplies.io]\nlimits = {{ voltage = 13.0 }}\n\n[[steps]]\n{steps}\n"
    with pytest.raises(quven.SequenceError) as raised:
        quven.Sequence.loads(text, "t.toml")
    assert any(expected in str(p) for p in raised.value.problems), raised.value.problems


def test_a_log_named_jsonl_holds_the_rows_as_json_lines(sim, tmp_path):
    log = tmp_path / "run.jsonl"
    seq = quven.Sequence(log_every=0)
    seq.supply("io", sim.tcp_resource).set("io", voltage=3.0).measure()
    assert seq.run(log=str(log)).completed
    rows = [json.loads(line) for line in log.read_text().splitlines()]
    assert [r["event"] for r in rows] == ["set", "reading", "end"]
    assert rows[0]["name"] == "voltage" and rows[0]["value"] == "3" and rows[0]["planned_s"] == 0
    assert rows[1]["voltage_V"] == 0 and rows[1]["mode"] == "OFF" and "planned_s" not in rows[1]
    assert "voltage_V" not in rows[2] and rows[2]["time"].endswith("Z")


def test_a_csv_profile_alone_sets_switches_on_plays_and_switches_off(sim, tmp_path):
    path = tmp_path / "curve.csv"
    path.write_text("0,12.6,1.0\n0.3,12.0\n")
    outcome = quven.Sequence.load(str(path), resources={"bat": sim.tcp_resource}).run()
    assert outcome.completed, outcome
    state = sim.state("tcp")
    assert state["output"] == "0" and float(state["vset"]) == 12.0


def run_with_outage(sim, tmp_path, seq, outage):
    """Plays seq; once every output it switches on is on, sends `outage` to the simulator."""
    log = tmp_path / "log.csv"
    ons = sum(len(step.supplies) for step in seq._steps if step.kind == "output")

    def when_all_on():
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if os.path.exists(log) and len(rows_of(log, "output")) == ons:
                sim.control(outage)
                return
            time.sleep(0.05)

    helper = threading.Thread(target=when_all_on)
    helper.start()
    try:
        return seq.run(log=str(log)), log
    finally:
        helper.join()


@pytest.mark.parametrize("outage, cause, message, off", [
    ("down tcp 1", "completed", "completed", []),
    ("down tcp 6", "link lost", "io: link lost (reading) and not back within 2.5 s", ["core"]),
    ("powercycle tcp 0.5", "state changed",
     "io: the link came back, but its state changed while the link was down (power cycle?): "
     "output on -> off", ["io", "core"]),
], ids=["back-in-time", "not-back", "power-cycled"])
def test_a_lost_link_is_ridden_out_within_the_allowance_and_nothing_else(sim, tmp_path, outage,
                                                                          cause, message, off):
    seq = quven.Sequence(log_every=0.1, link_allowance=2.5)
    seq.supply("core", sim.serial_resource, "DriverSetup=MCADDR:5;Baudrate:115200",
               link_allowance=0)
    seq.supply("io", sim.tcp_resource)
    seq.set(["core", "io"], voltage=5.0, current_limit=1.0).output(["core", "io"], True).wait(8)
    outcome, log = run_with_outage(sim, tmp_path, seq, outage)
    assert outcome.cause == cause and message in outcome.message, outcome
    assert outcome.exit_code == quven.sequence.CAUSES[cause]
    notes = [(r["name"], r["value"]) for r in rows_of(log, "note")]
    assert notes and notes[0][0] == "link lost", notes
    assert [r["supply"] for r in rows_of(log, "off")] == off
    if cause == "completed":
        assert notes[1][0] == "link back" and "reading skipped" in notes[1][1], notes
        assert sim.state("tcp")["output"] == "1"
    elif cause == "link lost":
        assert [f.split(":")[0] for f in outcome.off_failures] == ["io"]
    assert sim.state("5")["output"] == ("1" if cause == "completed" else "0")


def test_an_open_supply_without_reconnect_cannot_have_an_allowance(sim):
    seq = quven.Sequence(link_allowance=2.0)
    seq.supply("io", sim.tcp_resource).set("io", voltage=1.0)
    with quven.Supply(sim.tcp_resource) as psu:
        with pytest.raises(quven.SequenceError) as raised:
            seq.run(supplies={"io": psu})
    assert "io: a link_allowance needs a reconnecting Supply" in str(raised.value)
    assert sim.state("tcp")["vset"] in ("0", "0.000000")


def test_ctrl_c_while_a_lost_link_is_waited_for_stops_at_once(sim, tmp_path):
    seq = quven.Sequence(log_every=0.1, link_allowance=60)
    seq.supply("core", sim.serial_resource, "DriverSetup=MCADDR:5;Baudrate:115200",
               link_allowance=0)
    seq.supply("io", sim.tcp_resource)
    seq.set(["core", "io"], voltage=5.0).output(["core", "io"], True).wait(60)
    log = tmp_path / "log.csv"

    def interrupt_once_lost():
        sim_deadline = time.monotonic() + 30
        while time.monotonic() < sim_deadline:
            if os.path.exists(log) and len(rows_of(log, "output")) == 2:
                sim.control("down tcp 30")
                break
            time.sleep(0.05)
        while time.monotonic() < sim_deadline:
            if rows_of(log, "note"):
                time.sleep(0.3)  # well inside the policy's pauses
                os.kill(os.getpid(), signal.SIGINT)
                return
            time.sleep(0.05)

    helper = threading.Thread(target=interrupt_once_lost)
    helper.start()
    try:
        outcome = seq.run(log=str(log))
    finally:
        helper.join()
    assert outcome.cause == "interrupted", outcome
    lost = float(rows_of(log, "note")[0]["elapsed_s"])
    assert outcome.elapsed - lost < 10  # not the 60 s of the allowance
    assert [r["supply"] for r in rows_of(log, "off")] == ["core"]
    assert [f.split(":")[0] for f in outcome.off_failures] == ["io"]
    assert sim.state("5")["output"] == "0"
