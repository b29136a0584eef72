import os
import re
import signal
import socket
import stat
import time

import pytest

import quven

from conftest import EventStream, Station, StationError, bus_supply, cli

pytestmark = pytest.mark.skipif("QUVEN_STATION" not in os.environ,
                                reason="QUVEN_STATION names the quven-station program")

TOKEN = "0123456789abcdef0123456789abcdef"


@pytest.fixture
def rack(sim):
    """A station on all three simulated supplies, the first bus supply with a gateway."""
    with Station("--supply", f"lan={sim.tcp_resource}", "--supply", f"b5={bus_supply(sim, 5)}",
                 "--supply", f"b6={bus_supply(sim, 6)}", "--gateway", "b5=0",
                 "--poll", "lan=0.1", "--poll", "b5=0.1", "--poll", "b6=0.1") as st:
        yield st


def test_listing_and_detail_show_every_supply(rack):
    status, body, _ = rack.get("/api/supplies")
    assert status == 200
    assert [(s["name"], s["model"], s["link"]) for s in body["supplies"]] == [
        ("lan", "QUV20.000-38.000", "up"), ("b5", "QUV60.000-12.500", "up"),
        ("b6", "QUV20.000-38.000", "up")]
    rack.wait_for(lambda: all(s["sample"] for s in rack.get("/api/supplies")[1]["supplies"]),
                  what="a sample of every supply")
    b5 = rack.supply("b5")
    assert b5["rating"] == {"voltage": pytest.approx(60), "current": pytest.approx(12.5)}
    assert b5["maxima"]["voltage"] == pytest.approx(63)
    assert b5["gateway_port"] == rack.gateways["b5"]
    assert set(b5["settings"]) == {"voltage", "current_limit", "current_limit_behavior",
                                   "ovp_enabled", "ovp_limit", "ocp_limit", "uvl",
                                   "ramp_up_time", "ramp_down_time", "power_on_last"}
    assert b5["state"] == "OFF" and b5["trips"] == {"ov": False, "oc": False}
    assert b5["sample"]["time"].endswith("Z")
    assert rack.get("/api/station")[1]["supplies"] == 3


def test_patch_round_trip_reaches_the_supply(rack, sim):
    status, body, _ = rack.patch("lan", {"ovp_limit": 15, "voltage": 12, "current_limit": 2,
                                         "output": True})
    assert status == 200, body
    assert body["settings"]["voltage"] == 12 and body["settings"]["ovp_limit"] == 15
    state = sim.state("tcp")
    assert (state["vset"], state["ovp"], state["iset"], state["output"]) == ("12", "15", "2", "1")
    rack.wait_for(lambda: rack.supply("lan")["state"] == "CV", what="CV")
    # Lowering OVP under the old voltage works because the voltage moves first.
    status, body, _ = rack.patch("lan", {"ovp_limit": 6, "voltage": 5, "output": False})
    assert status == 200, body
    state = sim.state("tcp")
    assert (state["vset"], state["ovp"], state["output"]) == ("5", "6", "0")


@pytest.mark.parametrize("settings, status, words", [
    ({"voltage": 30}, 422, "above the largest voltage this model accepts"),
    ({"voltage": 10, "ovp_limit": 8}, 422, "below the voltage setpoint 10 V"),
    ({"volts": 3}, 400, "unknown field \"volts\""),
    ({"output": "on"}, 400, "must be true or false"),
])
def test_refused_patch_changes_nothing(rack, sim, settings, status, words):
    before = sim.state("tcp")
    code, body, _ = rack.patch("lan", settings)
    assert code == status
    error = body["error"]
    assert words in (error["reason"] or "") + error["description"]
    if status == 422:
        assert error["hex"] == "0xBFFA0010" and error["status"] < 0
    after = sim.state("tcp")
    assert {k: after[k] for k in ("vset", "ovp", "output")} == \
        {k: before[k] for k in ("vset", "ovp", "output")}


def test_actions_and_their_errors(rack, sim):
    assert rack.post("/api/supplies/b6/presets/4", {"voltage": 3.5, "current": 1.25})[0] == 200
    assert rack.get("/api/supplies/b6/presets/4")[1] == {"preset": 4, "voltage": 3.5,
                                                         "current": 1.25}
    status, body, _ = rack.post("/api/supplies/b6/presets/4/recall")
    assert status == 200 and body["settings"]["voltage"] == 3.5
    assert sim.state("6")["vset"] == "3.5"
    assert rack.post("/api/supplies/b6/protection-reset")[0] == 200
    assert rack.post("/api/supplies/b6/reset")[0] == 200
    assert sim.state("6")["vset"] == "0"
    # A line the supply does not know leaves an entry in its error queue.
    with socket.create_connection(("127.0.0.1", rack.gateways["b5"]), 5) as s:
        s.sendall(b"BOGUS:COMMAND 1\n*OPC?\n")
        assert s.makefile("rb").readline().strip() == b"1"
    status, body, _ = rack.post("/api/supplies/b5/errors")
    assert status == 200 and body["errors"] and body["errors"][0]["code"] < 0
    assert rack.post("/api/supplies/b5/errors")[1] == {"errors": []}
    kinds = [e.get("action") for e in rack.supply("b6")["events"] if e["type"] == "action"]
    assert kinds == ["preset-save", "preset-recall", "protection-reset", "reset"]

    for method, path, code in [("GET", "/api/supplies/nope", 404),
                               ("POST", "/api/supplies/b6/presets/17/recall", 404),
                               ("POST", "/api/supplies/b6/presets/4", 400),
                               ("GET", "/api/supplies/b6/reset", 405),
                               ("PUT", "/api/supplies/b6", 405),
                               ("GET", "/api/whatever", 404)]:
        status, body, response = rack.request(method, path, raw="",
                                              headers={"Content-Type": "application/json"})
        assert status == code, (method, path, body)
        assert set(body["error"]) == {"status", "hex", "description", "reason"}
        if code == 405:
            assert response.getheader("Allow")
    status, body, _ = rack.request("PATCH", "/api/supplies/b6", raw="{\"voltage\": 1",
                                   headers={"Content-Type": "application/json"})
    assert status == 400 and body["error"]["description"] == "malformed JSON"
    assert rack.request("PATCH", "/api/supplies/b6", raw="{}", headers={})[0] == 415
    assert rack.request("POST", "/api/supplies/b6/reset",
                        headers={"Origin": "http://elsewhere.example"})[0] == 403


def test_event_stream_seen_by_two_clients_while_a_third_changes(rack):
    first, second = EventStream(rack), EventStream(rack, "?supply=b6")
    try:
        assert first.status == second.status == 200
        assert rack.patch("b6", {"voltage": 2.5})[0] == 200
        for stream in (first, second):
            change = rack.wait_for(lambda: [e for e in stream.of("settings")
                                            if e["changed"].get("voltage") == 2.5],
                                   what="the setting change")
            assert change[0]["supply"] == "b6" and change[0]["source"] == "api"
            rack.wait_for(lambda: stream.of("sample"), what="samples")
        assert {e["supply"] for e in second.events} == {"b6"}
        assert {"lan", "b5", "b6"} <= {e["supply"] for e in first.of("sample")}
        seqs = [e["seq"] for e in first.events]
        assert seqs == sorted(seqs)
        sample = first.of("sample")[-1]["sample"]
        assert set(sample) == {"time", "voltage", "current", "power", "output", "state", "trips"}
    finally:
        first.close()
        second.close()


def test_trip_and_load_change_show_in_the_stream(rack, sim):
    stream = EventStream(rack, "?supply=lan")
    try:
        assert rack.patch("lan", {"voltage": 10, "current_limit": 1, "output": True})[0] == 200
        sim.control("load tcp 2")
        rack.wait_for(lambda: rack.supply("lan")["state"] == "CC", what="CC under load")
        assert rack.patch("lan", {"ocp_limit": 1.2, "current_limit": 1,
                                  "current_limit_behavior": "trip"})[0] == 200
        sim.control("load tcp 0.5")
        trips = rack.wait_for(lambda: [e for e in stream.of("trip") if e["trips"]["oc"]],
                              what="an over-current trip")
        assert trips[0]["supply"] == "lan"
        rack.wait_for(lambda: rack.supply("lan")["trips"]["oc"], what="the trip in the state")
    finally:
        stream.close()


def test_gateway_and_polling_share_the_bus_without_mixed_answers(rack, sim):
    port = rack.gateways["b5"]
    # The CLI reaches the bus supply as if it were on the LAN.
    done = cli("-r", f"TCPIP::127.0.0.1::{port}::SOCKET", "--json", "info")
    assert done.returncode == 0, done.stderr
    assert "QUV60.000-12.500" in done.stdout
    done = cli("-r", f"TCPIP::127.0.0.1::{port}::SOCKET", "set", "voltage", "7")
    assert done.returncode == 0, done.stderr
    assert sim.state("5")["vset"] == "7"
    rack.wait_for(lambda: rack.supply("b5")["settings"]["voltage"] == 7,
                  what="the gateway's change in the API")
    change = [e for e in rack.supply("b5")["events"] if e["type"] == "settings"][-1]
    assert change["source"] == "gateway"
    # Queries of two gateway clients interleave with the polling of both bus supplies; every
    # answer is the one asked for.
    clients = [socket.create_connection(("127.0.0.1", port), 5) for _ in range(2)]
    readers = [c.makefile("rb") for c in clients]
    try:
        for i in range(40):
            c = i % 2
            clients[c].sendall(b"*IDN?\nVOLT?\n")
            assert b"QUV60.000-12.500" in readers[c].readline()
            assert float(readers[c].readline()) == 7.0
    finally:
        for r, c in zip(readers, clients):
            r.close()
            c.close()
    assert rack.supply("b6")["link"] == "up"
    assert rack.supply("b6")["settings"]["voltage"] == 0


def test_supply_that_drops_while_another_keeps_serving(sim):
    # Time-outs of 1 s on the bus, so two in a row (a lost link) come quickly.
    bus = [f"b{a}={bus_supply(sim, a)};Timeout:1000" for a in (5, 6)]
    with Station("--supply", f"lan={sim.tcp_resource}", "--supply", bus[0], "--supply", bus[1],
                 "--poll", "lan=0.1", "--poll", "b5=0.1", "--poll", "b6=0.1") as st:
        stream = EventStream(st)
        try:
            assert st.patch("b5", {"voltage": 2, "output": True})[0] == 200
            sim.control("powercycle 5 4")
            st.wait_for(lambda: st.supply("b5")["link"] == "lost", what="b5 lost")
            status, body, _ = st.patch("b5", {"voltage": 1})
            assert status == 409, body
            # The other supply on the same bus, and the LAN one, go on.
            assert st.patch("b6", {"voltage": 4})[0] == 200
            assert st.patch("lan", {"voltage": 3})[0] == 200
            links = st.wait_for(lambda: [e for e in stream.of("link") if e["supply"] == "b5"][2:]
                                and [e for e in stream.of("link") if e["supply"] == "b5"],
                                timeout=30, what="b5 back")
            assert [e["event"] for e in links] == ["lost", "reconnected", "state_changed"], links
            assert st.supply("b5")["link"] == "up"
            assert re.fullmatch(r"reconnected after \d+\.\d s", links[1]["message"])
            # It came back from its power cycle with the output off; nothing was sent again.
            assert links[2]["differences"] == [{"setting": "output", "before": "on",
                                                "after": "off"}]
            assert "power cycle?" in links[2]["message"]
            st.wait_for(lambda: st.supply("b5")["output"] is False, what="the output off")
            assert sim.state("5")["vset"] == "2"
            assert sim.state("5")["output"] == "0"
            assert st.patch("b5", {"voltage": 1})[0] == 200
            # A dropped TCP connection is opened again.
            sim.control("drop tcp 1")
            st.wait_for(lambda: [e["event"] for e in stream.of("link")
                                 if e["supply"] == "lan"][-2:] == ["lost", "reconnected"],
                        what="lan lost and back")
            sim.control("drop tcp off")
            assert st.supply("lan")["link"] == "up"
        finally:
            stream.close()
        status, metrics, _ = st.get("/metrics")
        assert re.search(r'quven_poll_errors_total\{supply="b5"\} [1-9]', metrics)
        assert 'quven_link_up{supply="b6"} 1' in metrics
        assert 'quven_reconnects_total{supply="b5"} 1' in metrics
        assert 'quven_reconnects_total{supply="b6"} 0' in metrics


def test_another_model_at_the_address_ends_the_link_for_good():
    first = quven.Simulator("--tcp", "0", "--model", "QUV60.000-12.500")
    port = first.tcp_port
    with Station("--supply", f"lan={first.tcp_resource}", "--poll", "lan=0.1") as st:
        assert st.patch("lan", {"voltage": 12})[0] == 200
        first.stop()
        st.wait_for(lambda: st.supply("lan")["link"] == "lost", what="lan lost")
        with quven.Simulator("--tcp", str(port), "--model", "QUV20.000-38.000") as other:
            events = st.wait_for(
                lambda: [e for e in st.supply("lan")["events"] if e.get("event") == "gave_up"],
                timeout=30, what="the station to give up")
            assert "QUV20.000-38.000" in events[0]["message"]
            status, body, _ = st.patch("lan", {"voltage": 1})
            assert status == 409, body
            assert "another supply answers" in body["error"]["reason"]
            time.sleep(1)
            assert st.supply("lan")["link"] == "lost"
            # Nothing was sent to the stranger.
            assert other.state("tcp")["vset"] == "0"


def test_request_deadline_gives_504(sim):
    with Station("--supply", f"lan={sim.tcp_resource}", "--timeout", "0.3") as st:
        sim.control("delay tcp 1500")
        status, body, _ = st.post("/api/supplies/lan/protection-reset")
        assert status == 504, body
        sim.control("delay tcp 0")
        assert st.get("/api/supplies/lan")[0] == 200


def test_token_rules(sim, tmp_path):
    token_file = tmp_path / "station.token"
    with Station("--supply", f"lan={sim.tcp_resource}", "--token-file", str(token_file),
                 "--create-token", "--metrics-without-token") as st:
        token = token_file.read_text().strip()
        assert stat.S_IMODE(token_file.stat().st_mode) == 0o600
        assert str(token_file) in st.stderr
        for header, code in [({}, 401), ({"Authorization": "Bearer " + "x" * len(token)}, 401),
                             ({"Authorization": "Bearer " + token}, 200),
                             ({"Cookie": "quven_station_token=" + token}, 200)]:
            assert st.get("/api/supplies", headers=header)[0] == code
        status, _, response = st.patch("lan", {"voltage": 9})
        assert status == 401 and response.getheader("WWW-Authenticate").startswith("Bearer")
        assert sim.state("tcp")["vset"] == "0"
        assert st.get("/metrics")[0] == 200
        assert EventStream(st).status == 401
        status, page, _ = st.get("/")
        assert status == 401 and "/api/login" in page
    assert token not in st.stderr
    # The same token from the environment; metrics now need it too.
    with Station("--supply", f"lan={sim.tcp_resource}", env={"QUVEN_STATION_TOKEN": token}) as st:
        assert st.get("/metrics")[0] == 401
        assert st.get("/metrics", headers={"Authorization": "Bearer " + token})[0] == 200
        assert token not in st.stderr


@pytest.mark.parametrize("args, words", [
    (["--listen", "0.0.0.0:0"], "needs a token"),
    (["--gateway", "nope=5100"], "no supply named 'nope'"),
    (["--poll", "lan=0.001"], "polling interval"),
    (["--config", "/nonexistent/station.ini"], "cannot read the station file"),
    (["--token-file", "/nonexistent/token"], "cannot open the token file"),
])
def test_usage_errors_exit_2_with_one_line(sim, args, words):
    with pytest.raises(StationError) as failure:
        Station("--supply", f"lan={sim.tcp_resource}", *args, ready_timeout=20)
    message = str(failure.value)
    assert "exited (2)" in message and words in message


def test_station_file(sim, tmp_path):
    conf = tmp_path / "rack.ini"
    conf.write_text("[station]\ntimeout = 5\n\n"
                    f"[supply lan]\nresource = {sim.tcp_resource}\npoll_interval = 0.2\n"
                    f"[supply b6]\nresource = {sim.serial_resource}\n"
                    "options = DriverSetup=MCADDR:6\nscpi_port = 0\n")
    with Station("--config", str(conf)) as st:
        assert set(st.gateways) == {"b6"}
        assert st.supply("lan")["poll_interval"] == 0.2
        assert st.supply("b6")["identity"]["model"] == "QUV20.000-38.000"


def test_sigterm_closes_sessions_and_leaves_outputs(sim):
    st = Station("--supply", f"lan={sim.tcp_resource}", "--supply", f"b5={bus_supply(sim, 5)}")
    assert st.patch("b5", {"voltage": 2, "output": True})[0] == 200
    assert st.stop(signal.SIGTERM) == 0
    assert "stopping" in st.stderr
    assert sim.state("5")["output"] == "1"
    # The serial port is free again: another program may open it.
    done = cli("-r", sim.serial_resource, "-o", "DriverSetup=MCADDR:5", "status")
    assert done.returncode == 0, done.stderr
