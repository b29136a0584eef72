"""Supply(..., reconnect=...) against quven-sim: outages of the TCP link and of a supply on the
serial bus (the pty), power cycles, a setting that never arrived, another model, giving up."""
import logging

import pytest

import quven

MODEL = "QUV60.000-12.500"
CHANGED = "state changed while the link was down (power cycle?)"


def quick(**changes):
    return quven.ReconnectPolicy(first_delay=0.1, max_delay=0.4, give_up_after=20, **changes)


@pytest.fixture
def sim():
    with quven.Simulator("--tcp", "0", "--model", MODEL, "--serial", "--instrument",
                         f"5={MODEL}") as s:
        yield s


class Bench:
    """A supply at 12 V behind a 15 V OVP, output on, power-on mode OFF, with the policy on;
    its events collected."""

    def __init__(self, sim, link, policy):
        self.events = []
        self.target = "tcp" if link == "tcp" else "5"
        if link == "tcp":
            resource, options = sim.tcp_resource, ""
        else:  # a silent supply on the bus is noticed by its time-outs
            resource, options = sim.serial_resource, "QueryInstrStatus=1,DriverSetup=MCADDR:5"
        self.psu = quven.Supply(resource, options, timeout=0.3, reconnect=policy,
                                on_link_event=self.events.append)
        self.psu.ovp_limit = 15.0
        self.psu.voltage = 12.0
        self.psu.power_on_last = False
        self.psu.output = True

    def kinds(self):
        return [e.kind for e in self.events]

    def until_lost(self, call):
        """Runs `call` until one fails with the link lost (a time-out may come first)."""
        for _ in range(10):
            with pytest.raises(quven.QuvenError):
                call()
            if "lost" in self.kinds():
                return
        raise AssertionError(f"the link never counted as lost: {self.kinds()}")


@pytest.mark.parametrize("link, outage, policy, expected, output_after", [
    # An outage of the link alone: nothing changed, nothing to report or restore.
    ("tcp", "down tcp 0.5", quick(), ["lost", "reconnected"], "1"),
    ("serial", "down 5 2", quick(), ["lost", "reconnected"], "1"),
    # A power cycle with power-on mode OFF leaves the output off: reported, and it stays off...
    ("tcp", "powercycle tcp 0.5", quick(), ["lost", "reconnected", "state_changed"], "0"),
    ("serial", "powercycle 5 2", quick(restore=True),
     ["lost", "reconnected", "state_changed", "restored"], "0"),
    # ... unless the output was asked for explicitly.
    ("tcp", "powercycle tcp 0.5", quick(restore=True, restore_output=True),
     ["lost", "reconnected", "state_changed", "restored"], "1"),
])
def test_a_lost_link_fails_one_call_and_the_next_reconnects(sim, link, outage, policy, expected,
                                                             output_after):
    bench = Bench(sim, link, policy)
    sim.control(outage)
    bench.until_lost(bench.psu.measure_voltage)
    assert bench.kinds() == ["lost"] and not bench.psu.closed
    assert bench.psu.measure_voltage() == (12.0 if output_after == "1" else 0.0)
    assert bench.kinds() == expected
    state = sim.state(bench.target)
    assert (state["output"], state["vset"], state["ovp"]) == (output_after, "12", "15")
    reconnected = bench.events[1]
    assert reconnected.message.startswith("reconnected after ") and reconnected.down > 0
    if "state_changed" in expected:
        changed = bench.events[2]
        assert changed.message == f"{CHANGED}: output on -> off"
        assert changed.differences == (quven.SettingDifference("output", "on", "off"),)
    if "restored" in expected:
        left = bench.events[3]
        assert left.message == ("restore done" if output_after == "1"
                                else "restore done except: output on -> off")
    bench.psu.close()


def test_protection_switched_off_stays_off_and_is_no_change_after_a_reopen(sim):
    # The switch lives in the session only; a new session starts with it on.
    bench = Bench(sim, "tcp", quick())
    bench.psu.ovp_enabled = False
    sim.control("down tcp 0.5")
    bench.until_lost(bench.psu.measure_voltage)
    bench.psu.measure_voltage()
    assert bench.kinds() == ["lost", "reconnected"]
    assert bench.psu.ovp_enabled is False
    bench.psu.close()


def test_a_setting_that_failed_with_the_link_is_never_sent_again(sim):
    bench = Bench(sim, "serial", quick(timeouts_for_loss=1))
    sim.control("down 5 0.5")
    with pytest.raises(quven.QuvenError):
        bench.psu.voltage = 7.0  # the supply hears nothing
    assert bench.kinds() == ["lost"]
    bench.psu.measure_voltage()  # reconnects, and only measures
    assert bench.kinds() == ["lost", "reconnected"]
    assert sim.state("5")["vset"] == "12"
    bench.psu.close()


def test_settings_changed_behind_the_session_are_reported_and_set_back_in_order(sim):
    bench = Bench(sim, "tcp", quick(restore=True))
    sim.control("delay tcp 1000")  # answers come too late: three time-outs are a lost link
    bench.until_lost(bench.psu.measure_voltage)
    sim.control("delay tcp 0")
    # Meanwhile someone else lowers the OVP below the session's voltage and raises the UVL: the
    # restore has to open the OVP before the voltage goes back up, and lower the UVL.
    with quven.Supply(sim.tcp_resource) as other:
        other.voltage = 8.0
        other.ovp_limit = 10.0
        other.uvl = 6.0
    bench.psu.measure_voltage()
    assert bench.kinds() == ["lost", "reconnected", "state_changed", "restored"]
    assert bench.events[2].differences == (
        quven.SettingDifference("voltage", "12 V", "8 V"),
        quven.SettingDifference("ovp_limit", "15 V", "10 V"),
        quven.SettingDifference("uvl", "0 V", "6 V"))
    assert bench.events[3].message == "restore done"
    state = sim.state()
    assert (state["vset"], state["ovp"], state["uvl"], state["output"]) == ("12", "15", "0", "1")
    bench.psu.close()


def test_a_recalled_preset_is_what_a_restore_sets_back(sim):
    bench = Bench(sim, "tcp", quick(restore=True))
    bench.psu.save_preset(1, 7.0, 0.5)
    bench.psu.recall_preset(1)  # setpoints the driver's cache learns only when read again
    sim.control("powercycle tcp 0.5")
    bench.until_lost(bench.psu.measure_voltage)
    bench.psu.measure_voltage()
    assert bench.kinds() == ["lost", "reconnected", "state_changed", "restored"]
    assert [d.setting for d in bench.events[2].differences] == ["output"]
    assert (sim.state()["vset"], sim.state()["iset"]) == ("7", "0.5")
    bench.psu.close()


def test_apply_settings_moves_limits_out_of_the_way_in_either_direction(sim):
    from quven.reconnect import apply_settings, compare_settings, read_settings
    with quven.Supply(sim.tcp_resource) as psu:
        low = dict(read_settings(psu), ovp_enabled=True, ovp_limit=6.0, voltage=5.0, uvl=4.0,
                   current_limit=1.0, ocp_limit=2.0)
        high = dict(low, ovp_limit=16.0, voltage=15.0, uvl=14.0, current_limit=3.0,
                    ocp_limit=4.0, ramp_up_time=2.0)
        for wanted in (low, high, low):
            apply_settings(psu, read_settings(psu), wanted, False)
            psu.invalidate_cache()
            assert compare_settings(wanted, read_settings(psu)) == []


def test_events_are_log_records_on_the_quven_logger(sim, caplog):
    bench = Bench(sim, "tcp", quick(restore=True))
    caplog.set_level(logging.INFO, logger="quven")
    sim.control("powercycle tcp 0.5")
    bench.until_lost(bench.psu.measure_voltage)
    bench.psu.measure_voltage()
    records = [r for r in caplog.records if hasattr(r, "link_event")]
    assert [(r.levelname, r.link_event.kind) for r in records] == [
        ("WARNING", "lost"), ("INFO", "reconnected"), ("WARNING", "state_changed"),
        ("INFO", "restored")]
    assert [r.getMessage() for r in records] == [e.message for e in bench.events]
    bench.psu.close()


@pytest.mark.parametrize("after_loss, reason", [
    (None, "gave up reconnecting after"),
    ("QUV20.000-38.000", "another supply answers at"),
])
def test_giving_up_ends_the_policy(after_loss, reason, caplog):
    first = quven.Simulator("--tcp", "0", "--model", MODEL)
    port = first.tcp_port
    bench = Bench(first, "tcp", quven.ReconnectPolicy(first_delay=0.1, give_up_after=1.0))
    first.stop()
    other = quven.Simulator("--tcp", str(port), "--model", after_loss) if after_loss else None
    try:
        bench.until_lost(bench.psu.measure_voltage)
        with pytest.raises(quven.LinkGaveUp, match=reason) as raised:
            bench.psu.measure_voltage()
        assert raised.value.hex == "0xBFFF00A6"
        assert bench.kinds() == ["lost", "gave_up"] and reason in bench.events[-1].message
        if after_loss:
            assert after_loss in str(raised.value) and MODEL in str(raised.value)
        # Every later call fails the same way; nothing is sent to another supply.
        with pytest.raises(quven.LinkGaveUp, match=reason):
            bench.psu.voltage = 5.0
        if after_loss:
            assert other.state()["vset"] != "5"
        else:
            assert bench.psu.closed
        assert any(r.levelname == "ERROR" and reason in r.getMessage() for r in caplog.records)
    finally:
        bench.psu.close()
        if other:
            other.stop()


class FakeSupply:
    """What the policy reads of a Supply, with a session that reopens at once."""
    model, resource, _vi = MODEL, "TCPIP::127.0.0.1::1::SOCKET", 1
    output = ovp_enabled = power_on_last = False
    voltage = current_limit = ovp_limit = ocp_limit = uvl = ramp_up_time = ramp_down_time = 0.0
    current_limit_behavior = quven.CurrentLimitBehavior.REGULATE

    def _reopen(self):
        self._vi += 1


@pytest.mark.parametrize("function, status, runs", [
    ("QUVEN_Measure", 0, 3),  # a read is run once more after a second reconnect
    ("QUVEN_GetAttributeViReal64", 0, 3),
    ("QUVEN_ConfigureVoltageLevel", quven.reconnect.CONNECTION_LOST, 2),  # a setting is not
])
def test_only_a_read_that_fails_at_once_after_a_reconnect_is_run_again(function, status, runs):
    supply, events, statuses = FakeSupply(), [], [quven.reconnect.CONNECTION_LOST] * 2 + [0]
    policy = quven.ReconnectPolicy(first_delay=0.01, max_delay=0.01)
    link = quven.reconnect._Link(supply, policy, events.append)
    driver = lambda vi, *args: statuses.pop(0)  # noqa: E731
    assert link.call(function, driver, ()) == quven.reconnect.CONNECTION_LOST
    assert link.call(function, driver, ()) == status
    assert 3 - len(statuses) == runs
    assert [e.kind for e in events] == ["lost", "reconnected", "lost", "reconnected"][:runs + 1]


@pytest.mark.parametrize("policy, fragment", [
    (dict(first_delay=0), "first_delay"),
    (dict(first_delay=2, max_delay=1), "max_delay"),
    (dict(give_up_after=-1), "give_up_after"),
    (dict(timeouts_for_loss=0), "timeouts_for_loss"),
    (dict(restore_output=True), "restore_output needs restore=True"),
])
def test_a_policy_that_cannot_work_is_refused(policy, fragment):
    with pytest.raises(ValueError, match=fragment):
        quven.ReconnectPolicy(**policy)


def test_reconnect_is_off_by_default_and_takes_a_policy_or_true(sim):
    with quven.Supply(sim.tcp_resource) as psu:
        assert psu._link is None
    with quven.Supply(sim.tcp_resource, reconnect=True) as psu:
        assert psu._link.policy == quven.ReconnectPolicy()
    with pytest.raises(TypeError, match="ReconnectPolicy"):
        quven.Supply(sim.tcp_resource, reconnect="yes")
