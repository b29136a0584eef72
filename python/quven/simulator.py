"""Running quven-sim from Python: a supply to talk to without hardware.

    with Simulator("--tcp", "0") as sim:
        with Supply(sim.tcp_resource) as psu:
            ...
        sim.control("load tcp 2")   # a 2-ohm load on the TCP supply
"""

from __future__ import annotations

import os
import select
import shutil
import socket
import subprocess
import threading
import time
from typing import Any, Dict, List, Optional, Union

SIMULATOR_ENV = "QUVEN_SIM"


class SimulatorError(RuntimeError):
    pass


class Simulator:
    """A quven-sim process with its links. Arguments are quven-sim's own ("--tcp", "0",
    "--serial", "--instrument", "5=QUV60.000-12.500"); a control channel is always opened."""

    def __init__(self, *args: str, executable: Optional[str] = None, ready_timeout: float = 10.0,
                 log: Union[str, os.PathLike, None] = None) -> None:
        exe = executable or os.environ.get(SIMULATOR_ENV) or shutil.which("quven-sim")
        if not exe:
            raise SimulatorError(f"quven-sim not found: set {SIMULATOR_ENV} or put it on PATH")
        argv = [exe, *args]
        if "--control" not in args:
            argv += ["--control", "0"]
        if log:
            argv += ["--log", str(log)]
        # With --exit-with-stdin the simulator ends when this process does, even if it dies.
        argv.append("--exit-with-stdin")
        self._process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE)
        self.tcp_port: Optional[int] = None
        self.serial_path: Optional[str] = None
        self.control_port: Optional[int] = None
        self._control: Optional[socket.socket] = None
        self._reader: Any = None
        self._lock = threading.Lock()
        try:
            self._await_ready(ready_timeout)
        except BaseException:
            self.stop()
            raise
        # Keep the pipe drained so a chatty simulator never blocks on its stdout.
        self._drain = threading.Thread(target=self._process.stdout.read, daemon=True)
        self._drain.start()

    def _await_ready(self, timeout: float) -> None:
        deadline = time.monotonic() + timeout
        pending = b""
        out = self._process.stdout
        while self.control_port is None:
            left = deadline - time.monotonic()
            if left <= 0:
                raise SimulatorError("quven-sim did not report ready in time")
            ready, _, _ = select.select([out], [], [], left)
            if not ready:
                continue
            chunk = os.read(out.fileno(), 4096)
            if not chunk:
                err = self._process.stderr.read().decode(errors="replace").strip()
                raise SimulatorError(f"quven-sim exited before it was ready: {err}")
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                self._ready_line(line.decode(errors="replace").split())

    def _ready_line(self, words: List[str]) -> None:
        if len(words) < 4 or words[:2] != ["QUVEN-SIM", "READY"]:
            return
        kind = words[2]
        if kind == "TCP" and len(words) >= 5:
            self.tcp_port = int(words[4])
        elif kind == "SERIAL":
            self.serial_path = words[3]
        elif kind == "CONTROL" and len(words) >= 5:
            self.control_port = int(words[4])

    @property
    def tcp_resource(self) -> str:
        if self.tcp_port is None:
            raise SimulatorError("the simulator has no TCP supply (start it with --tcp 0)")
        return f"TCPIP::127.0.0.1::{self.tcp_port}::SOCKET"

    @property
    def serial_resource(self) -> str:
        if self.serial_path is None:
            raise SimulatorError("the simulator has no serial bus (start it with --serial)")
        return f"ASRL{self.serial_path}::INSTR"

    def control(self, line: str) -> str:
        """Sends one control command ("load tcp 2", "mute MEAS", "state 5") and returns the
        text after OK; an ERR answer raises SimulatorError."""
        with self._lock:
            if self._control is None:
                self._control = socket.create_connection(("127.0.0.1", self.control_port), 5)
                self._reader = self._control.makefile("rb")
            self._control.sendall(line.encode() + b"\n")
            reply = self._reader.readline().decode(errors="replace").strip()
        if not reply.startswith("OK"):
            raise SimulatorError(f"control {line!r}: {reply or 'no answer'}")
        return reply[2:].strip()

    def state(self, target: str = "tcp") -> Dict[str, str]:
        """The supply's state from the control channel as a dict of strings."""
        words = self.control(f"state {target}").split()
        return dict(word.split("=", 1) for word in words if "=" in word)

    def stop(self) -> None:
        if self._control is not None:
            try:
                self._control.sendall(b"quit\n")
            except OSError:
                pass
            self._reader.close()
            self._control.close()
            self._control = None
        if self._process.poll() is None:
            try:
                self._process.stdin.close()
                self._process.wait(5)
            except (OSError, subprocess.TimeoutExpired):
                self._process.kill()
                self._process.wait()
        for stream in (self._process.stdin, self._process.stdout, self._process.stderr):
            try:
                stream.close()
            except OSError:
                pass

    def __enter__(self) -> "Simulator":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.stop()
