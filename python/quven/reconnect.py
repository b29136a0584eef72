"""Sessions that survive a lost link: the reconnect policy of a Supply, as the C++ client has it.

    with quven.Supply(resource, reconnect=quven.ReconnectPolicy(restore=True)) as psu:
        ...

When a call fails because the link is gone (VI_ERROR_CONN_LOST, a serial I/O error, or
`timeouts_for_loss` time-outs in a row), that call still raises its error: the command may or
may not have reached the supply. The next call closes the session and opens it again with the
same resource and options, waiting `first_delay`, then twice as long each time up to
`max_delay`, for at most `give_up_after` seconds from the loss; then it runs. A read that fails
again at once after that reconnect is run once more after another one; nothing else is ever
sent again on a guess.

After a reopen: another model answering there ends the policy (every later call raises
LinkGaveUp); settings that differ from the last ones this session set or read are reported as
"state changed while the link was down (power cycle?)", and with `restore` set back in an order
the limit checks accept. A restore never switches the output on unless `restore_output` was
asked for as well.

Events go to the "quven" logger (lost, state changed: WARNING; reconnected, restored: INFO;
gave up: ERROR; the LinkEvent in the record's `link_event`) and to the Supply's `on_link_event`
callback, on the thread of the call that causes them.
"""

from __future__ import annotations

import contextlib
import logging
import time
import weakref
from dataclasses import dataclass
from typing import Any, Callable, Dict, Iterator, List, NamedTuple, Optional, Tuple

from .constants import CurrentLimitBehavior
from .supply import QuvenError

log = logging.getLogger("quven")


def _status(code: int) -> int:
    return code - (1 << 32) if code >= 1 << 31 else code


CONNECTION_LOST = _status(0xBFFF00A6)
IO_ERROR = _status(0xBFFF003E)
TIMEOUT = _status(0xBFFF0015)

# Calls that change a setting, so the settings they leave are worth remembering (by prefix).
# Invalidating the cache counts too: the settings read after it are the instrument's own (a
# recalled preset's setpoints, say).
_CHANGING = ("QUVEN_Configure", "QUVEN_SetAttribute", "QUVEN_SetRamp", "QUVEN_PowerOnMode",
             "QUVEN_RecallMemory", "QUVEN_reset", "QUVEN_ResetWithDefaults",
             "QUVEN_ResetOutputProtection", "QUVEN_InvalidateAllAttributes")
# Calls that only read: one that fails again right after a reconnect may be run once more.
_READS = ("QUVEN_GetAttribute", "QUVEN_Measure", "QUVEN_QueryOutputState", "QUVEN_Query")


def _changes_settings(function: str) -> bool:
    return function.startswith(_CHANGING) and function != "QUVEN_ConfigureMemory"


class LinkGaveUp(QuvenError):
    """The reconnect policy ended: the link stayed down past give_up_after, or another model
    answers at the resource. Every later call of the Supply raises it too (status
    VI_ERROR_CONN_LOST)."""


def is_link_loss(status: int) -> bool:
    """True for a status that means the link itself is gone."""
    return status in (CONNECTION_LOST, IO_ERROR)


@dataclass
class ReconnectPolicy:
    """How a Supply reconnects. Times in seconds; `give_up_after` is measured from the loss
    (None or 0: never give up)."""

    first_delay: float = 0.5
    max_delay: float = 10.0
    give_up_after: Optional[float] = 300.0
    timeouts_for_loss: int = 3  # consecutive time-outs that count as a lost link
    restore: bool = False  # set the last known settings again after a reconnect
    restore_output: bool = False  # with restore: switch the output back on if it was on

    def __post_init__(self) -> None:
        if not self.first_delay > 0:
            raise ValueError(f"first_delay {self.first_delay!r} must be more than 0 seconds")
        if not self.max_delay >= self.first_delay:
            raise ValueError(f"max_delay {self.max_delay!r} must be at least first_delay "
                             f"{self.first_delay!r}")
        if self.give_up_after is not None and not self.give_up_after >= 0:
            raise ValueError(f"give_up_after {self.give_up_after!r} must be 0 (never) or more")
        if int(self.timeouts_for_loss) < 1:
            raise ValueError(f"timeouts_for_loss {self.timeouts_for_loss!r} must be at least 1")
        if self.restore_output and not self.restore:
            raise ValueError("restore_output needs restore=True")


class SettingDifference(NamedTuple):
    """One setting that differs, by the names used everywhere, its values as text ("12 V")."""
    setting: str
    before: str
    after: str


@dataclass(frozen=True)
class LinkEvent:
    """kind: "lost", "reconnected", "state_changed", "restored" or "gave_up"; message: one
    line for a person; down: seconds the link was down (reconnected, gave up); differences:
    what changed (state changed) or could not be set back (restored)."""
    kind: str
    message: str
    down: float = 0.0
    differences: Tuple[SettingDifference, ...] = ()


_LEVELS = {"lost": logging.WARNING, "reconnected": logging.INFO,
           "state_changed": logging.WARNING, "restored": logging.INFO, "gave_up": logging.ERROR}

# The settings in the order they are compared, with how each reads as text.
SETTINGS = ("output", "voltage", "current_limit", "current_limit_behavior", "ovp_enabled",
            "ovp_limit", "ocp_limit", "uvl", "ramp_up_time", "ramp_down_time", "power_on_last")
_UNITS = {"voltage": "V", "current_limit": "A", "ovp_limit": "V", "ocp_limit": "A", "uvl": "V",
          "ramp_up_time": "s", "ramp_down_time": "s"}


def _same(a: float, b: float) -> bool:
    # The instrument answers with seven significant digits: closer than this is the same value.
    return abs(a - b) <= 1e-6 * max(1.0, abs(a), abs(b))


def _text(name: str, value: Any) -> str:
    if name in _UNITS:
        return f"{value:.7g} {_UNITS[name]}"
    if name == "current_limit_behavior":
        return "trip" if value == CurrentLimitBehavior.TRIP else "regulate"
    if name == "power_on_last":
        return "LAST" if value else "OFF"
    return "on" if value else "off"


def read_settings(supply: Any) -> Dict[str, Any]:
    """Every setting of the supply, by name (the driver's cached values where it has them)."""
    return {name: getattr(supply, name) for name in SETTINGS}


def compare_settings(before: Dict[str, Any], after: Dict[str, Any]) -> List[SettingDifference]:
    """The settings that differ, in the order of SETTINGS."""
    out = []
    for name in SETTINGS:
        b, a = before[name], after[name]
        if name in _UNITS:
            differs = not _same(b, a)
        elif name == "current_limit_behavior":
            differs = int(b) != int(a)
        else:
            differs = bool(b) != bool(a)
        if differs:
            out.append(SettingDifference(name, _text(name, b), _text(name, a)))
    return out


def apply_settings(supply: Any, now: Dict[str, Any], wanted: Dict[str, Any],
                   output: bool) -> None:
    """Takes the supply from `now` to `wanted`, each step passing the driver's limit checks:
    limits that make room first, then the setpoints, then the limits that close in. The output
    is left alone unless `output` is true; it is then switched last (on) or first (off)."""
    def changed(name: str) -> bool:
        return not _same(wanted[name], now[name])

    regulate = int(wanted["current_limit_behavior"]) == int(CurrentLimitBehavior.REGULATE)
    if output and now["output"] and not wanted["output"]:
        supply.output = False
    ovp_changes = bool(wanted["ovp_enabled"]) != bool(now["ovp_enabled"]) or changed("ovp_limit")
    ovp_opens = not wanted["ovp_enabled"] or wanted["ovp_limit"] > now["ovp_limit"]

    def configure_ovp() -> None:
        supply._call("QUVEN_ConfigureOVP", b"", bool(wanted["ovp_enabled"]),
                     float(wanted["ovp_limit"]), refused=("ovp_limit", wanted["ovp_limit"]))

    # Limits that make room for the setpoints.
    if ovp_changes and ovp_opens:
        configure_ovp()
    if changed("uvl") and wanted["uvl"] < now["uvl"]:
        supply.uvl = wanted["uvl"]
    if int(wanted["current_limit_behavior"]) != int(now["current_limit_behavior"]):
        supply.current_limit_behavior = wanted["current_limit_behavior"]
    ocp_changes = regulate and changed("ocp_limit")
    if ocp_changes and wanted["ocp_limit"] > now["ocp_limit"]:
        supply.ocp_limit = wanted["ocp_limit"]
    # The setpoints.
    if changed("current_limit"):
        supply.current_limit = wanted["current_limit"]
    if changed("voltage"):
        supply.voltage = wanted["voltage"]
    # Limits that close in on them.
    if ovp_changes and not ovp_opens:
        configure_ovp()
    if changed("uvl") and wanted["uvl"] > now["uvl"]:
        supply.uvl = wanted["uvl"]
    if ocp_changes and wanted["ocp_limit"] < now["ocp_limit"]:
        supply.ocp_limit = wanted["ocp_limit"]
    for name in ("ramp_up_time", "ramp_down_time"):
        if changed(name):
            setattr(supply, name, wanted[name])
    if bool(wanted["power_on_last"]) != bool(now["power_on_last"]):
        supply.power_on_last = wanted["power_on_last"]
    if output and not now["output"] and wanted["output"]:
        supply.output = True


def _listed(differences: List[SettingDifference]) -> str:
    return ", ".join(f"{d.setting} {d.before} -> {d.after}" for d in differences)


class _Link:
    """The policy's state for one Supply; it sees every driver call through the Supply's
    function tables, which attach() replaces with wrapped ones."""

    def __init__(self, supply: Any, policy: ReconnectPolicy,
                 on_event: Optional[Callable[[LinkEvent], None]]) -> None:
        self._supply = weakref.ref(supply)  # no cycle: the session closes when the Supply goes
        self.policy = policy
        self.on_event = on_event
        self.inside = False
        self.lost = False
        self.gave_up = ""  # why the policy ended; every later call fails with it
        self.timeouts = 0
        self.lost_at = 0.0
        self.next_attempt = 0.0
        self.delay = policy.first_delay
        self.fresh = False  # a reconnect came just before the call that is about to run
        with self._own_calls():
            self.model = supply.model
            self.known = read_settings(supply)

    @contextlib.contextmanager
    def _own_calls(self) -> Iterator[None]:
        """Calls made by the policy itself pass straight through."""
        self.inside = True
        try:
            yield
        finally:
            self.inside = False

    def _emit(self, kind: str, message: str, down: float = 0.0,
              differences: Tuple[SettingDifference, ...] = ()) -> None:
        event = LinkEvent(kind, message, down, differences)
        log.log(_LEVELS[kind], "%s", message, extra={"link_event": event})
        if self.on_event is not None:
            self.on_event(event)

    def _fail(self, function: str, message: str) -> None:
        raise LinkGaveUp(CONNECTION_LOST, message, function)

    # ---- around each driver call -------------------------------------------------------------
    def call(self, function: str, driver: Callable[..., int], args: Tuple[Any, ...]) -> int:
        supply = self._supply()
        if self.inside:
            return driver(supply._vi, *args)
        if self.gave_up:
            self._fail(function, self.gave_up)
        if self.lost:
            self.reconnect(supply, function)
        fresh, self.fresh = self.fresh, False
        status = driver(supply._vi, *args)
        if self._is_loss(status):
            self._mark_lost(function, status)
            if fresh and function.startswith(_READS):
                self.reconnect(supply, function)
                self.fresh = False
                status = driver(supply._vi, *args)
                if self._is_loss(status):
                    self._mark_lost(function, status)
        elif status != TIMEOUT:
            self.timeouts = 0
            if status >= 0 and _changes_settings(function):
                self._remember(supply)
        return status

    def session(self, function: str = "") -> int:
        """A session to call with when the Supply has none open: the reconnect's."""
        if self.gave_up:
            self._fail(function, self.gave_up)
        supply = self._supply()
        if not self.lost:  # the session went with a reconnect cut short: try again now
            self.lost = True
        self.reconnect(supply, function)
        return supply._vi

    def _is_loss(self, status: int) -> bool:
        if is_link_loss(status):
            return True
        if status == TIMEOUT:
            self.timeouts += 1
            return self.timeouts >= self.policy.timeouts_for_loss
        return False

    def _remember(self, supply: Any) -> None:
        with self._own_calls():
            try:
                self.known = read_settings(supply)
            except Exception:  # pylint: disable=broad-except
                pass  # the next call shows what is wrong; the last known settings stay

    def _mark_lost(self, function: str, status: int) -> None:
        self.lost = True
        self.timeouts = 0
        self.lost_at = time.monotonic()
        self.delay = self.policy.first_delay
        self.next_attempt = self.lost_at + self.delay
        hex_status = f"0x{status & 0xFFFFFFFF:08X}"
        self._emit("lost", f"link lost: {function} failed with {hex_status}"
                   + (" (no answer)" if status == TIMEOUT else ""))

    def _give_up(self, function: str, message: str) -> None:
        self.gave_up = message
        self.lost = False
        self._emit("gave_up", message, time.monotonic() - self.lost_at)
        self._fail(function, message)

    def reconnect(self, supply: Any, function: str) -> None:
        limit = self.policy.give_up_after or 0.0
        with self._own_calls():
            last = ""
            now: Dict[str, Any] = {}
            while True:
                wait = self.next_attempt - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                # The reads right after the reopening belong to the attempt: a link that fails
                # again there is still the same loss, on the same give-up clock.
                try:
                    supply._reopen()
                    model = supply.model
                    if model == self.model:
                        # Whether over-voltage protection was asked for lives in the session
                        # alone (the supply only sees its limit), so the new session takes it
                        # over; setting it sends nothing.
                        supply.ovp_enabled = bool(self.known["ovp_enabled"])
                        now = read_settings(supply)
                    break
                except QuvenError as e:
                    last = str(e)
                down = time.monotonic() - self.lost_at
                if limit and down >= limit:
                    self._give_up(function, f"gave up reconnecting after {down:.1f} s: {last}")
                self.delay = min(self.delay * 2, self.policy.max_delay)
                self.next_attempt = time.monotonic() + self.delay
                if limit:
                    self.next_attempt = min(self.next_attempt, self.lost_at + limit)
            self.lost = False
            self.fresh = True
            down = time.monotonic() - self.lost_at
            if model != self.model:
                self._give_up(function, f"another supply answers at {supply.resource}: it is a "
                              f"{model}, this session's supply a {self.model}")
            self._emit("reconnected", f"reconnected after {down:.1f} s", down)
            differences = compare_settings(self.known, now)
            if not differences:
                return
            self._emit("state_changed", "state changed while the link was down (power cycle?): "
                       + _listed(differences), down, tuple(differences))
            if not self.policy.restore:
                self.known = now
                return
            apply_settings(supply, now, self.known,
                           self.policy.restore_output or not self.known["output"])
            left = compare_settings(self.known, read_settings(supply))
            self._emit("restored", "restore done except: " + _listed(left) if left
                       else "restore done", down, tuple(left))

    # ---- the wrapped function tables ---------------------------------------------------------
    def wrap(self, function: str, driver: Callable[..., int]) -> Callable[..., int]:
        def wrapped(_vi: int, *args: Any) -> int:
            return self.call(function, driver, args)
        return wrapped


class _WrappedTable(dict):
    """A Supply's table of driver functions by name, each wrapped on first use."""

    def __init__(self, link: _Link, table: Any) -> None:
        super().__init__()
        self._link = link
        self._table = table

    def __missing__(self, name: str) -> Any:
        function = self[name] = self._link.wrap(name, self._table[name])
        return function


def attach(supply: Any, policy: Any, on_event: Optional[Callable[[LinkEvent], None]]) -> _Link:
    """Puts the policy on an open Supply: every driver call of it goes through the policy. Reads
    the model and the settings it starts from."""
    if policy is True:
        policy = ReconnectPolicy()
    if not isinstance(policy, ReconnectPolicy):
        raise TypeError(f"reconnect must be True, False or a ReconnectPolicy, not {policy!r}")
    link = _Link(supply, policy, on_event)
    supply._fn = _WrappedTable(link, supply._fn)
    supply._fast = _WrappedTable(link, supply._fast)
    supply._getters = {kind: (name, link.wrap(name, f), ctype)
                       for kind, (name, f, ctype) in supply._getters.items()}
    supply._setters = {kind: (name, link.wrap(name, f))
                       for kind, (name, f) in supply._setters.items()}
    for attribute, name in (("_write_fn", "QUVEN_WriteInstrData"),
                            ("_read_fn", "QUVEN_ReadInstrData"),
                            ("_measure_fn", "QUVEN_Measure"),
                            ("_state_fn", "QUVEN_QueryOutputState")):
        setattr(supply, attribute, link.wrap(name, getattr(supply, attribute)))
    return link
