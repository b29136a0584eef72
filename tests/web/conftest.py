"""The front panel in headless Chromium, against quven-station on quven-sim.

QUVEN_STATION names the station program, QUVEN_SIM the simulator (both set by ctest).
QUVEN_CHROMIUM and QUVEN_CHROMEDRIVER override where the browser and its driver are found;
otherwise they are looked up on PATH. Each test leaves a screenshot of its page in
screenshots/ under the working directory (the build folder when ctest runs it).
"""
import json
import os
import re
import select
import shutil
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

from quven import Simulator

MODEL = "QUV60.000-12.500"
SUPPLY = "bench"
POLL_SECONDS = 0.2
WAIT_SECONDS = 15
SCREENSHOTS = Path.cwd() / "screenshots"


def _program(env, *names):
    path = os.environ.get(env) or next(filter(None, map(shutil.which, names)), None)
    if not path:
        pytest.fail(f"{names[0]} not found: install it or set {env}")
    return path


class Station:
    """A quven-station process with one supply, SUPPLY, on the simulator's TCP link."""

    def __init__(self, sim, *extra, token=None):
        self.token = token
        argv = [_program("QUVEN_STATION", "quven-station"),
                "--supply", f"{SUPPLY}={sim.tcp_resource}",
                "--poll", f"{SUPPLY}={POLL_SECONDS}", "--listen", "127.0.0.1:0", *extra]
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.port = None
        try:
            self._await_ready()
        except BaseException:
            self.stop()
            raise
        self.url = f"http://127.0.0.1:{self.port}"

    def _await_ready(self):
        deadline = time.monotonic() + WAIT_SECONDS
        pending = b""
        while self.port is None:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("quven-station did not report ready in time")
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                err = self.process.stderr.read().decode(errors="replace")
                raise RuntimeError(f"quven-station exited before it was ready: {err}")
            pending += chunk
            found = re.search(rb"QUVEN-STATION READY HTTP \S+ (\d+)", pending)
            if found:
                self.port = int(found.group(1))

    def api(self, method, path, body=None):
        """(HTTP status, decoded JSON answer) of one request to the station's API."""
        data = None if body is None else json.dumps(body).encode()
        headers = {"Content-Type": "application/json"}
        if self.token:
            headers["Authorization"] = f"Bearer {self.token}"
        request = urllib.request.Request(self.url + path, data=data, method=method,
                                         headers=headers)
        try:
            with urllib.request.urlopen(request, timeout=WAIT_SECONDS) as answer:
                return answer.status, json.loads(answer.read())
        except urllib.error.HTTPError as refused:
            return refused.code, json.loads(refused.read() or b"null")

    def supply(self):
        status, detail = self.api("GET", f"/api/supplies/{SUPPLY}")
        assert status == 200, detail
        return detail

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdout, self.process.stderr):
            stream.close()


def eventually(check, what, timeout=WAIT_SECONDS):
    """Waits until check() gives something true and returns it; fails naming `what`."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            pytest.fail(f"timed out waiting for {what}")
        time.sleep(0.05)


def wait_until_up(station):
    eventually(lambda: station.supply()["link"] == "up" and station.supply()["settings"],
               "the station to reach the supply")


@pytest.fixture
def sim():
    with Simulator("--tcp", "0", "--model", MODEL) as s:
        yield s


@pytest.fixture
def station(sim):
    s = Station(sim)
    try:
        wait_until_up(s)
        yield s
    finally:
        s.stop()


def _chrome_options(profile, width, height):
    options = Options()
    options.binary_location = _program("QUVEN_CHROMIUM", "chromium", "chromium-browser")
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-dev-shm-usage", f"--user-data-dir={profile}",
                 f"--window-size={width},{height}"):
        options.add_argument(flag)
    # The sandbox needs user namespaces that root is not given; nobody else gets it turned off.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return options


class Browser:
    """One headless Chromium with its own empty profile."""

    def __init__(self, width=1280, height=1000, phone=False):
        self._profile = tempfile.mkdtemp(prefix="quven-web-")
        service = Service(executable_path=_program("QUVEN_CHROMEDRIVER", "chromedriver"))
        try:
            self.driver = webdriver.Chrome(service=service,
                                           options=_chrome_options(self._profile, width, height))
        except BaseException:
            shutil.rmtree(self._profile, ignore_errors=True)
            raise
        if phone:
            # A headless window has a minimum width; the device metrics go below it.
            self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": width, "height": height, "deviceScaleFactor": 2, "mobile": True})

    def open(self, url):
        self.driver.get(url)
        return self

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def card(self, name=SUPPLY):
        return self.driver.find_element("css selector", f'article.card[data-supply="{name}"]')

    def wait(self, check, what, timeout=WAIT_SECONDS):
        """Waits until check(driver) is true in the page; fails naming `what`."""
        try:
            return WebDriverWait(self.driver, timeout, poll_frequency=0.05).until(
                lambda d: check(d))
        except Exception as err:  # the timeout, or the element not there yet at the end
            pytest.fail(f"timed out waiting for {what}: {err}")

    def text(self, selector, name=SUPPLY):
        return self.card(name).find_element("css selector", selector).text

    def console_errors(self):
        return [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]

    def screenshot(self, name):
        SCREENSHOTS.mkdir(exist_ok=True)
        path = SCREENSHOTS / f"{name}.png"
        self.driver.save_screenshot(str(path))
        return path

    def quit(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self._profile, ignore_errors=True)


@pytest.fixture
def browsers(request):
    """Opens browsers on demand (browsers(width=...)); each leaves a screenshot at the end."""
    opened = []

    def start(**size):
        b = Browser(**size)
        opened.append(b)
        return b

    yield start
    for n, b in enumerate(opened):
        suffix = f"-{n + 1}" if len(opened) > 1 else ""
        try:
            b.screenshot(re.sub(r"[^\w-]", "_", request.node.name) + suffix)
        finally:
            b.quit()


@pytest.fixture
def page(station, browsers):
    """The panel of `station`, opened and showing its supply."""
    b = browsers().open(station.url + "/")
    b.wait(lambda d: MODEL in b.text(".model"), "the card to show the model")
    return b
