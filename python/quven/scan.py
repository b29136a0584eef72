"""Finding supplies: serial ports probed at each rate and address, hosts probed on their ports.

    import quven
    for found in quven.scan(serial=["/dev/ttyUSB0"]).found:
        print(found.resource, found.options, found.model)

A scan changes nothing on a supply: it sends the two identification queries ("*IDNX?" for the
model, "*IDN?" for serial number and firmware) and nothing else, so it opens no driver session
(an opening would switch the supply to remote and set its status registers). It behaves as the
C++ client library's quven::scan and the CLI's `quven scan`.
"""

from __future__ import annotations

import concurrent.futures
import dataclasses
import errno
import fcntl
import ipaddress
import os
import re
import select
import socket
import termios
import threading
import time
from typing import Callable, Iterable, List, Optional, Sequence

__all__ = ["BAUD_RATES", "Found", "ScanProgress", "ScanResult", "expand_subnet",
           "list_serial_ports", "scan"]

#: The rates a supply's serial port can be set to, in the order a scan tries them.
BAUD_RATES = (115200, 57600, 38400, 19200, 9600, 4800)
DEFAULT_LAN_PORT = 8003
MAX_HOSTS = 1024

_ANSWER_PAUSE = 0.035   # the pause an instrument gets after it answered
_IDENTITY_TIMEOUT = 0.5  # the second query goes to a supply that has just answered
_MAX_ANSWER = 512
_MODEL = re.compile(r"QUV[0-9.\-]+")
_SPEEDS = {rate: getattr(termios, f"B{rate}") for rate in BAUD_RATES}


@dataclasses.dataclass
class Found:
    """One supply that answered; `resource` and `options` open it."""
    resource: str
    options: str = ""
    address: Optional[int] = None
    baud: Optional[int] = None
    model: str = ""
    manufacturer: str = ""
    serial: str = ""
    firmware: str = ""


@dataclasses.dataclass
class ScanProgress:
    done: int
    total: int
    found: int
    elapsed: float
    remaining: float  # an estimate from the pace so far; 0 until there is one
    current: str


@dataclasses.dataclass
class ScanResult:
    found: List[Found] = dataclasses.field(default_factory=list)
    busy_ports: List[str] = dataclasses.field(default_factory=list)  # held by another program
    problems: List[str] = dataclasses.field(default_factory=list)
    stopped: bool = False


def model_from_idnx(answer: str) -> str:
    """The model of a *IDNX? answer: the text after the first comma, up to the first H."""
    comma = answer.find(",")
    h = answer.find("H", comma + 1) if comma >= 0 else -1
    model = answer[comma + 1:h] if h >= 0 else ""
    return model if _MODEL.fullmatch(model) else ""


def expand_subnet(cidr: str) -> List[str]:
    """The host addresses of an IPv4 subnet ("192.168.1.0/24"), at most MAX_HOSTS; raises
    ValueError naming the subnet otherwise."""
    try:
        net = ipaddress.IPv4Network(cidr, strict=False)
    except ValueError:
        raise ValueError(f"{cidr!r} is not an IPv4 subnet (for example 192.168.1.0/24)") from None
    hosts = [str(h) for h in net.hosts()] if net.prefixlen < 31 else [str(h) for h in net]
    if len(hosts) > MAX_HOSTS:
        raise ValueError(f"{cidr!r} holds {len(hosts)} addresses; a scan takes at most "
                         f"{MAX_HOSTS} (a /22): give a smaller subnet")
    return hosts


def list_serial_ports(dev_root: str = "/dev") -> List[str]:
    """Serial ports present here: /dev/serial/by-id links first, then ttyUSB*, ttyACM*, ttyS*
    devices that no link names."""
    by_id = os.path.join(dev_root, "serial", "by-id")
    links = sorted(os.path.join(by_id, n) for n in _entries(by_id))
    targets = {os.path.realpath(link) for link in links}
    devices = sorted(os.path.join(dev_root, n) for n in _entries(dev_root)
                     if re.fullmatch(r"tty(USB|ACM|S)[0-9]+", n))
    return links + [d for d in devices if d not in targets]


def _entries(path: str) -> List[str]:
    try:
        return [n for n in os.listdir(path) if not n.startswith(".")]
    except OSError:
        return []


def _check(baud: Sequence[int], addresses: Sequence[int], ports: Sequence[int],
           probe_timeout: float, max_connections: int, hosts: Sequence[str]) -> None:
    for rate in baud:
        if rate not in BAUD_RATES:
            raise ValueError(f"baud rate {rate} is not one a supply can use "
                             f"({', '.join(map(str, sorted(BAUD_RATES)))})")
    for a in addresses:
        if not 1 <= a <= 255:
            raise ValueError(f"address {a} is outside 1 to 255")
    for p in ports:
        if not 1 <= p <= 65535:
            raise ValueError(f"port {p} is not a port (1 to 65535)")
    if not 0.001 <= probe_timeout <= 10:
        raise ValueError("the probe time-out must lie between 1 ms and 10 s")
    if not 1 <= max_connections <= 256:
        raise ValueError("the number of connections at once must lie between 1 and 256")
    if len(hosts) > MAX_HOSTS:
        raise ValueError(f"a scan probes at most {MAX_HOSTS} hosts, not {len(hosts)}")


class _Line:
    """One conversation on a serial port or a socket: a query and its answer line."""

    def __init__(self, fd: int, serial: bool, stop: Optional[threading.Event]):
        self.fd, self.serial, self.stop = fd, serial, stop

    def ask(self, text: str, wait: float) -> Optional[str]:
        if self.serial:
            termios.tcflush(self.fd, termios.TCIFLUSH)
        deadline = time.monotonic() + wait
        data = text.encode("ascii")
        while data:
            try:
                data = data[os.write(self.fd, data):]
            except BlockingIOError:
                if not select.select([], [self.fd], [], max(0.0, deadline - time.monotonic()))[1]:
                    return None
            except OSError:
                return None
        line = b""
        while True:
            if self.stop is not None and self.stop.is_set():
                return None
            left = deadline - time.monotonic()
            if left < 0:
                return None
            if not select.select([self.fd], [], [], min(left, 0.05))[0]:
                continue
            try:
                chunk = os.read(self.fd, 256)
            except BlockingIOError:
                continue
            except OSError:
                return None
            if not chunk:
                return None
            line += chunk
            if b"\n" in line:
                return line.split(b"\n", 1)[0].rstrip(b"\r").decode("latin-1")
            if len(line) > _MAX_ANSWER:
                return None

    def identify(self, prefix: str, wait: float) -> Optional[Found]:
        answer = self.ask(prefix + "*IDNX?\n", wait)
        model = model_from_idnx(answer) if answer is not None else ""
        if not model:
            return None
        found = Found(resource="", model=model)
        time.sleep(_ANSWER_PAUSE)
        idn = self.ask(prefix + "*IDN?\n", max(wait, _IDENTITY_TIMEOUT))
        if idn is not None:
            fields = idn.split(",")
            found.manufacturer = fields[0]
            found.serial = fields[2] if len(fields) > 2 else ""
            found.firmware = fields[3] if len(fields) > 3 else ""
            time.sleep(_ANSWER_PAUSE)
        return found


def _set_line(fd: int, baud: int) -> None:
    attrs = termios.tcgetattr(fd)
    iflag, oflag, cflag, lflag, _, _, cc = attrs
    iflag = 0
    oflag = 0
    lflag = 0
    cflag = (cflag & ~(termios.CSIZE | termios.PARENB | termios.CSTOPB | termios.CRTSCTS)) | \
        termios.CS8 | termios.CLOCAL | termios.CREAD
    cc[termios.VMIN] = 0
    cc[termios.VTIME] = 0
    speed = _SPEEDS[baud]
    termios.tcsetattr(fd, termios.TCSANOW, [iflag, oflag, cflag, lflag, speed, speed, cc])


def scan(serial: Optional[Iterable[str]] = None, hosts: Iterable[str] = (),
         subnets: Iterable[str] = (), ports: Iterable[int] = (),
         baud: Iterable[int] = (), addresses: Iterable[int] = (),
         probe_timeout: float = 0.05, connect_timeout: float = 0.3, max_connections: int = 32,
         progress: Optional[Callable[[ScanProgress], None]] = None,
         stop: Optional[threading.Event] = None) -> ScanResult:
    """Probes the serial ports (None with no hosts: every port list_serial_ports() finds) at
    each rate and address, then every host and subnet address on each port (default 8003).
    Bad arguments raise ValueError before anything is sent. Setting `stop` ends the scan
    within one probe time, with what was found so far."""
    all_hosts = list(hosts)
    for cidr in subnets:
        all_hosts += expand_subnet(cidr)
    rates = list(baud) or list(BAUD_RATES)
    addrs = sorted(set(addresses)) or list(range(1, 256))
    lan_ports = list(ports) or [DEFAULT_LAN_PORT]
    _check(rates, addrs, lan_ports, probe_timeout, max_connections, all_hosts)
    ports_to_scan = list(serial) if serial is not None else ([] if all_hosts else
                                                             list_serial_ports())
    result = ScanResult()
    total = len(ports_to_scan) * len(rates) * len(addrs) + len(all_hosts) * len(lan_ports)
    start = time.monotonic()
    done = 0
    lock = threading.Lock()

    def step(current: str) -> None:
        nonlocal done
        with lock:
            done += 1
            if progress is not None:
                elapsed = time.monotonic() - start
                remaining = elapsed * (total - done) / done if 0 < done < total else 0.0
                progress(ScanProgress(done, total, len(result.found), elapsed, remaining, current))

    def stopped() -> bool:
        return stop is not None and stop.is_set()

    for path in ports_to_scan:
        if stopped():
            break
        _scan_port(path, rates, addrs, probe_timeout, result, step, stop)

    def probe(host: str, port: int) -> None:
        if stopped():
            return
        found = None
        try:
            with socket.create_connection((host, port), timeout=connect_timeout) as s:
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                s.setblocking(False)
                found = _Line(s.fileno(), False, stop).identify("", probe_timeout)
        except socket.gaierror as e:
            with lock:
                problem = f"{host}: {e.strerror}"
                if problem not in result.problems:
                    result.problems.append(problem)
        except OSError:
            pass
        if found is not None:
            where = f"[{host}]" if ":" in host else host
            found.resource = f"TCPIP::{where}::{port}::SOCKET"
            with lock:
                result.found.append(found)
        step(f"{host}:{port}")

    targets = [(h, p) for h in all_hosts for p in lan_ports]
    if targets and not stopped():
        with concurrent.futures.ThreadPoolExecutor(min(max_connections, len(targets))) as pool:
            list(pool.map(lambda t: probe(*t), targets))
    result.stopped = stopped()
    result.found.sort(key=lambda f: (f.resource, f.address or 0, f.baud or 0))
    return result


def _scan_port(path: str, rates: List[int], addresses: List[int], wait: float,
               result: ScanResult, step: Callable[[str], None],
               stop: Optional[threading.Event]) -> None:
    try:
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        result.problems.append(f"{path}: {e.strerror}")
        return
    try:
        # The lock a driver session takes: a port another program holds is left alone.
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as e:
            if e.errno == errno.EWOULDBLOCK:
                result.busy_ports.append(path)
            else:
                result.problems.append(f"{path}: cannot lock: {e.strerror}")
            return
        if not os.isatty(fd):
            result.problems.append(f"{path}: not a serial port")
            return
        line = _Line(fd, True, stop)
        for rate in rates:
            _set_line(fd, rate)
            for address in addresses:
                if stop is not None and stop.is_set():
                    return
                found = line.identify(f"A{address:03d}", wait)
                if found is not None:
                    found.resource = f"ASRL{path}::INSTR"
                    found.address, found.baud = address, rate
                    found.options = f"DriverSetup=MCADDR:{address};Baudrate:{rate}"
                    result.found.append(found)
                step(f"{path} at {rate}")
    finally:
        os.close(fd)
