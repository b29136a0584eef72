import re
import socket

import pytest
from selenium.webdriver.common.keys import Keys

from conftest import MODEL, SUPPLY, Station, eventually, wait_until_up


def field(page, key):
    return page.card().find_element("css selector", f"#{SUPPLY}-{key}")


def enter(page, key, value):
    """Types a value into a setting as a person would: select what is there, type, Enter."""
    box = field(page, key)
    box.send_keys(Keys.CONTROL, "a")
    box.send_keys(str(value), Keys.ENTER)
    return box


def points(page):
    return int(page.card().find_element("css selector", ".plot-canvas")
               .get_attribute("data-points") or 0)


def patch(station, **settings):
    status, answer = station.api("PATCH", f"/api/supplies/{SUPPLY}", settings)
    assert status == 200, answer
    return answer


def test_the_page_shows_the_model_live_readings_and_a_growing_plot(sim, station, page):
    sim.control("load tcp 24")
    patch(station, voltage=12, current_limit=1, output=True)
    assert page.text(".rating") == "60 V / 12.5 A"
    assert page.text(".link") == "link up"
    page.wait(lambda d: page.text(".volts") == "12.000" and page.text(".amps") == "0.500",
              "the readouts to show 12 V and 0.5 A")
    assert page.text(".mode") == "CV"
    assert page.text(".output-switch") == "Output ON"
    before = points(page)
    page.wait(lambda d: points(page) >= before + 5, "the plot to gain points")
    assert "samples over" in page.text(".plot-span")
    # A policy violation or a script error shows up here, not on the screen.
    assert page.console_errors() == []


def test_output_switch_reaches_the_supply_and_a_load_turns_cv_into_cc(sim, station, page):
    enter(page, "voltage", 12)
    enter(page, "current_limit", 1)
    eventually(lambda: sim.state()["vset"].startswith("12") and sim.state()["iset"] == "1",
               "the simulator to get 12 V and 1 A")
    sim.control("load tcp 100")
    switch = page.card().find_element("css selector", ".output-switch")
    switch.send_keys(Keys.SPACE)  # from the keyboard, as a focused button takes it
    eventually(lambda: sim.state()["output"] == "1", "the simulated output to switch on")
    page.wait(lambda d: page.text(".mode") == "CV", "the page to show CV")
    assert switch.get_attribute("aria-pressed") == "true"

    sim.control("load tcp 2")  # 12 V over 2 ohms wants 6 A, above the 1 A limit
    page.wait(lambda d: page.text(".mode") == "CC", "the page to show CC")
    page.wait(lambda d: page.text(".amps") == "1.000", "the current to sit at its limit")

    switch.click()
    eventually(lambda: sim.state()["output"] == "0", "the simulated output to switch off")
    page.wait(lambda d: page.text(".mode") == "OFF", "the page to show OFF")


@pytest.mark.parametrize("key, refused, start, sim_key", [
    ("voltage", 30, {"ovp_limit": 15, "voltage": 5}, "vset"),
    ("current_limit", 3, {"ocp_limit": 2, "current_limit": 1}, "iset"),
    ("uvl", 8, {"voltage": 5, "uvl": 1}, "uvl"),
])
def test_a_refused_entry_shows_the_reason_and_changes_nothing(sim, station, page, key, refused,
                                                              start, sim_key):
    patch(station, **start)
    kept = start[key]
    page.wait(lambda d: field(page, key).get_attribute("value") == str(kept),
              "the field to show the supply's value")
    status, answer = station.api("PATCH", f"/api/supplies/{SUPPLY}", {key: refused})
    assert status == 422, answer
    reason = answer["error"]["reason"]
    assert reason

    enter(page, key, refused)
    shown = page.card().find_element("css selector", f"#{SUPPLY}-{key}-reason")
    page.wait(lambda d: shown.text == reason, "the station's reason beside the field")
    assert field(page, key).get_attribute("value") == str(kept)
    assert float(sim.state()[sim_key]) == kept
    assert station.supply()["settings"][key] == kept

    # The next accepted entry clears the reason.
    enter(page, key, kept)
    page.wait(lambda d: shown.text == "", "the reason to go")


def test_every_open_page_follows_changes_from_the_api_and_from_each_other(station, browsers):
    first, second = (browsers().open(station.url + "/") for _ in range(2))
    for b in (first, second):
        b.wait(lambda d, b=b: MODEL in b.text(".model"), "both pages to load")

    patch(station, voltage=7.25, ovp_limit=20)
    for b in (first, second):
        b.wait(lambda d, b=b: field(b, "voltage").get_attribute("value") == "7.25"
               and field(b, "ovp_limit").get_attribute("value") == "20",
               "the API's change to show in every page")

    enter(first, "current_limit", 2.5)
    second.wait(lambda d: field(second, "current_limit").get_attribute("value") == "2.5",
                "one page's entry to show in the other")
    first.card().find_element("css selector", ".output-switch").click()
    second.wait(lambda d: second.text(".output-switch") == "Output ON",
                "the output to show as on in the other page")
    eventually(lambda: station.supply()["output"] is True, "the station to see the output on")


def test_a_supply_that_drops_off_its_link_shows_it_and_comes_back(sim, station, page):
    patch(station, voltage=3, output=True)
    # A power cycle: off the link, then back with its output off.
    sim.control("powercycle tcp 3")
    card = page.card()
    page.wait(lambda d: card.get_attribute("data-link") in ("lost", "reconnecting"),
              "the card to show the link down")
    assert page.text(".link") in ("link lost", "link reconnecting")
    assert page.card().find_element("css selector", ".output-switch").is_enabled() is False
    page.screenshot("link-down")
    page.wait(lambda d: card.get_attribute("data-link") == "up", "the link to come back",
              timeout=30)
    assert page.card().find_element("css selector", ".output-switch").is_enabled()
    events = page.card().find_element("css selector", ".events-list").get_attribute("textContent")
    assert "link lost" in events
    assert re.search(r"reconnected after \d+\.\d s", events)
    page.wait(lambda d: "output on -> off" in page.card().find_element(
        "css selector", ".events-list").get_attribute("textContent"),
        "the state change to be listed")
    assert "power cycle?" in page.card().find_element(
        "css selector", ".events-list").get_attribute("textContent")
    page.wait(lambda d: page.text(".output-switch") == "Output OFF", "the switch to show off")
    assert field(page, "voltage").get_attribute("value") == "3"


def test_at_phone_width_nothing_needs_sideways_scrolling(station, browsers):
    phone = browsers(width=360, height=1400, phone=True).open(station.url + "/")
    phone.wait(lambda d: MODEL in phone.text(".model"), "the card to load")
    assert phone.js("return document.documentElement.scrollWidth <= window.innerWidth")
    volts = phone.card().find_element("css selector", ".volts")
    # Readable at arm's length on a phone too: the readout stays large.
    assert float(volts.value_of_css_property("font-size").rstrip("px")) >= 36


def test_plotted_samples_export_as_csv(station, page):
    page.wait(lambda d: points(page) >= 3, "a few samples")
    page.card().find_element("css selector", ".plot-pause").click()
    assert page.text(".plot-pause") == "Resume"
    csv = page.js("""
        const card = arguments[0];
        let text = null;
        const real = URL.createObjectURL;
        URL.createObjectURL = (blob) => { text = blob.text(); return real(blob); };
        card.querySelector('.plot-csv').click();
        URL.createObjectURL = real;
        return text;""", page.card())
    lines = csv.strip().splitlines()
    assert lines[0] == "time,voltage_V,current_A,state"
    assert len(lines) - 1 >= 3
    time, volts, amps, state = lines[1].split(",")
    assert time.endswith("Z") and float(volts) == 0 and float(amps) == 0 and state == "OFF"


def test_a_station_with_a_token_opens_the_panel_only_to_its_token(sim, browsers, tmp_path):
    token = "bench-token-7f3a9c2e5d104b86"
    (tmp_path / "token").write_text(token + "\n")
    (tmp_path / "token").chmod(0o600)
    station = Station(sim, "--token-file", str(tmp_path / "token"), token=token)
    try:
        wait_until_up(station)
        b = browsers().open(station.url + "/")
        login = b.driver.find_element("name", "token")
        login.send_keys("not-the-token-0123456789", Keys.ENTER)
        b.wait(lambda d: "wrong token" in d.page_source, "the wrong token to be refused")
        assert not b.driver.find_elements("css selector", "article.card")

        b.open(station.url + "/")
        b.driver.find_element("name", "token").send_keys(token, Keys.ENTER)
        b.wait(lambda d: MODEL in b.text(".model"), "the panel behind the token")
        # The cookie carries the token to the event stream and to every change.
        b.wait(lambda d: d.find_element("id", "stream").text == "live", "the live stream")
        before = points(b)
        b.wait(lambda d: points(b) > before, "samples through the stream")
        b.card().find_element("css selector", ".output-switch").click()
        eventually(lambda: sim.state()["output"] == "1", "the output to switch on")
        switch = b.card().find_element("css selector", ".output-switch")
        b.wait(lambda d: switch.text == "Output ON" and not switch.get_attribute("aria-busy"),
               "the page to show it on")

        # Without its cookie (cleared, or the station's token changed) the panel asks again.
        b.driver.delete_all_cookies()
        switch.click()
        ask = b.driver.find_element("id", "token-input")
        b.wait(lambda d: ask.is_displayed(), "the panel to ask for the token")
        assert sim.state()["output"] == "1"
        ask.send_keys(token, Keys.ENTER)
        b.wait(lambda d: not ask.is_displayed(), "the token to be taken")
        switch.click()
        eventually(lambda: sim.state()["output"] == "0", "the output to switch off")
    finally:
        station.stop()


def test_a_trip_lights_its_indicator_and_protection_reset_restores_the_limits(sim, station, page):
    sim.control("load tcp 2")  # 12 V over 2 ohms wants 6 A: the 1 A limit trips the output
    patch(station, ovp_limit=20, voltage=12, current_limit=1, current_limit_behavior="trip")
    page.card().find_element("css selector", ".output-switch").click()
    ocp = page.card().find_element("css selector", ".trip.oc")
    page.wait(lambda d: ocp.get_attribute("data-tripped") == "true", "the OCP indicator")
    assert page.card().find_element("css selector", ".trip.ov").get_attribute(
        "data-tripped") == "false"
    page.wait(lambda d: page.text(".output-switch") == "Output OFF", "the output shown off")
    page.screenshot("tripped")

    page.card().find_element("css selector", ".protection-reset").click()
    eventually(lambda: float(sim.state()["ovp"]) == 66, "the OVP limit back at its maximum")
    page.wait(lambda d: field(page, "ovp_limit").get_attribute("value") == "66",
              "the page to show the restored OVP limit")

    # The latch lets go when the output comes on again without the cause.
    sim.control("load tcp open")
    page.card().find_element("css selector", ".output-switch").click()
    page.wait(lambda d: ocp.get_attribute("data-tripped") == "false", "the OCP indicator to clear")
    assert sim.state()["trips"] == "none"


def test_a_preset_saved_in_the_page_recalls_into_the_settings(sim, station, page):
    page.card().find_element("css selector", ".presets-box summary").click()
    presets = page.card().find_element("css selector", ".presets")
    number = presets.find_element("name", "preset")
    number.send_keys(Keys.CONTROL, "a")
    number.send_keys("3", Keys.TAB)
    for name, value in (("preset_voltage", "4.5"), ("preset_current", "0.75")):
        box = presets.find_element("name", name)
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(value)
    presets.find_element("css selector", ".preset-save").click()
    eventually(lambda: station.api("GET", f"/api/supplies/{SUPPLY}/presets/3")[1].get("voltage")
               == 4.5, "preset 3 to be stored")

    presets.find_element("css selector", ".preset-recall").click()
    page.wait(lambda d: field(page, "voltage").get_attribute("value") == "4.5"
              and field(page, "current_limit").get_attribute("value") == "0.75",
              "the recalled preset in the settings")
    assert float(sim.state()["vset"]) == 4.5


def test_the_error_queue_shows_what_the_instrument_reported(sim, station, page):
    with socket.create_connection(("127.0.0.1", sim.tcp_port), 5) as raw:
        raw.sendall(b"NO:SUCH:COMMAND\n")
        eventually(lambda: sim.state()["errors"] != "0", "the error to be queued")
    page.card().find_element("css selector", ".errors-box summary").click()
    page.card().find_element("css selector", ".errors-read").click()
    errors = page.card().find_element("css selector", ".errors-list")
    page.wait(lambda d: "-113 Undefined header" in errors.text, "the queued error in the list")
    assert sim.state()["errors"] == "0"
    page.card().find_element("css selector", ".errors-read").click()
    page.wait(lambda d: errors.text == "No error", "an empty queue")
