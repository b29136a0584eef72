import http.client
import json
import os
import select
import signal
import socket
import subprocess
import threading
import time

import pytest

import quven

# One supply on TCP and two on the RS-485 bus.
SIM_ARGS = ("--tcp", "0", "--serial", "--instrument", "5=QUV60.000-12.500", "--instrument",
            "6=QUV20.000-38.000")


@pytest.fixture
def sim():
    with quven.Simulator(*SIM_ARGS) as s:
        yield s


def bus_supply(sim, address):
    return f"{sim.serial_resource},DriverSetup=MCADDR:{address}"


class StationError(RuntimeError):
    pass


class Station:
    """A quven-station process: started with the given arguments, stopped with SIGTERM."""

    def __init__(self, *args, env=None, ready_timeout=60.0):
        listen = () if "--listen" in args else ("--listen", "127.0.0.1:0")
        argv = [os.environ["QUVEN_STATION"], *listen, *args]
        environment = {k: v for k, v in os.environ.items() if k != "QUVEN_STATION_TOKEN"}
        environment.update(env or {})
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=environment)
        self.port = None
        self.gateways = {}
        self._stderr = []
        self._err_reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._err_reader.start()
        try:
            self._await_ready(ready_timeout)
        except BaseException:
            self.stop()
            raise

    def _read_stderr(self):
        for line in self.process.stderr:
            self._stderr.append(line.decode(errors="replace"))

    @property
    def stderr(self):
        return "".join(self._stderr)

    def _await_ready(self, timeout):
        deadline = time.monotonic() + timeout
        pending = b""
        out = self.process.stdout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise StationError("quven-station did not report ready in time")
            ready, _, _ = select.select([out], [], [], left)
            if not ready:
                continue
            chunk = os.read(out.fileno(), 4096)
            if not chunk:
                self.process.wait(5)
                raise StationError(f"quven-station exited ({self.process.returncode}): "
                                   f"{self.stderr}")
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                words = line.decode().split()
                if words[:3] == ["QUVEN-STATION", "READY", "HTTP"]:
                    self.port = int(words[4])
                elif words[:3] == ["QUVEN-STATION", "READY", "GATEWAY"]:
                    self.gateways[words[3]] = int(words[5])
            if self.port is not None and not pending and not select.select([out], [], [], 0.2)[0]:
                return

    def request(self, method, path, body=None, headers=None, raw=None):
        """(status, parsed JSON or text, headers) of one request."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        hdrs = dict(headers or {})
        data = raw
        if body is not None:
            data = json.dumps(body)
            hdrs.setdefault("Content-Type", "application/json")
        conn.request(method, path, body=data, headers=hdrs)
        r = conn.getresponse()
        text = r.read().decode()
        conn.close()
        kind = r.getheader("Content-Type", "")
        return r.status, (json.loads(text) if kind.startswith("application/json") else text), r

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def patch(self, name, settings, **kw):
        return self.request("PATCH", f"/api/supplies/{name}", body=settings, **kw)

    def post(self, path, body=None, **kw):
        return self.request("POST", path, body=body, **kw)

    def supply(self, name):
        status, body, _ = self.get(f"/api/supplies/{name}")
        assert status == 200, body
        return body

    def wait_for(self, test, timeout=15.0, what="condition"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = test()
            if value:
                return value
            time.sleep(0.05)
        raise AssertionError(f"timed out waiting for {what}")

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._err_reader.join(5)
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class EventStream:
    """Reads /api/events in a thread; events are kept as parsed JSON."""

    def __init__(self, station, query="", headers=None):
        self.events = []
        self._lock = threading.Lock()
        self._sock = socket.create_connection(("127.0.0.1", station.port), 10)
        extra = "".join(f"{k}: {v}\r\n" for k, v in (headers or {}).items())
        self._sock.sendall(f"GET /api/events{query} HTTP/1.1\r\nHost: 127.0.0.1\r\n{extra}"
                           f"\r\n".encode())
        self._file = self._sock.makefile("rb")
        self.status = int(self._file.readline().split()[1])
        while self._file.readline() not in (b"\r\n", b""):
            pass
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        try:
            for raw in self._file:
                line = raw.decode(errors="replace").strip()
                if line.startswith("data: "):
                    with self._lock:
                        self.events.append(json.loads(line[6:]))
        except (OSError, ValueError):
            pass

    def of(self, kind):
        with self._lock:
            return [e for e in self.events if e["type"] == kind]

    def close(self):
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._sock.close()
        self._thread.join(5)


def cli(*args, timeout=60):
    environment = {k: v for k, v in os.environ.items() if k != "QUVEN_RESOURCE"}
    return subprocess.run([os.environ["QUVEN_CLI"], *args], capture_output=True, text=True,
                          env=environment, timeout=timeout)
