"""quven.Sequence: the sequence files of `quven run`, loaded or built in code, and played with the
same timing and the same safe stop.

    seq = quven.Sequence.load("burn-in.toml", resources={"io": "TCPIP::127.0.0.1::5025::SOCKET"})
    for problem in seq.check():
        print(problem)
    outcome = seq.run(log="run.csv")
    if not outcome.completed:
        print(outcome.cause, outcome.message)

or in code:

    seq = quven.Sequence()
    seq.supply("io", "TCPIP::127.0.0.1::5025::SOCKET", limits={"voltage": 13.0})
    seq.set("io", voltage=12.0, current_limit=1.0)
    seq.output("io", True)
    seq.wait_until("io", mode="CV", timeout=5.0)
    seq.wait(10.0)
    seq.run()

Steps are planned from the start of the run (a wait for a condition moves the rest of the plan
by as long as it took). On a trip, a refused setting, a limit exceeded, a lost link that is not
back within its `link_allowance` (or comes back changed: "state changed"), Ctrl-C or SIGTERM
every output the run switched on is switched off in the reverse order of the power-up; a second
Ctrl-C does not cut that short.
"""

import csv
import datetime
import json
import math
import os
import re
import signal
import threading
import time
import tomllib
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, Iterable, List, Optional, Sequence as Seq, Tuple

from .supply import QuvenError, Supply, is_resource_name

__all__ = ["Outcome", "Problem", "Sequence", "SequenceError"]

# name: (kind, unit); kinds: number, boolean, behavior.
SETTINGS = {
    "voltage": ("number", "V"),
    "current_limit": ("number", "A"),
    "current_limit_behavior": ("behavior", ""),
    "ovp_enabled": ("boolean", ""),
    "ovp_limit": ("number", "V"),
    "ocp_limit": ("number", "A"),
    "uvl": ("number", "V"),
    "ramp_up_time": ("number", "s"),
    "ramp_down_time": ("number", "s"),
    "power_on_last": ("boolean", ""),
}
# What the driver accepts: (factor of the rated voltage or current, or a fixed bound in s, which
# of the run's limits also bounds it, what it is called).
_BOUNDS = {
    "voltage": (1.05, "voltage", "voltage", "voltage"),
    "current_limit": (1.05, "current", "current", "current limit"),
    "ovp_limit": (1.1, "voltage", None, "OVP limit"),
    "ocp_limit": (1.1, "current", None, "OCP limit"),
    "uvl": (0.95, "voltage", None, "under-voltage limit"),
    "ramp_up_time": (99.9, None, None, "ramp-up time"),
    "ramp_down_time": (99.9, None, None, "ramp-down time"),
}
_ACTIONS = ("set", "output", "ramp", "profile", "wait", "wait_until", "measure", "log_every",
            "repeat")
_MODEL = re.compile(r"QUV(\d+(?:\.\d+)?)-(\d+(?:\.\d+)?)", re.IGNORECASE)
# VISA's link failures: connection lost, time-out, I/O error, resource gone.
_LINK_STATUSES = {-1073807194, -1073807339, -1073807298, -1073807343}

# Why a run ended, and the exit code `quven run` gives it.
CAUSES = {
    "completed": 0, "failed": 1, "trip": 3, "refused setting": 4, "limit exceeded": 5,
    "link lost": 6, "wait timed out": 7, "state changed": 8, "interrupted": 130,
    "terminated": 143,
}
# A link that keeps coming back only to go again is not ridden out for ever.
_MOST_LOSSES = 3


def _number(value: float) -> str:
    return f"{value:g}"


def describe(setting: str, value: float) -> str:
    kind, unit = SETTINGS[setting]
    if kind == "boolean":
        return "on" if value else "off"
    if kind == "behavior":
        return "trip" if value else "regulate"
    return f"{_number(value)} {unit}"


def rating_of(model: str) -> Optional[Tuple[float, float]]:
    """(rated volts, rated amperes) from a model name such as QUV20.000-38.000."""
    m = _MODEL.fullmatch(model or "")
    return (float(m.group(1)), float(m.group(2))) if m else None


@dataclass
class Problem:
    file: str
    line: int
    message: str

    def __str__(self) -> str:
        where = f"{self.file}:{self.line}" if self.line else self.file
        return f"{where}: {self.message}" if where else self.message


class SequenceError(ValueError):
    """A file or a sequence with problems; `problems` lists them all."""

    def __init__(self, problems: List[Problem]) -> None:
        self.problems = problems
        super().__init__("\n".join(str(p) for p in problems))


@dataclass
class Outcome:
    cause: str                      # a key of CAUSES
    message: str
    elapsed: float = 0.0
    off_failures: List[str] = field(default_factory=list)

    @property
    def completed(self) -> bool:
        return self.cause == "completed"

    @property
    def exit_code(self) -> int:
        return CAUSES[self.cause]


@dataclass
class _SupplySpec:
    name: str
    resource: str = ""
    options: str = ""
    model: str = ""
    limits: Dict[str, float] = field(default_factory=dict)
    line: int = 0
    link_allowance: Optional[float] = None  # none: the run's


@dataclass
class _Recovery:
    """What became of a lost link: back (as the run left it), not back, or state changed."""
    result: str = "not back"
    message: str = ""
    setting_in_effect: bool = True  # back after a failed setting: the supply shows it


@dataclass
class _Step:
    kind: str
    supplies: List[str]
    args: Dict[str, Any]
    line: int = 0
    label: str = ""
    steps: List["_Step"] = field(default_factory=list)  # repeat


class _Stopped(Exception):
    def __init__(self, cause: str, message: str) -> None:
        super().__init__(message)
        self.cause = cause
        self.message = message


class _LinkWaitCut(Exception):
    """Raised by the signal handler into the reconnect policy's pause, so that Ctrl-C or
    SIGTERM ends the wait for a lost link at once."""


class _RailError(Exception):
    def __init__(self, kind: str, message: str) -> None:
        super().__init__(message)
        self.kind = kind  # refused, link, failed


@dataclass
class Reading:
    voltage: float = 0.0
    current: float = 0.0
    mode: str = "OFF"
    over_voltage: bool = False
    over_current: bool = False


def _apply_order(values: List[Tuple[str, float]], now: Dict[str, float]) -> List[Tuple[str, float]]:
    """Limits that widen first, then the setpoints, then limits that narrow; a behaviour of
    regulate first and of trip last (no OCP limit can be set while it is trip)."""
    def stage(item: Tuple[str, float]) -> int:
        name, value = item
        if name == "current_limit_behavior":
            return 4 if value else 0
        if name in ("ovp_limit", "ocp_limit"):
            return 1 if value >= now.get(name, 0.0) else 3
        if name == "uvl":
            return 1 if value <= now.get(name, 0.0) else 3
        return 2 if name in ("voltage", "current_limit") else 3
    return sorted(values, key=stage)


def _reconnect() -> Any:
    """The binding's reconnect module, or None where this binding has none."""
    try:
        from . import reconnect  # pylint: disable=import-outside-toplevel
    except ImportError:
        return None
    return reconnect


def _applied(before: Dict[str, Any], values: List[Tuple[str, float]]) -> Dict[str, Any]:
    """The settings once a step's values are applied to `before`, as the rail applies them."""
    after = dict(before)
    given = dict(values)
    for name, value in values:
        kind = SETTINGS[name][0]
        after[name] = bool(value) if kind == "boolean" else int(value) if kind == "behavior" \
            else float(value)
        if name == "ovp_limit":
            after["ovp_enabled"] = bool(given.get("ovp_enabled", 1))
    return after


class _SupplyRail:
    """A quven.Supply as the run sees it. With an allowance, the Supply carries the binding's
    reconnect policy and recover() judges what came back; the safe stop opens a lost link once
    more on a session of its own."""

    def __init__(self, supply: Supply, options: str = "", allowance: float = 0.0,
                 news: Optional[List[Any]] = None) -> None:
        self.supply = supply
        self.options = options
        self.news = news if news is not None else []  # the policy's events, as they come
        self.model = supply.model
        self.policy = allowance > 0
        self.known = _reconnect().read_settings(supply) if self.policy else {}
        self.intended: Optional[Dict[str, Any]] = None
        self.cut = False  # a stop cut the wait for the link short: the policy still waits

    def _guard(self, setting: bool, call: Callable[[], Any]) -> Any:
        try:
            return call()
        except QuvenError as e:
            kind = "link" if e.status in _LINK_STATUSES else ("refused" if setting else "failed")
            raise _RailError(kind, str(e)) from e

    def _gave_up(self) -> bool:
        return any(e.kind == "gave_up" for e in self.news)

    def apply(self, values: List[Tuple[str, float]]) -> None:
        def go() -> None:
            psu = self.supply
            names = {n for n, _ in values}
            now = {}
            if names & {"ovp_limit", "ocp_limit", "uvl"}:
                now = {"ovp_limit": psu.ovp_limit, "ocp_limit": psu.ocp_limit, "uvl": psu.uvl}
            given = dict(values)
            for name, value in _apply_order(values, now):
                if name == "ovp_enabled" and "ovp_limit" in given:
                    continue  # the limit's own turn applies both
                if name == "ovp_limit" and not given.get("ovp_enabled", 1):
                    psu.ovp_enabled = False
                    continue
                kind = SETTINGS[name][0]
                setattr(psu, name, bool(value) if kind == "boolean" else
                        int(value) if kind == "behavior" else float(value))
            if self.policy:  # as the driver holds them now: its cache, no exchange
                self.known = _reconnect().read_settings(psu)
        if self.policy:
            self.intended = _applied(self.known, values)
        self._guard(True, go)
        self.intended = None

    def output(self, on: bool) -> None:
        def go() -> None:
            self.supply.output = on
        if self.policy:
            self.intended = dict(self.known, output=on)
        self._guard(True, go)
        if self.policy:
            self.known["output"] = on
        self.intended = None

    def read_part(self, part: int, into: Reading) -> None:
        def go() -> None:
            psu = self.supply
            if part == 0:
                into.voltage = psu.measure_voltage()
            elif part == 1:
                into.current = psu.measure_current()
            elif part == 2:
                mode = psu.state
                into.mode = mode if mode in ("CV", "CC") else "OFF"
            elif into.mode == "OFF":
                into.over_voltage = psu.over_voltage_tripped
                into.over_current = psu.over_current_tripped
        self.intended = None
        self._guard(False, go)

    parts = 4

    def read(self) -> Reading:
        r = Reading()
        for part in range(self.parts):
            self.read_part(part, r)
        return r

    def safe_off(self) -> None:
        if not self.supply.closed and not self.cut:
            try:
                self.output(False)
                return
            except _RailError as e:
                if e.kind != "link":
                    raise
                if self.policy and not self._gave_up():
                    raise  # the policy still waits: the runner's recover() gives it its time

        def again() -> None:
            # Once more on a session of its own, past the policy; a supply of another model
            # that answers there now is not the run's to switch.
            resource = self.supply.resource
            self.supply.close()
            self.policy = False
            self.supply = Supply(resource, self.options)
            if self.supply.model != self.model:
                raise _RailError("failed", f"another supply answers there now (a "
                                 f"{self.supply.model}, not the {self.model}); left alone")
            self.supply.output = False
        self._guard(True, again)

    def recover(self, seconds: float) -> _Recovery:
        """Waits at most `seconds` for the supply to answer (the policy reopens the session)
        and compares its settings with those the run left it in; sends nothing."""
        if not self.policy or self._gave_up() or self.cut:
            return _Recovery()
        rc = _reconnect()
        start = time.monotonic()
        self.news.clear()
        now = None
        while now is None:
            try:
                self.supply.invalidate_cache()  # through the policy: reconnects first
                now = rc.read_settings(self.supply)
            except (QuvenError, ValueError) as e:
                if self._gave_up() or isinstance(e, rc.LinkGaveUp) or \
                        time.monotonic() >= start + seconds:
                    return _Recovery("not back", getattr(e, "description", "") or str(e))
                time.sleep(min(0.1, max(0.0, start + seconds - time.monotonic())))
        wanted = self.intended or self.known
        if not wanted["ovp_enabled"]:  # with the OVP off the driver picks the limit
            wanted = dict(wanted, ovp_limit=now["ovp_limit"])
        # Only the driver keeps the OVP switch: a new session has its own.
        from_before = [d for d in rc.compare_settings(self.known, now)
                       if d.setting != "ovp_enabled"]
        from_wanted = {d.setting for d in rc.compare_settings(wanted, now)
                       if d.setting != "ovp_enabled"}
        # Neither the settings before nor the interrupted setting's: a change from elsewhere.
        foreign = [d for d in from_before if d.setting in from_wanted]
        self.known, self.intended = now, None
        if foreign:
            return _Recovery("state changed", "its state changed while the link was down "
                             "(power cycle?): " + ", ".join(f"{d.setting} {d.before} -> {d.after}"
                                                             for d in foreign))
        back = [e.message for e in self.news if e.kind == "reconnected"]
        return _Recovery("back", back[-1] if back else
                         f"answering again after {time.monotonic() - start:.1f} s",
                         setting_in_effect=not from_wanted)


class Sequence:
    """Supplies, limits and steps of one run; see the module's text."""

    def __init__(self, *, log_every: float = 1.0, link_allowance: float = 0.0) -> None:
        self.log_every = float(log_every)
        self.link_allowance = float(link_allowance)
        self.file = ""
        self._supplies: List[_SupplySpec] = []
        self._steps: List[_Step] = []
        self._target = self._steps

    # ---- building ---------------------------------------------------------------------------
    def supply(self, name: str, resource: str = "", options: str = "", *, model: str = "",
               limits: Optional[Dict[str, float]] = None,
               link_allowance: Optional[float] = None) -> "Sequence":
        """`link_allowance`: this supply's own, instead of the run's."""
        self._supplies.append(_SupplySpec(
            name, resource, options, model, dict(limits or {}),
            link_allowance=None if link_allowance is None else float(link_allowance)))
        return self

    def allowance_of(self, name: str) -> float:
        """The seconds a lost link of this supply may take to come back."""
        spec = next(s for s in self._supplies if s.name == name)
        return self.link_allowance if spec.link_allowance is None else spec.link_allowance

    def _add(self, kind: str, supplies: Any, **args: Any) -> "Sequence":
        names = [supplies] if isinstance(supplies, str) else list(supplies or [])
        self._target.append(_Step(kind, names, args))
        return self

    def set(self, supplies: Any, **settings: Any) -> "Sequence":
        """Settings by their names; current_limit_behavior takes "regulate"/"trip" too."""
        values = []
        for name, value in settings.items():
            if name not in SETTINGS:
                raise ValueError(f"unknown setting {name!r} (known: {', '.join(SETTINGS)})")
            if SETTINGS[name][0] == "behavior" and isinstance(value, str):
                if value not in ("regulate", "trip"):
                    raise ValueError(f"{name} must be \"regulate\" or \"trip\"")
                value = value == "trip"
            values.append((name, float(value)))
        return self._add("set", supplies, values=values)

    def output(self, supplies: Any, on: bool) -> "Sequence":
        return self._add("output", supplies, on=on)

    def ramp(self, supplies: Any, setting: str, start: float, to: float, seconds: float,
             step: float = 0.1) -> "Sequence":
        return self._add("ramp", supplies, setting=setting, start=start, to=to, seconds=seconds,
                         step=step)

    def profile(self, supplies: Any, rows: Seq[Seq[float]], *, repeat: int = 1,
                period: Optional[float] = None) -> "Sequence":
        return self._add("profile", supplies, rows=[tuple(r) for r in rows], repeat=repeat,
                         period=period)

    def wait(self, seconds: float) -> "Sequence":
        return self._add("wait", [], seconds=seconds)

    def wait_until(self, supplies: Any, *, mode: Optional[str] = None,
                   voltage: Optional[float] = None, tolerance: float = 0.05, timeout: float,
                   poll: float = 0.1) -> "Sequence":
        return self._add("wait_until", supplies, mode=mode, voltage=voltage, tolerance=tolerance,
                         timeout=timeout, poll=poll)

    def measure(self, supplies: Any = None) -> "Sequence":
        return self._add("measure", supplies or [s.name for s in self._supplies])

    def log_every_step(self, seconds: float) -> "Sequence":
        return self._add("log_every", [], seconds=seconds)

    def repeat(self, count: int) -> "_Repeat":
        """with seq.repeat(3): ... -- the steps added inside play `count` times."""
        return _Repeat(self, count)

    # ---- files ------------------------------------------------------------------------------
    @classmethod
    def load(cls, path: str, resources: Optional[Dict[str, str]] = None) -> "Sequence":
        """A TOML sequence file, or a CSV profile for one supply (named by `resources`)."""
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if path.endswith(".csv"):
            names = list(resources or {})
            if len(names) != 1:
                raise ValueError("a CSV profile plays on one supply: give resources={NAME: ...}")
            problems: List[Problem] = []
            rows = _profile_rows(text, path, problems)
            if not rows and not problems:
                problems.append(Problem(path, 0, "the profile has no rows"))
            if problems:
                raise SequenceError(problems)
            seq = cls()
            seq.file = path
            seq.supply(names[0], resources[names[0]])
            first = {"voltage": rows[0][1]}
            if rows[0][2] is not None:
                first["current_limit"] = rows[0][2]
            seq.set(names[0], **first).output(names[0], True)
            seq._add("profile", names[0], rows=[(t, v, i) for t, v, i, _ in rows], repeat=1,
                     period=None, lines=[n for *_, n in rows])
            return seq.output(names[0], False)
        seq = cls.loads(text, path)
        for name, resource in (resources or {}).items():
            seq.bind(name, resource)
        return seq

    @classmethod
    def loads(cls, text: str, file: str = "<text>") -> "Sequence":
        try:
            data = tomllib.loads(text)
        except tomllib.TOMLDecodeError as e:
            m = re.search(r"line (\d+)", str(e))
            raise SequenceError([Problem(file, int(m.group(1)) if m else 0, str(e))]) from e
        seq = cls()
        seq.file = file
        _Reader(seq, text, file).read(data)
        return seq

    def bind(self, name: str, resource: str, options: str = "") -> "Sequence":
        for s in self._supplies:
            if s.name == name:
                s.resource = resource
                if options:
                    s.options = options
                return self
        known = ", ".join(s.name for s in self._supplies)
        raise ValueError(f"the sequence has no supply {name!r} (its supplies: {known})")

    # ---- checks and the plan ----------------------------------------------------------------
    def check(self, models: Optional[Dict[str, str]] = None) -> List[Problem]:
        """Every setting against the supply's limits and, where a model is known (the file's, or
        models[name]), its rating. Opens no session."""
        problems: List[Problem] = []
        specs = {s.name: s for s in self._supplies}
        for step in self._steps:
            for name in step.supplies:
                if name not in specs:
                    problems.append(Problem(self.file, step.line, f"no supply {name!r}"))
        if problems:
            return problems

        def check_value(spec: _SupplySpec, setting: str, value: float, line: int,
                        context: str) -> None:
            model = (models or {}).get(spec.name) or spec.model
            if SETTINGS[setting][0] != "number" or setting not in _BOUNDS:
                return
            head = f"{spec.name}: {context}{describe(setting, value)} "
            if not math.isfinite(value):
                problems.append(Problem(self.file, line, f"{spec.name}: {setting} is not finite"))
                return
            if value < 0:
                problems.append(Problem(self.file, line,
                                        head + "is negative: a setting cannot be negative"))
                return
            factor, rated, limit, what = _BOUNDS[setting]
            if limit and limit in spec.limits and value > spec.limits[limit]:
                unit = "V" if limit == "voltage" else "A"
                problems.append(Problem(self.file, line, head + f"is above the run's {limit} "
                                        f"limit {_number(spec.limits[limit])} {unit}"))
            if rated is None:
                if value > factor:
                    problems.append(Problem(self.file, line,
                                            head + f"is above the largest {what}, {factor} s"))
                return
            rating = rating_of(model)
            if rating:
                bound = factor * (rating[0] if rated == "voltage" else rating[1])
                if value > bound:
                    problems.append(Problem(self.file, line, head + f"is above the largest {what} "
                                            f"the model {model} accepts, {bound:g} "
                                            f"{SETTINGS[setting][1]}"))

        def walk(steps: List[_Step]) -> None:
            for step in steps:
                for name in step.supplies:
                    spec = specs[name]
                    if step.kind == "set":
                        for setting, value in step.args["values"]:
                            check_value(spec, setting, float(value), step.line, "")
                    elif step.kind == "ramp":
                        check_value(spec, step.args["setting"], step.args["start"], step.line,
                                    "ramp from ")
                        check_value(spec, step.args["setting"], step.args["to"], step.line,
                                    "ramp to ")
                    elif step.kind == "profile":
                        lines = step.args.get("lines") or [step.line] * len(step.args["rows"])
                        for (t, v, *i), line in zip(step.args["rows"], lines):
                            check_value(spec, "voltage", v, line, "profile row ")
                            if i and i[0] is not None:
                                check_value(spec, "current_limit", i[0], line, "profile row ")
                    elif step.kind == "wait_until" and step.args.get("voltage") is not None:
                        check_value(spec, "voltage", step.args["voltage"], step.line,
                                    "wait_until ")
                walk(step.steps)
        walk(self._steps)
        return problems

    def plan(self) -> Tuple[List[str], List[Dict[str, Any]], float]:
        """(step texts, actions in time order, planned seconds). Each action: kind, at (seconds
        from the start), step (index into the texts), supplies and what the kind needs."""
        texts: List[str] = []
        actions: List[Dict[str, Any]] = []
        clock = [0.0]

        def add(kind: str, step: _Step, at: float, **extra: Any) -> None:
            actions.append(dict(kind=kind, at=at, step=len(texts) - 1, supplies=step.supplies,
                                **extra))

        def walk(steps: List[_Step], prefix: str) -> None:
            for i, step in enumerate(steps):
                number = f"{prefix}{i + 1}/{len(steps)}"
                if step.kind == "repeat":
                    for p in range(step.args["count"]):
                        walk(step.steps, f"{number} pass {p + 1}/{step.args['count']} > ")
                    continue
                texts.append(f"{number} {_describe_step(step)}")
                t = clock[0]
                a = step.args
                if step.kind == "set":
                    add("set", step, t, values=[(n, float(v)) for n, v in a["values"]])
                elif step.kind == "output":
                    add("output", step, t, on=bool(a["on"]))
                elif step.kind == "ramp":
                    n = max(1, math.ceil(a["seconds"] / a["step"] - 1e-9))
                    for k in range(n + 1):
                        f = k / n
                        v = a["to"] if k == n else a["start"] + (a["to"] - a["start"]) * f
                        add("set", step, t + a["seconds"] * f, values=[(a["setting"], v)])
                    clock[0] += a["seconds"]
                elif step.kind == "profile":
                    rows = a["rows"]
                    period = a["period"] if a["period"] is not None else rows[-1][0]
                    for p in range(a["repeat"]):
                        last = p + 1 == a["repeat"]
                        for row in rows:
                            # A row at the end of a pass gives way to the next pass's first row.
                            if not last and rows[0][0] + period <= row[0]:
                                continue
                            values = [("voltage", float(row[1]))]
                            if len(row) > 2 and row[2] is not None:
                                values.append(("current_limit", float(row[2])))
                            add("set", step, t + period * p + row[0], values=values)
                    clock[0] += period * (a["repeat"] - 1) + max(period, rows[-1][0])
                elif step.kind == "wait":
                    clock[0] += a["seconds"]
                elif step.kind == "wait_until":
                    add("wait_until", step, t, **a)
                elif step.kind == "measure":
                    add("measure", step, t)
                elif step.kind == "log_every":
                    add("log_every", step, t, seconds=a["seconds"])
        walk(self._steps, "")
        actions.append(dict(kind="end", at=clock[0], step=max(0, len(texts) - 1), supplies=[]))
        return texts, actions, clock[0]

    # ---- running ----------------------------------------------------------------------------
    def run(self, *, log: Optional[str] = None, supplies: Optional[Dict[str, Supply]] = None,
            stop: Optional[threading.Event] = None,
            progress: Optional[Callable[[str, float, float], None]] = None) -> Outcome:
        """Opens the supplies not given in `supplies` (name: open Supply), checks the steps
        against their identified models, plays the plan and returns how it ended. Raises
        SequenceError, before anything is sent, when a check fails. `stop` (an Event) ends the
        run from another thread as Ctrl-C does; `log` is a CSV file like `quven run --log`."""
        problems = self.check()
        problems += [Problem(self.file, s.line, f"supply {s.name!r} has no resource")
                     for s in self._supplies if not s.resource and s.name not in (supplies or {})]
        if problems:
            raise SequenceError(problems)
        rc = _reconnect()
        for spec in self._supplies:
            psu = (supplies or {}).get(spec.name)
            if self.allowance_of(spec.name) > 0 and (
                    rc is None or (psu is not None and getattr(psu, "_link", None) is None)):
                problems.append(Problem(self.file, spec.line, (
                    f"{spec.name}: a link_allowance needs a reconnecting Supply, which this "
                    "binding does not have" if rc is None else
                    f"{spec.name}: a link_allowance needs a reconnecting Supply: open it with "
                    "reconnect=... or leave it to the run to open")))
        if problems:
            raise SequenceError(problems)
        opened: List[Supply] = []
        rails = []
        try:
            for spec in self._supplies:
                psu = (supplies or {}).get(spec.name)
                options = _opening_options(spec.resource, spec.options)
                allowance = self.allowance_of(spec.name)
                news: List[Any] = []
                if psu is None:
                    if allowance > 0:
                        # As quven run: a time-out is a lost link already; nothing restored.
                        policy = rc.ReconnectPolicy(first_delay=0.1, max_delay=1.0,
                                                    give_up_after=allowance, timeouts_for_loss=1)
                        psu = Supply(spec.resource, options, reconnect=policy,
                                     on_link_event=news.append)
                    else:
                        psu = Supply(spec.resource, options)
                    opened.append(psu)
                rails.append(_SupplyRail(psu, options, allowance, news))
            models = {s.name: r.supply.model for s, r in zip(self._supplies, rails)}
            for spec in self._supplies:
                if spec.model and spec.model.upper() != models[spec.name].upper():
                    raise SequenceError([Problem(self.file, spec.line,
                                                 f"{spec.name}: the file names model {spec.model}"
                                                 f", but the supply is a {models[spec.name]}")])
            problems = self.check(models)
            if problems:
                raise SequenceError(problems)
            return _Runner(self, rails, stop, progress).run(log)
        finally:
            for rail in rails:
                if rail.supply not in (supplies or {}).values():
                    rail.supply.close()
            for psu in opened:
                psu.close()


def _opening_options(resource: str, options: str) -> str:
    """Status checking on, as `quven run` opens, so that a supply that refuses a command is
    noticed; later entries win, so the caller's own options still decide. A logical name keeps
    the options of its configuration store entry."""
    if not is_resource_name(resource):
        return options
    return "QueryInstrStatus=1" + ("," + options if options else "")


class _Repeat:
    def __init__(self, seq: Sequence, count: int) -> None:
        self.seq, self.count = seq, int(count)

    def __enter__(self) -> Sequence:
        step = _Step("repeat", [], {"count": self.count})
        self.seq._target.append(step)
        self._outer = self.seq._target
        self.seq._target = step.steps
        return self.seq

    def __exit__(self, *exc: Any) -> None:
        self.seq._target = self._outer


def _describe_step(step: _Step) -> str:
    who = ",".join(step.supplies)
    a = step.args
    if step.kind == "set":
        text = f"set {who}" + "".join(f" {n}={describe(n, float(v))}" for n, v in a["values"])
    elif step.kind == "output":
        text = f"output {who} {'on' if a['on'] else 'off'}"
    elif step.kind == "ramp":
        text = (f"ramp {who} {a['setting']} {describe(a['setting'], a['start'])} to "
                f"{describe(a['setting'], a['to'])} in {_number(a['seconds'])} s")
    elif step.kind == "profile":
        text = f"profile {who} ({len(a['rows'])} rows"
        text += f", {a['repeat']} passes)" if a["repeat"] > 1 else ")"
    elif step.kind == "wait":
        text = f"wait {_number(a['seconds'])} s"
    elif step.kind == "wait_until":
        cond = a["mode"] or f"{_number(a['voltage'])} V +/- {_number(a['tolerance'])} V"
        text = f"wait until {who} {cond} (at most {_number(a['timeout'])} s)"
    elif step.kind == "measure":
        text = f"measure {who}"
    else:
        text = (f"log every {_number(a['seconds'])} s" if a["seconds"] > 0
                else "background log off")
    return f"{step.label}: {text}" if step.label else text


def _profile_rows(text: str, file: str, problems: List[Problem]) -> List[Tuple[float, float,
                                                                               Optional[float],
                                                                               int]]:
    rows: List[Tuple[float, float, Optional[float], int]] = []
    first = True
    for number, raw in enumerate(text.splitlines(), 1):
        if not raw.strip() or raw.startswith("#"):
            continue
        cells = raw.split(",")
        values = []
        for cell in cells:
            try:
                value = float(cell)
            except ValueError:
                continue
            if math.isfinite(value):
                values.append(value)
        was_first, first = first, False
        if len(values) != len(cells):
            if was_first and not values:
                continue  # a header
            problems.append(Problem(file, number, "a profile row is time,voltage or "
                                    "time,voltage,current (numbers)"))
            continue
        if len(cells) not in (2, 3):
            problems.append(Problem(file, number,
                                    "a profile row has 2 or 3 columns: time,voltage[,current]"))
            continue
        if values[0] < 0:
            problems.append(Problem(file, number, "a profile row's time cannot be negative"))
        elif rows and values[0] <= rows[-1][0]:
            problems.append(Problem(file, number, "profile row times must increase"))
        rows.append((values[0], values[1], values[2] if len(values) == 3 else None, number))
    return rows


class _Reader:
    """The TOML tree into a Sequence. tomllib keeps no positions: a problem names the line of
    its supply's table, or of its step's action key (a step inside a repeat, its repeat's)."""

    def __init__(self, seq: Sequence, text: str, file: str) -> None:
        self.seq, self.file = seq, file
        self.problems: List[Problem] = []
        lines = text.splitlines()
        self.lines = lines
        # A step's line: that of its action key after its [[steps]] header, else the header's.
        self.step_lines = []
        action = re.compile(r"\s*(" + "|".join(_ACTIONS) + r")\s*=")
        for i, l in enumerate(lines):
            if not re.match(r"\s*\[\[\s*steps\s*\]\]", l):
                continue
            line = i + 1
            for j in range(i + 1, len(lines)):
                if lines[j].lstrip().startswith("["):
                    break
                if action.match(lines[j]):
                    line = j + 1
                    break
            self.step_lines.append(line)

    def line_of_supply(self, name: str) -> int:
        for i, l in enumerate(self.lines):
            if re.match(rf"\s*\[\s*supplies\.{re.escape(name)}\s*\]", l) or \
                    re.match(rf"\s*{re.escape(name)}\s*=", l):
                return i + 1
        return 0

    def problem(self, line: int, message: str) -> None:
        self.problems.append(Problem(self.file, line, message))

    def read(self, data: Dict[str, Any]) -> None:
        for key in data:
            if key not in ("run", "supplies", "steps"):
                self.problem(0, f"unknown key {key!r} in the file (known: run, supplies, steps)")
        run = data.get("run", {})
        for key, value in run.items():
            if key in ("log_every", "link_allowance") and _is_number(value) and value >= 0:
                setattr(self.seq, key, float(value))
            else:
                self.problem(0, f"[run] {key!r}: known are log_every and link_allowance, "
                                "seconds, 0 or more")
        supplies = data.get("supplies")
        if not isinstance(supplies, dict) or not supplies:
            self.problem(1, "the file names no supplies ([supplies.NAME])")
        else:
            for name, table in supplies.items():
                self.read_supply(name, table)
        steps = data.get("steps")
        if not isinstance(steps, list) or not steps:
            self.problem(1, "the file has no steps ([[steps]])")
        else:
            for index, table in enumerate(steps):
                line = self.step_lines[index] if index < len(self.step_lines) else 0
                step = self.read_step(table, line, 0)
                if step:
                    self.seq._steps.append(step)
        if self.problems:
            raise SequenceError(self.problems)

    def read_supply(self, name: str, table: Any) -> None:
        line = self.line_of_supply(name)
        if not isinstance(table, dict):
            self.problem(line, f"supply {name!r} must be a table")
            return
        spec = _SupplySpec(name, line=line)
        for key, value in table.items():
            if key in ("resource", "options", "model") and isinstance(value, str):
                setattr(spec, key, value)
            elif key == "link_allowance" and _is_number(value) and value >= 0:
                spec.link_allowance = float(value)
            elif key == "link_allowance":
                self.problem(line, f"'link_allowance' in supply {name!r} must be 0 or more "
                                   "seconds")
            elif key == "limits" and isinstance(value, dict):
                for limit, v in value.items():
                    if limit in ("voltage", "current", "power") and _is_number(v) and v > 0:
                        spec.limits[limit] = float(v)
                    else:
                        self.problem(line, f"the limits of supply {name!r}: {limit!r} must be "
                                     "voltage, current or power, above 0")
            else:
                self.problem(line, f"unknown key {key!r} in supply {name!r} (known: resource, "
                                   "options, model, limits, link_allowance)")
        if spec.model and not rating_of(spec.model):
            self.problem(line, f"model {spec.model!r} of supply {name!r} is not a model name "
                               "(QUV<volts>-<amperes>, e.g. QUV20.000-38.000)")
        self.seq._supplies.append(spec)

    def targets(self, table: Dict[str, Any], line: int, what: str, everyone: bool) -> List[str]:
        known = [s.name for s in self.seq._supplies]
        if "supply" in table and "supplies" in table:
            self.problem(line, f"{what}: give 'supply' or 'supplies', not both")
            return []
        names = table.get("supplies", [table["supply"]] if "supply" in table else None)
        if names is None:
            if everyone:
                return known
            self.problem(line, f"{what} needs 'supply' (or 'supplies')")
            return []
        if not isinstance(names, list) or not all(isinstance(n, str) for n in names) or not names:
            self.problem(line, f"{what}: 'supplies' must be a list of supply names")
            return []
        for n in names:
            if n not in known:
                self.problem(line, f"no supply {n!r} in [supplies] (known: {', '.join(known)})")
        return names

    def read_step(self, table: Any, line: int, depth: int) -> Optional[_Step]:
        if not isinstance(table, dict):
            self.problem(line, "a step must be a table")
            return None
        actions = [a for a in _ACTIONS if a in table]
        if len(actions) != 1:
            self.problem(line, "a step needs one of: " + ", ".join(_ACTIONS) if not actions else
                         "a step has more than one action; give each its own [[steps]]")
            return None
        kind = actions[0]
        allowed = {kind, "name"} | ({"steps"} if kind == "repeat" else set())
        for key in table:
            if key not in allowed:
                self.problem(line, f"unknown key {key!r} in a {kind} step")
        label = table.get("name", "")
        body = table[kind]
        what = f"the {kind} step"
        if kind in ("wait", "log_every"):
            if not _is_number(body) or body < 0:
                self.problem(line, f"'{kind}' must be a number of seconds, 0 or more")
                return None
            return _Step(kind, [], {"seconds": float(body)}, line, label)
        if kind == "repeat":
            count = body.get("count") if isinstance(body, dict) else body
            if not isinstance(count, int) or isinstance(count, bool) or not 1 <= count <= 10**6:
                self.problem(line, "'repeat' must be a count from 1 to 1000000")
                return None
            inner = table.get("steps")
            if not isinstance(inner, list) or not inner or depth >= 8:
                self.problem(line, "a repeat step needs its own steps: steps = [ ... ] or "
                                   "[[steps.steps]]")
                return None
            steps = [s for s in (self.read_step(t, line, depth + 1) for t in inner) if s]
            return _Step("repeat", [], {"count": count}, line, label, steps)
        if kind == "measure" and body is True:
            return _Step("measure", [s.name for s in self.seq._supplies], {}, line, label)
        if not isinstance(body, dict):
            self.problem(line, f"'{kind}' must be a table, e.g. {kind} = {{ supply = \"...\" }}")
            return None
        names = self.targets(body, line, what, kind == "measure")
        args = {k: v for k, v in body.items() if k not in ("supply", "supplies")}
        before = len(self.problems)
        step = getattr(self, "_" + kind)(args, line, what)
        if step is None or len(self.problems) > before or not names:
            return None
        return _Step(kind, names, step, line, label)

    def _number(self, args: Dict[str, Any], key: str, line: int, what: str,
                required: bool = True, default: Optional[float] = None,
                positive: bool = False) -> Optional[float]:
        if key not in args:
            if required:
                self.problem(line, f"{what} needs '{key}'")
            return default
        value = args[key]
        if not _is_number(value) or (positive and value <= 0):
            self.problem(line, f"'{key}' in {what} must be a number" +
                         (" above 0" if positive else ""))
            return default
        return float(value)

    def _known(self, args: Dict[str, Any], line: int, what: str, known: Iterable[str]) -> None:
        for key in args:
            if key not in known:
                self.problem(line, f"unknown key {key!r} in {what}")

    def _set(self, args: Dict[str, Any], line: int, what: str) -> Optional[Dict[str, Any]]:
        values = []
        for name, value in args.items():
            if name not in SETTINGS:
                self.problem(line, f"unknown setting {name!r} (known: {', '.join(SETTINGS)})")
                continue
            kind = SETTINGS[name][0]
            if kind == "boolean":
                if not isinstance(value, bool):
                    self.problem(line, f"{name} must be true or false")
                    continue
                value = 1.0 if value else 0.0
            elif kind == "behavior":
                if value not in ("regulate", "trip"):
                    self.problem(line, f"{name} must be \"regulate\" or \"trip\"")
                    continue
                value = 1.0 if value == "trip" else 0.0
            elif not _is_number(value):
                self.problem(line, f"{name} must be a number in {SETTINGS[name][1]}")
                continue
            values.append((name, float(value)))
        if not values and not self.problems:
            self.problem(line, f"{what} changes no setting")
        return {"values": values}

    def _output(self, args: Dict[str, Any], line: int, what: str) -> Optional[Dict[str, Any]]:
        self._known(args, line, what, ("on",))
        if not isinstance(args.get("on"), bool):
            self.problem(line, f"{what} needs on = true or on = false")
            return None
        return {"on": args["on"]}

    def _ramp(self, args: Dict[str, Any], line: int, what: str) -> Optional[Dict[str, Any]]:
        self._known(args, line, what, ("setting", "from", "to", "seconds", "step"))
        if args.get("setting") not in ("voltage", "current_limit"):
            self.problem(line, f"{what}: setting must be \"voltage\" or \"current_limit\"")
        seconds = self._number(args, "seconds", line, what)
        if seconds is not None and seconds < 0:
            self.problem(line, f"'seconds' in {what} must be 0 or more seconds")
        return {"setting": args.get("setting"), "start": self._number(args, "from", line, what),
                "to": self._number(args, "to", line, what), "seconds": seconds,
                "step": self._number(args, "step", line, what, False, 0.1, positive=True)}

    def _profile(self, args: Dict[str, Any], line: int, what: str) -> Optional[Dict[str, Any]]:
        self._known(args, line, what, ("file", "rows", "repeat", "period"))
        if ("file" in args) == ("rows" in args):
            self.problem(line, f"{what} needs 'file' (a CSV of time, voltage[, current]) or "
                               "'rows', one of them")
            return None
        lines = None
        if "file" in args:
            path = args["file"]
            if not os.path.isabs(path):
                path = os.path.join(os.path.dirname(self.file), path)
            try:
                with open(path, encoding="utf-8") as f:
                    parsed = _profile_rows(f.read(), path, self.problems)
            except OSError:
                self.problem(0, f"{path}: cannot read the profile")
                return None
            rows = [(t, v, i) for t, v, i, _ in parsed]
            lines = [n for *_, n in parsed]
        else:
            rows = []
            for row in args["rows"] if isinstance(args["rows"], list) else [None]:
                if not isinstance(row, list) or len(row) not in (2, 3) or \
                        not all(_is_number(x) for x in row):
                    self.problem(line, f"{what}: a row is [time, voltage] or "
                                       "[time, voltage, current]")
                    return None
                if rows and row[0] <= rows[-1][0]:
                    self.problem(line, f"{what}: row times must increase")
                rows.append((float(row[0]), float(row[1]),
                             float(row[2]) if len(row) == 3 else None))
        if not rows:
            self.problem(line, f"{what}: the profile has no rows")
            return None
        repeat = args.get("repeat", 1)
        if not isinstance(repeat, int) or isinstance(repeat, bool) or not 1 <= repeat <= 10**6:
            self.problem(line, f"{what}: repeat must be a count from 1 to 1000000")
        period = self._number(args, "period", line, what, False, None, positive=True)
        if period is not None and period < rows[-1][0]:
            self.problem(line, f"{what}: period is shorter than the last row's time")
        if repeat != 1 and (period if period is not None else rows[-1][0]) <= 0:
            self.problem(line, f"{what}: a repeated profile needs a period above 0")
        return {"rows": rows, "repeat": repeat, "period": period, "lines": lines}

    def _wait_until(self, args: Dict[str, Any], line: int, what: str) -> Optional[Dict[str, Any]]:
        self._known(args, line, what, ("mode", "voltage", "tolerance", "timeout", "poll"))
        if ("mode" in args) == ("voltage" in args):
            self.problem(line, f"{what} needs mode = \"CV\"|\"CC\" or voltage = V, one of them")
        if "mode" in args and args["mode"] not in ("CV", "CC"):
            self.problem(line, f"{what}: mode must be \"CV\" or \"CC\"")
        return {"mode": args.get("mode"),
                "voltage": self._number(args, "voltage", line, what, False),
                "tolerance": self._number(args, "tolerance", line, what, False, 0.05, True),
                "timeout": self._number(args, "timeout", line, what, True, None, True),
                "poll": self._number(args, "poll", line, what, False, 0.1, True)}

    def _measure(self, args: Dict[str, Any], line: int, what: str) -> Optional[Dict[str, Any]]:
        self._known(args, line, what, ())
        return {}


def _is_number(value: Any) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool) and \
        math.isfinite(value)


_LOG_COLUMNS = ["time", "elapsed_s", "planned_s", "step", "supply", "event", "name", "value",
                "voltage_V", "current_A", "power_W", "mode", "trip"]


class _Runner:
    """The plan played against the monotonic clock; the same rules as `quven run`."""

    FIRST_PART_COST = 0.05  # a part not yet timed counts as one exchange

    def __init__(self, seq: Sequence, rails: List[_SupplyRail], stop: Optional[threading.Event],
                 progress: Optional[Callable[[str, float, float], None]]) -> None:
        self.seq = seq
        self.names = [s.name for s in seq._supplies]
        self.specs = seq._supplies
        self.rails = rails
        self.wake = stop or threading.Event()
        self.cause: Optional[str] = None
        self.requests = 0
        self.waiting_for_link = False
        self.progress = progress
        self.texts, self.actions, self.duration = seq.plan()

    # Ctrl-C and SIGTERM set the cause and wake the sleeper instead of raising; only the wait
    # for a lost link, which sleeps inside the reconnect policy, is cut short by an exception.
    def _on_signal(self, number: int, frame: Any) -> None:
        self.requests += 1
        if self.cause is None:
            self.cause = "terminated" if number == signal.SIGTERM else "interrupted"
        self.wake.set()
        # Not inside the Supply's own code, where a session just opened would be lost; a
        # second Ctrl-C, which finds the policy in its pause, cuts it short then.
        if self.waiting_for_link and (frame is None or
                                      frame.f_globals.get("__name__") != Supply.__module__):
            self.waiting_for_link = False
            raise _LinkWaitCut()

    def run(self, log_path: Optional[str]) -> Outcome:
        main = threading.current_thread() is threading.main_thread()
        saved = {}
        if main:
            for s in (signal.SIGINT, signal.SIGTERM):
                saved[s] = signal.signal(s, self._on_signal)
        log_file = open(log_path, "w", newline="", encoding="utf-8") if log_path else None
        self.log_file = log_file
        self.json_lines = bool(log_path) and log_path.lower().endswith((".jsonl", ".ndjson"))
        self.writer = csv.writer(log_file, lineterminator="\n") if log_file else None
        if self.writer and not self.json_lines:
            self.writer.writerow(_LOG_COLUMNS)
        try:
            return self._play()
        finally:
            if log_file:
                log_file.close()
            for s, handler in saved.items():
                signal.signal(s, handler)

    def _elapsed(self) -> float:
        return time.monotonic() - self.start

    def _log(self, event: str, supply: str = "", name: str = "", value: str = "",
             planned: Optional[float] = None, reading: Optional[Reading] = None,
             elapsed: Optional[float] = None, step: Optional[str] = None) -> None:
        if not self.writer:
            return
        at = self._elapsed() if elapsed is None else elapsed
        wall = self.wall + datetime.timedelta(seconds=at)
        cells = [wall.strftime("%Y-%m-%dT%H:%M:%S.") + f"{wall.microsecond // 1000:03d}Z",
                 f"{at:.6f}", "" if planned is None else f"{planned:.6f}",
                 self.texts[self.step] if step is None and self.texts else (step or ""), supply,
                 event, name, value]
        trip = ""
        if reading:
            trip = "ov+oc" if reading.over_voltage and reading.over_current else \
                "ov" if reading.over_voltage else "oc" if reading.over_current else ""
            cells += [f"{reading.voltage:.6f}", f"{reading.current:.6f}",
                      f"{reading.voltage * reading.current:.6f}", reading.mode, trip]
        else:
            cells += ["", "", "", "", ""]
        if self.json_lines:
            # The CSV's columns; numbers as numbers, what the row does not have left out.
            row: Dict[str, Any] = dict(zip(_LOG_COLUMNS, cells))
            row["elapsed_s"] = round(at, 6)
            if planned is None:
                del row["planned_s"]
            else:
                row["planned_s"] = round(planned, 6)
            if reading:
                row.update(voltage_V=round(reading.voltage, 6), current_A=round(reading.current, 6),
                           power_W=round(reading.voltage * reading.current, 6))
            else:
                for key in _LOG_COLUMNS[8:]:
                    del row[key]
            self.log_file.write(json.dumps(row) + "\n")
        else:
            self.writer.writerow(cells)
        self.log_file.flush()  # a log that someone watches, or that must survive a crash

    def _check_stop(self) -> None:
        if self.cause is None and self.wake.is_set():
            self.cause = "interrupted"
        if self.cause:
            raise _Stopped(self.cause, "stopped by Ctrl-C (SIGINT)" if self.cause == "interrupted"
                           else "stopped by SIGTERM")

    def _sleep_until(self, when: float) -> None:
        left = when - time.monotonic()
        if left > 0:
            self.wake.wait(left)

    def _play(self) -> Outcome:
        self.start = time.monotonic()
        self.wall = datetime.datetime.now(datetime.timezone.utc)
        self.shift = 0.0
        self.step = 0
        self.powered: List[int] = []
        self.on = [False] * len(self.rails)
        self.log_every = self.seq.log_every
        self.next_round = self.start
        self.next_read = 0
        self.part = 0
        self.partial = Reading()
        self.partial_start = 0.0
        self.cost = [[self.FIRST_PART_COST] * r.parts for r in self.rails]
        self.last_progress = self.start
        outcome = Outcome("completed", "completed")
        try:
            for action in self.actions:
                self.step = action["step"]
                due = self.start + action["at"] + self.shift
                self._idle_until(due)
                self._check_stop()
                self._progress()
                self._execute(action, due)
        except _Stopped as stopped:
            outcome = Outcome(stopped.cause, stopped.message)
        except _LinkWaitCut:  # a signal just as the wait ended: the stop all the same
            self.waiting_for_link = False
            outcome = Outcome(self.cause or "interrupted", "stopped by Ctrl-C (SIGINT)"
                              if self.cause != "terminated" else "stopped by SIGTERM")
        outcome.elapsed = self._elapsed()
        self._log("end" if outcome.completed else "stop", name=outcome.cause,
                  value=outcome.message)
        if not outcome.completed:
            self._safe_stop(outcome)
        return outcome

    def _progress(self) -> None:
        if self.progress and self.texts:
            self.progress(self.texts[self.step], self._elapsed(),
                          max(0.0, self.duration + self.shift - self._elapsed()))

    def _idle_until(self, due: float) -> None:
        while True:
            self._check_stop()
            now = time.monotonic()
            if now >= due:
                return
            if self.log_every > 0 and now >= self.next_round and self.rails:
                fits = now + self.cost[self.next_read][self.part] * 1.25 < due
                overdue = now >= self.next_round + max(self.log_every, 1.0)
                if fits or overdue:
                    self._read_background()
                    continue
            wake = min(due, now + 1.0)
            if self.log_every > 0 and self.next_round > now:
                wake = min(wake, self.next_round)
            self._sleep_until(wake)
            if time.monotonic() - self.last_progress >= 1.0:
                self.last_progress = time.monotonic()
                self._progress()

    def _guarded(self, supply: int, what: str, call: Callable[[], Any],
                 setting: bool = False) -> bool:
        """Runs a call on a supply; every failure stops the run with its cause, but a lost link
        that comes back within the supply's allowance in the state the run left it. False: a
        reading lost that way. A setting that had not reached the supply is sent again once the
        read-back has shown that."""
        who = self.names[supply]
        allowance = self.seq.allowance_of(who)
        losses = 0
        while True:
            try:
                call()
                return True
            except _RailError as e:
                if e.kind == "refused":
                    raise _Stopped("refused setting", f"{who}: {what} refused: {e}") from e
                if e.kind != "link":
                    raise _Stopped("failed", f"{who}: {what} failed: {e}") from e
                lost = f"{who}: link lost ({what})"
                if allowance <= 0:
                    raise _Stopped("link lost", f"{lost}: {e}") from e
                if losses == _MOST_LOSSES:
                    raise _Stopped("link lost", f"{lost}, {losses + 1} times in one step: {e}") \
                        from e
                losses += 1
                self._log("note", who, "link lost", str(e))
                self.waiting_for_link = True
                try:
                    back = self.rails[supply].recover(allowance)
                except _LinkWaitCut:
                    self.rails[supply].cut = True
                    back = _Recovery("not back", "stopped while waiting for the link")
                finally:
                    self.waiting_for_link = False
                self._check_stop()
                if back.result == "not back":
                    raise _Stopped("link lost", f"{lost} and not back within "
                                   f"{_number(allowance)} s: {back.message or e}") from e
                if back.result == "state changed":
                    raise _Stopped("state changed",
                                   f"{who}: the link came back, but {back.message}") from e
                nxt = (" skipped" if not setting else " had reached the supply"
                       if back.setting_in_effect else " had not reached the supply: sent again")
                self._log("note", who, "link back",
                          (f"{back.message}; " if back.message else "") + what + nxt)
                if not setting:
                    return False
                if back.setting_in_effect:
                    return True
            except (OSError, ValueError) as e:
                raise _Stopped("failed", f"{who}: {what} failed: {e}") from e

    def _read_background(self) -> None:
        supply = self.next_read
        before = time.monotonic()
        if self.part == 0:
            self.partial = Reading()
            self.partial_start = before
        part = self.part
        ok = self._guarded(supply, "reading",
                           lambda: self.rails[supply].read_part(part, self.partial))
        self.cost[supply][part] = time.monotonic() - before
        self.part += 1
        complete = ok and self.part == self.rails[supply].parts
        if not ok or complete:
            self.part = 0
            self.next_read += 1
            if self.next_read == len(self.rails):
                self.next_read = 0
                self.next_round += self.log_every
                if self.next_round + self.log_every < time.monotonic():
                    self.next_round = time.monotonic()
        if complete:
            self._check(supply, self.partial, self.partial_start)

    def _read(self, supply: int) -> Reading:
        box: List[Reading] = []
        before = time.monotonic()
        if self._guarded(supply, "reading", lambda: box.append(self.rails[supply].read())):
            self._check(supply, box[0], before)
            return box[0]
        return Reading()

    def _check(self, supply: int, r: Reading, taken: float) -> None:
        spec = self.specs[supply]
        self._log("reading", spec.name, reading=r, elapsed=taken - self.start)
        if self.on[supply] and (r.over_voltage or r.over_current):
            kind = "over-voltage" if r.over_voltage else "over-current"
            raise _Stopped("trip", f"{spec.name} tripped ({kind} protection); its output is off")
        for what, value, unit in (("voltage", r.voltage, "V"), ("current", r.current, "A"),
                                  ("power", r.voltage * r.current, "W")):
            limit = spec.limits.get(what)
            if limit is not None and value > limit:
                raise _Stopped("limit exceeded", f"{spec.name}: measured {what} {value:g} {unit} "
                               f"is above the run's limit {limit:g} {unit}")

    def _execute(self, action: Dict[str, Any], due: float) -> None:
        kind = action["kind"]
        planned = action["at"] + self.shift
        indices = [self.names.index(n) for n in action["supplies"]]
        if kind == "set":
            what = ", ".join(f"{n} {describe(n, v)}" for n, v in action["values"])
            for i in indices:
                sent = [self._elapsed()]

                def apply(i: int = i) -> None:
                    sent[0] = self._elapsed()  # the time of the attempt that took
                    self.rails[i].apply(action["values"])
                self._guarded(i, what, apply, setting=True)
                for name, value in action["values"]:
                    self._log("set", self.names[i], name, _number(value), planned,
                              elapsed=sent[0])
        elif kind == "output":
            for i in indices:
                if action["on"]:
                    # Listed first: an output whose switching-on failed half-way still goes off.
                    if i in self.powered:
                        self.powered.remove(i)
                    self.powered.append(i)
                sent = [self._elapsed()]

                def switch(i: int = i) -> None:
                    sent[0] = self._elapsed()
                    self.rails[i].output(action["on"])
                self._guarded(i, "output on" if action["on"] else "output off", switch,
                              setting=True)
                self.on[i] = action["on"]
                self._log("output", self.names[i], "output", "on" if action["on"] else "off",
                          planned, elapsed=sent[0])
        elif kind == "wait_until":
            self._wait_until(action, indices, due)
        elif kind == "measure":
            for i in indices:
                self._read(i)
        elif kind == "log_every":
            self.log_every = action["seconds"]
            self.next_round = time.monotonic() + action["seconds"]
            self.next_read = 0
            self.part = 0

    def _wait_until(self, action: Dict[str, Any], indices: List[int], due: float) -> None:
        deadline = time.monotonic() + action["timeout"]
        met = [False] * len(indices)
        while True:
            self._check_stop()
            for k, i in enumerate(indices):
                if not met[k]:
                    r = self._read(i)
                    met[k] = r.mode == action["mode"] if action["mode"] else \
                        abs(r.voltage - action["voltage"]) <= action["tolerance"]
            if all(met):
                break
            now = time.monotonic()
            if now >= deadline:
                who = ", ".join(self.names[i] for k, i in enumerate(indices) if not met[k])
                cond = action["mode"] or (f"{_number(action['voltage'])} V "
                                          f"(+/- {_number(action['tolerance'])} V)")
                raise _Stopped("wait timed out", f"{who} did not reach {cond} within "
                               f"{_number(action['timeout'])} s")
            self._sleep_until(min(deadline, now + action["poll"]))
        self.shift += max(0.0, time.monotonic() - due)

    def _safe_stop(self, outcome: Outcome) -> None:
        for i in reversed(self.powered):
            who = self.names[i]
            for attempt in range(2):
                sent = self._elapsed()
                try:
                    self.rails[i].safe_off()
                    self._log("off", who, "output", "off", elapsed=sent, step="safe stop")
                    break
                except _RailError as e:
                    # Given its time to come back, in whatever state, it is tried once more.
                    allowance = self.seq.allowance_of(who)
                    if attempt == 0 and e.kind == "link" and allowance > 0:
                        self.rails[i].recover(allowance)
                        continue
                    outcome.off_failures.append(f"{who}: {e}")
                except (OSError, ValueError) as e:
                    outcome.off_failures.append(f"{who}: {e}")
                self._log("off-failed", who, "output", outcome.off_failures[-1],
                          step="safe stop")
                break
