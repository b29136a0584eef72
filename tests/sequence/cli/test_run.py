"""`quven run` against quven-sim with three supplies: one on TCP, two on an RS-485 bus."""
import json
import signal
import time

import pytest

import quven

from conftest import all_on, bindings, finish, quven_cli, run, start, wait_for

# io is powered first, then core, then aux, each once the one before is in CV.
POWER_UP = """
[run]
log_every = 0.2

[supplies.io]
limits = {{ voltage = 13.0, current = 2.0 }}
[supplies.core]
limits = {{ current = 2.0 }}
[supplies.aux]
limits = {{ power = 2.0 }}

[[steps]]
set = {{ supplies = ["io", "core", "aux"], voltage = 5.0, current_limit = 1.0 }}
[[steps]]
set = {{ supply = "core", current_limit_behavior = "trip" }}
[[steps]]
set = {{ supply = "aux", ovp_limit = 6.0 }}
[[steps]]
output = {{ supply = "io", on = true }}
[[steps]]
wait_until = {{ supply = "io", mode = "CV", timeout = 10.0 }}
[[steps]]
output = {{ supply = "core", on = true }}
[[steps]]
wait_until = {{ supply = "core", mode = "CV", timeout = 10.0 }}
[[steps]]
output = {{ supply = "aux", on = true }}
{extra}
[[steps]]
wait = {wait}
"""

ORDER = ["io", "core", "aux"]
TARGETS = {"io": "tcp", "core": "5", "aux": "6"}


def outputs_of(sim):
    return {name: sim.state(target)["output"] for name, target in TARGETS.items()}


def test_power_up_in_order_each_after_the_one_before_is_in_cv(sim, tmp_path):
    done = run(tmp_path, POWER_UP.format(extra="", wait=0.5), *bindings(sim))
    assert done.code == 0, done
    assert "completed" in done.out
    ons = done.rows("output")
    assert [r["supply"] for r in ons] == ORDER
    for before, after in zip(ons, ons[1:]):
        cv = [r for r in done.rows("reading", before["supply"]) if r["mode"] == "CV"]
        assert cv, done.log
        assert float(cv[0]["elapsed_s"]) <= float(after["elapsed_s"])
    # A run that completes leaves the outputs as its steps left them.
    assert outputs_of(sim) == {"io": "1", "core": "1", "aux": "1"}
    assert sim.state("6")["ovp"].startswith("6")


def trip(sim, process):
    sim.control("load 5 0.5")  # 10 A wanted from core, whose limit trips at 1 A


def limit(sim, process):
    sim.control("load 6 5")  # 5 W from aux, above the run's 2 W


def lost_link(sim, process):
    sim.control("drop tcp 1")


def interrupt_twice(sim, process):
    process.send_signal(signal.SIGINT)
    process.send_signal(signal.SIGINT)


def terminate(sim, process):
    process.send_signal(signal.SIGTERM)


@pytest.mark.parametrize("cause, extra, exit_code, message", [
    (trip, "", 3, "core tripped (over-current protection)"),
    (limit, "", 5, "aux: measured power 5 W is above the run's limit 2 W"),
    (lost_link, "", 6, "io: link lost"),
    (interrupt_twice, "", 130, "stopped by Ctrl-C (SIGINT)"),
    (terminate, "", 143, "stopped by SIGTERM"),
    # 8 V is above the OVP limit 6 V that the run set on aux: the driver refuses it.
    (None, '[[steps]]\nset = { supply = "aux", voltage = 8.0 }', 4,
     "aux: voltage 8 V refused"),
], ids=["trip", "limit", "lost-link", "sigint-twice", "sigterm", "refused"])
def test_every_cause_of_a_stop_switches_off_in_reverse_order(sim, tmp_path, cause, extra,
                                                              exit_code, message):
    process, log = start(tmp_path, POWER_UP.format(extra=extra, wait=60), *bindings(sim))
    if cause is not None:
        wait_for(log, all_on(ORDER))
        cause(sim, process)
    done = finish(process, log)
    assert done.code == exit_code, done
    assert message in done.err, done
    assert [r["supply"] for r in done.rows("off")] == ["aux", "core", "io"], done.log
    assert not done.rows("off-failed")
    assert outputs_of(sim) == {"io": "0", "core": "0", "aux": "0"}
    stop = done.rows("stop")
    assert len(stop) == 1 and message in stop[0]["value"]


def test_ramp_settings_are_planned_from_the_start_and_logged_with_their_times(sim, tmp_path):
    done = run(tmp_path, """
[supplies.io]
[[steps]]
output = { supply = "io", on = true }
[[steps]]
ramp = { supply = "io", setting = "voltage", from = 0.0, to = 2.0, seconds = 1.0, step = 0.25 }
""", "--supply", f"io={sim.tcp_resource}")
    assert done.code == 0, done
    sets = done.rows("set")
    assert [float(r["value"]) for r in sets] == [0.0, 0.5, 1.0, 1.5, 2.0]
    start = float(sets[0]["planned_s"])
    for k, row in enumerate(sets):
        assert float(row["planned_s"]) == pytest.approx(start + 0.25 * k, abs=1e-6)
        # A generous tolerance: the machine is shared and this build is instrumented.
        assert 0 <= float(row["elapsed_s"]) - float(row["planned_s"]) < 0.25, row
    assert float(sim.state("tcp")["vset"]) == 2.0


def test_a_log_named_jsonl_holds_the_same_rows_as_json_lines(sim, tmp_path):
    seq = tmp_path / "run.toml"
    seq.write_text("""
[supplies.io]
[[steps]]
set = { supply = "io", voltage = 3.0 }
[[steps]]
measure = true
""")
    log = tmp_path / "run.jsonl"
    done = quven_cli("run", str(seq), "--log", str(log), "--supply", f"io={sim.tcp_resource}")
    assert done.code == 0, done
    rows = [json.loads(line) for line in log.read_text().splitlines()]
    assert [r["event"] for r in rows] == ["set", "reading", "end"]
    assert rows[0]["name"] == "voltage" and rows[0]["value"] == "3"
    assert rows[0]["planned_s"] == 0 and rows[0]["elapsed_s"] >= 0
    assert rows[1]["voltage_V"] == 0 and rows[1]["mode"] == "OFF" and "planned_s" not in rows[1]
    assert rows[2]["name"] == "completed" and rows[2]["time"].endswith("Z")


def test_profile_rows_play_on_time_and_repeat(sim, tmp_path):
    rows = [(round(0.2 * k, 1), 1.0 + k) for k in range(6)]
    (tmp_path / "steps.csv").write_text(
        "time,voltage\n" + "".join(f"{t},{v}\n" for t, v in rows))
    done = run(tmp_path, """
[supplies.core]
[[steps]]
profile = { supply = "core", file = "steps.csv", repeat = 2, period = 1.2 }
""", "--supply", f"core={sim.serial_resource},DriverSetup=MCADDR:5;Baudrate:115200")
    assert done.code == 0, done
    sets = done.rows("set")
    expected = [(t + 1.2 * p, v) for p in range(2) for t, v in rows]
    assert [float(r["value"]) for r in sets] == [v for _, v in expected]
    for row, (t, _) in zip(sets, expected):
        assert float(row["planned_s"]) == pytest.approx(t, abs=1e-6)
        assert 0 <= float(row["elapsed_s"]) - t < 0.25, row
    assert float(sim.state("5")["vset"]) == 6.0


def test_a_csv_profile_alone_plays_on_one_supply_and_switches_it_off(sim, tmp_path):
    profile = tmp_path / "curve.csv"
    profile.write_text("0,12.6,1.0\n0.3,12.0\n0.6,11.4\n")
    done = quven_cli("run", str(profile), "--supply", f"bat={sim.tcp_resource}")
    assert done.code == 0, done
    state = sim.state("tcp")
    assert state["output"] == "0" and float(state["vset"]) == 11.4
    assert float(state["iset"]) == 1.0


DRY = """[supplies.io]
model = "QUV20.000-38.000"
[[steps]]
set = {{ supply = "io", voltage = 5.0 }}
[[steps]]
set = {{ supply = "io", voltage = {volts} }}
"""


def test_dry_run_names_a_voltage_above_the_models_rating_with_its_line(sim, tmp_path):
    seq = tmp_path / "run.toml"
    seq.write_text(DRY.format(volts=21.5))
    done = quven_cli("run", str(seq), "--dry-run", "--supply", f"io={sim.tcp_resource}")
    assert done.code == 2, done
    assert (f"{seq}:6: io: 21.5 V is above the largest voltage the model QUV20.000-38.000 "
            "accepts, 21 V") in done.err
    assert "nothing was sent" in done.err

    seq.write_text(DRY.format(volts=21.0))
    done = quven_cli("run", str(seq), "--dry-run", "--json", "--supply", f"io={sim.tcp_resource}")
    assert done.code == 0, done
    assert '"result":"no problems found"' in done.out
    assert sim.state("tcp")["remote"] == "0"  # no session was opened


def test_bad_bindings_and_another_model_stop_before_anything_is_sent(sim, tmp_path):
    seq = tmp_path / "run.toml"
    seq.write_text(DRY.format(volts=6.0).replace("QUV20.000-38.000", "QUV60.000-12.500"))
    cases = [
        (("--supply", f"nope={sim.tcp_resource}"), 2, "has no supply 'nope' (its supplies: io)"),
        (("--supply", "io"), 2, "--supply io: give NAME=RESOURCE[,OPTIONS]"),
        ((), 2, "supply 'io' has no resource: give --supply io=RESOURCE"),
        (("--supply", f"io={sim.tcp_resource}"), 1,
         "io: the file names model QUV60.000-12.500, but"),
    ]
    for args, code, message in cases:
        done = quven_cli("run", str(seq), *args)
        assert done.code == code, (args, done)
        assert message in done.err, (args, done)
    assert sim.state("tcp")["vset"] in ("0", "0.000000")


def test_wait_until_a_voltage_follows_the_ramp_of_a_timed_supply(tmp_path):
    # With --timed the output slews at its ramp rate: 20 V per 4 s, so 10 V takes 2 s.
    with quven.Simulator("--tcp", "0", "--timed") as timed:
        done = run(tmp_path, """
[supplies.io]
[[steps]]
set = { supply = "io", ramp_up_time = 4.0, voltage = 10.0 }
[[steps]]
output = { supply = "io", on = true }
[[steps]]
wait_until = { supply = "io", voltage = 10.0, tolerance = 0.1, timeout = 20.0 }
[[steps]]
set = { supply = "io", voltage = 11.0 }
""", "--supply", f"io={timed.tcp_resource}")
    assert done.code == 0, done
    on, after = done.rows("output")[0], done.rows("set")[-1]
    waited = float(after["elapsed_s"]) - float(on["elapsed_s"])
    assert 1.5 < waited < 10, done.log
    # The setting after the wait is planned from the moment the voltage was reached.
    assert float(after["planned_s"]) == pytest.approx(float(after["elapsed_s"]), abs=0.25)
    early = [r for r in done.rows("reading") if float(r["elapsed_s"]) < float(after["elapsed_s"])]
    assert any(float(r["voltage_V"]) < 9.9 for r in early), early


# core (bus) goes on first, io (TCP) second; io's link is the one that goes.
ALLOWANCE = """
[run]
log_every = 0.1
link_allowance = 2.5

[supplies.core]
link_allowance = 0.0
[supplies.io]

[[steps]]
set = { supplies = ["core", "io"], voltage = 5.0, current_limit = 1.0 }
[[steps]]
output = { supplies = ["core", "io"], on = true }
[[steps]]
wait = 8.0
"""


@pytest.mark.parametrize("outage, exit_code, message, off, off_failed", [
    # Back within the allowance, as the run left it: the run goes on to its end.
    ("down tcp 1", 0, None, [], []),
    # Not back in time: the safe stop; io's link is still down, so it is named as not off.
    ("down tcp 6", 6, "io: link lost (reading) and not back within 2.5 s", ["core"], ["io"]),
    # Back, but power-cycled: its output went off while the run thought it on.
    ("powercycle tcp 0.5", 8,
     "io: the link came back, but its state changed while the link was down (power cycle?): "
     "output on -> off", ["io", "core"], []),
], ids=["back-in-time", "not-back", "power-cycled"])
def test_a_lost_link_is_ridden_out_within_the_allowance_and_nothing_else(
        sim, tmp_path, outage, exit_code, message, off, off_failed):
    args = ["--supply", f"io={sim.tcp_resource}",
            "--supply", f"core={sim.serial_resource},DriverSetup=MCADDR:5;Baudrate:115200"]
    process, log = start(tmp_path, ALLOWANCE, *args)
    wait_for(log, all_on(["core", "io"]))
    sim.control(outage)
    done = finish(process, log)
    assert done.code == exit_code, done
    notes = [(r["name"], r["value"]) for r in done.rows("note", "io")]
    assert notes and notes[0][0] == "link lost", done.log
    assert [r["supply"] for r in done.rows("off")] == off, done.log
    assert [r["supply"] for r in done.rows("off-failed")] == off_failed, done.log
    assert sim.state("5")["output"] == ("1" if exit_code == 0 else "0")
    if message is None:
        assert notes[1][0] == "link back" and "reading skipped" in notes[1][1], notes
        assert "completed" in done.out
        assert sim.state("tcp")["output"] == "1"
        # Readings went on after the outage.
        back = [r for r in done.log if r["event"] == "note" and r["name"] == "link back"][0]
        assert any(float(r["elapsed_s"]) > float(back["elapsed_s"])
                   for r in done.rows("reading", "io"))
    else:
        stop = done.rows("stop")
        assert len(stop) == 1 and message in stop[0]["value"], done.log
        assert f"quven: run stopped ({stop[0]['name']}): {message}" in done.err, done
    if off_failed:
        assert "WARNING: io:" in done.err and "the output may still be on" in done.err


def test_ctrl_c_while_a_lost_link_is_waited_for_stops_at_once(sim, tmp_path):
    args = ["--supply", f"io={sim.tcp_resource}",
            "--supply", f"core={sim.serial_resource},DriverSetup=MCADDR:5;Baudrate:115200"]
    process, log = start(tmp_path, ALLOWANCE.replace("link_allowance = 2.5", "link_allowance = 60"),
                         *args)
    wait_for(log, all_on(["core", "io"]))
    sim.control("down tcp 30")
    wait_for(log, lambda rows: any(r["event"] == "note" for r in rows))
    asked = time.monotonic()
    process.send_signal(signal.SIGINT)
    done = finish(process, log)
    assert time.monotonic() - asked < 10, done  # not the 60 s of the allowance
    assert done.code == 130, done
    assert "stopped by Ctrl-C (SIGINT)" in done.err
    # core is switched off; io, whose link is still down, is named.
    assert [r["supply"] for r in done.rows("off")] == ["core"], done.log
    assert [r["supply"] for r in done.rows("off-failed")] == ["io"], done.log
    assert sim.state("5")["output"] == "0"


CUT_OFF = """
[run]
log_every = 0
link_allowance = 5.0
[supplies.io]
[[steps]]
set = { supply = "io", voltage = 1.0 }
[[steps]]
wait = 1.0
[[steps]]
set = { supply = "io", voltage = 4.0 }
[[steps]]
wait = 0.2
"""


@pytest.mark.parametrize("outage, judged", [
    # The link goes before the setting: it never reaches the supply, and is sent again.
    ("down tcp 0.5", "voltage 4 V had not reached the supply: sent again"),
    # The connection closes right after the setting's line: it arrived, and is not sent twice.
    ("drop tcp 1", "voltage 4 V had reached the supply"),
], ids=["never-arrived", "arrived"])
def test_a_setting_cut_off_by_a_lost_link_is_judged_by_the_read_back(sim, tmp_path, outage,
                                                                      judged):
    process, log = start(tmp_path, CUT_OFF, "--supply", f"io={sim.tcp_resource}")
    wait_for(log, lambda rows: any(r["event"] == "set" for r in rows))
    sim.control(outage)
    done = finish(process, log)
    assert done.code == 0, done
    notes = [(r["name"], r["value"]) for r in done.rows("note")]
    assert [n for n, _ in notes] == ["link lost", "link back"], done.log
    assert notes[1][1].endswith(judged), notes
    assert float(sim.state("tcp")["vset"]) == 4.0
    late = done.rows("set")[-1]
    assert float(late["planned_s"]) == pytest.approx(1.0, abs=0.05)


def test_another_model_answering_after_a_lost_link_is_left_alone(tmp_path):
    first = quven.Simulator("--tcp", "0", "--model", "QUV60.000-12.500")
    port = first.tcp_port
    process, log = start(tmp_path, """
[run]
log_every = 0.1
link_allowance = 10.0
[supplies.io]
[[steps]]
set = { supply = "io", voltage = 5.0 }
[[steps]]
output = { supply = "io", on = true }
[[steps]]
wait = 30.0
""", "--supply", f"io={first.tcp_resource}")
    try:
        wait_for(log, all_on(["io"]))
    finally:
        first.stop()
    with quven.Simulator("--tcp", str(port), "--model", "QUV20.000-38.000") as other:
        done = finish(process, log)
        assert done.code == 6, done
        assert "another supply answers" in done.rows("stop")[0]["value"], done.log
        failed = done.rows("off-failed")
        assert len(failed) == 1 and "left alone" in failed[0]["value"], done.log
        # Nothing of the run's reached the stranger.
        state = other.state("tcp")
        assert state["output"] == "0" and float(state["vset"]) == 0
