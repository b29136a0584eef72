"""The Supply class: one driver session on one power supply."""

from __future__ import annotations

import contextlib
import ctypes
import logging
import math
import warnings
from typing import Any, Callable, Dict, Iterator, List, Optional, Tuple, Union

from . import _library, refusal
from ._library import ViBoolean, ViInt16, ViInt32, ViReal64, ViSession, ViStatus
from ._open_failure import explain_open_failure
from .constants import (ATTRIBUTES, BOOLEAN, INT32, REAL64, SESSION, STRING, CurrentLimitBehavior,
                        Measurement, OutputState)

_ENCODING = "utf-8"
_MAX_TEXT = 1 << 20  # a required size above this is a warning code, not a size
# VISA's completion codes of a read (the termination character came, the count was reached)
# are positive but no warning.
_READ_COMPLETIONS = (0x3FFF0005, 0x3FFF0006)
_READ_TERMINATED = 0x3FFF0005
_READ_MAX_COUNT = 0x3FFF0006
_ANSWER = 4096  # bytes one read of query() takes
_KEPT_COMMANDS = 64  # distinct command texts whose framed bytes a Supply keeps
_INVALID_VALUE = -0x4005FFF0  # 0xBFFA0010 as a ViStatus
_INT32 = (-(1 << 31), (1 << 31) - 1)
_UINT32 = (0, (1 << 32) - 1)
_MAX_TIMEOUT = 600.0  # seconds; the driver takes 1 ms to 600 s

log = logging.getLogger("quven")
_log_enabled = log.isEnabledFor
_DEBUG = logging.DEBUG
# The logger's own record of the levels it has been asked about, emptied whenever a level changes
# (a logger without one gets an empty dict). A hot path asks it with one dict look-up: False is
# "DEBUG off"; True or not known yet sends the call through _outcome, which asks isEnabledFor
# and so fills it in.
_known_level = getattr(log, "_cache", {}).get

Attribute = Union[str, int]


class QuvenError(Exception):
    """A driver call failed. `status` is the ViStatus (negative), `description` the text that
    QUVEN_GetError composed, `function` the driver function that failed, `reason` the binding's
    explanation of a refused value ("30 V is above the OVP limit 15 V: raise the OVP limit
    first") or of a failed opening ("nothing accepts connections at 10.0.0.5 port 8003"), or
    ""."""

    def __init__(self, status: int, description: str, function: Optional[str] = None,
                 reason: str = "") -> None:
        self.status = status
        self.description = description
        self.function = function
        self.reason = reason
        where = f"{function}: " if function else ""
        text = f"{reason} [{description}]" if reason else description
        super().__init__(f"{where}{text}")

    @property
    def hex(self) -> str:
        return f"0x{self.status & 0xFFFFFFFF:08X}"


class _Functions(dict):
    """A library's functions by name, each looked up on the library once; `fast` holds the hot
    paths' functions without argument types (see _library.HOT), `getters` and `setters` the
    generic attribute functions by value type: (name, function[, ctypes type of the value])."""

    def __init__(self, lib: Any) -> None:
        super().__init__()
        self.lib = lib
        fast = self.fast = {name: _library.unchecked(lib, name) for name in _library.HOT}
        self.getters = {kind: (f"QUVEN_GetAttribute{kind}", fast[f"QUVEN_GetAttribute{kind}"],
                               ctype)
                        for kind, ctype in ((INT32, ViInt32), (REAL64, ViReal64),
                                            (BOOLEAN, ViBoolean), (SESSION, ViSession))}
        self.setters = {kind: (f"QUVEN_SetAttribute{kind}", fast[f"QUVEN_SetAttribute{kind}"])
                        for kind in (INT32, REAL64, BOOLEAN, SESSION, STRING)}

    def __missing__(self, name: str) -> Any:
        function = self[name] = getattr(self.lib, name)
        return function


_function_tables: dict = {}  # id(library) -> _Functions, which keeps the library alive


def _functions(lib: Any) -> _Functions:
    table = _function_tables.get(id(lib))
    if table is None or table.lib is not lib:
        table = _function_tables[id(lib)] = _Functions(lib)
    return table


class QuvenWarning(UserWarning):
    """A driver call succeeded with a warning status."""


def _encode(text: Optional[str]) -> Optional[bytes]:
    """A text for the driver; a NUL would cut it short without a word, so it is refused."""
    if text is None:
        return None
    data = str(text).encode(_ENCODING)
    if b"\0" in data:
        raise ValueError(f"a text for the driver cannot hold a NUL character: {text!r}")
    return data


def _decode(raw: bytes) -> str:
    return raw.decode(_ENCODING, "replace")


def _integer(value: Any, what: str, bounds: Tuple[int, int] = _INT32) -> int:
    """An integer for a C parameter; one outside its C type is refused before any call, since
    ctypes would wrap it silently."""
    number = int(value)
    low, high = bounds
    if not low <= number <= high:
        raise ValueError(f"{what} {number} is outside the range of its C type ({low} to {high})")
    return number


def error_message(status: int, session: int = 0, library: Any = None) -> str:
    """QUVEN_error_message: the driver's description of a status code."""
    lib = library or _library.load()
    buffer = ctypes.create_string_buffer(256)
    lib.QUVEN_error_message(session, _integer(status, "status"), buffer)
    return _decode(buffer.value)


def _describe(lib: Any, vi: int, status: int) -> str:
    """The session's recorded error as QUVEN_GetError composes it (and clears it); the code's
    description when nothing was recorded."""
    code = ViStatus(0)
    size = lib.QUVEN_GetError(vi, ctypes.byref(code), 0, None)
    text = ""
    if 1 < size < _MAX_TEXT:
        buffer = ctypes.create_string_buffer(size)
        if lib.QUVEN_GetError(vi, ctypes.byref(code), size, buffer) >= 0:
            text = _decode(buffer.value).rstrip("\n")
    if not text:
        text = f"Primary Error: (Hex 0x{status & 0xFFFFFFFF:08X}) " + \
            error_message(status, vi, lib)
    return text


_resolved: dict = {}  # name or id -> (id, type): a repeated get or set looks it up once
_MAX_RESOLVED = 1024  # spellings kept; beyond that a name is resolved afresh each time


def _find_attribute(name_or_id: Attribute, value_type: Optional[str] = None) -> Tuple[int, str]:
    """(id, type) for a constant's name (the QUVEN_ATTR_ prefix may be left out, any case) or
    a numeric id."""
    if value_type is None:
        try:
            return _resolved[name_or_id]
        except (KeyError, TypeError):  # TypeError: an unhashable argument, refused below
            pass
        found = _resolve_attribute(name_or_id, None)
        if len(_resolved) < _MAX_RESOLVED and type(name_or_id) in (str, int):
            _resolved[name_or_id] = found
        return found
    return _resolve_attribute(name_or_id, value_type)


def _resolve_attribute(name_or_id: Attribute, value_type: Optional[str]) -> Tuple[int, str]:
    if isinstance(name_or_id, int):
        attr_id = _integer(name_or_id, "attribute id", _UINT32)
        for known_id, kind in ATTRIBUTES.values():
            if known_id == attr_id:
                return known_id, value_type or kind
        if value_type is None:
            raise ValueError(f"attribute {name_or_id} is not in the public header: give its type")
        return attr_id, value_type
    key = str(name_or_id).upper()
    if not key.startswith("QUVEN_ATTR_"):
        key = "QUVEN_ATTR_" + key
    if key not in ATTRIBUTES:
        raise ValueError(f"unknown attribute {name_or_id!r}")
    attr_id, kind = ATTRIBUTES[key]
    return attr_id, value_type or kind


def is_resource_name(name: str) -> bool:
    """True for a VISA resource name ("TCPIP::host::port::SOCKET", "ASRL2"); False for what can
    only be a logical name of the configuration store."""
    short_serial = len(name) > 4 and name[:4].upper() == "ASRL" and \
        (name[4].isdigit() or name[4] == "/")
    return "::" in name or short_serial


def _driver_setup_start(options: str) -> int:
    """Where the value of the option string's DriverSetup entry starts, or -1. Entries are
    separated by commas up to DriverSetup, which takes the rest of the string."""
    start = 0
    while start <= len(options):
        entry = options[start:]
        stripped = entry.lstrip()
        if stripped[:11].lower() == "driversetup":
            rest = stripped[11:]
            if rest.lstrip().startswith("="):
                return len(options) - len(rest.lstrip()) + 1
        comma = options.find(",", start)
        if comma < 0:
            return -1
        start = comma + 1
    return -1


def opening_options(options: str, timeout_ms: Optional[int], inherited: str = "") -> str:
    """`options` with the time-out as the first entry of the DriverSetup text (the driver takes
    the first occurrence of a key); `inherited` is a logical name's DriverSetup, kept when the
    options have none of their own."""
    if timeout_ms is None:
        return options
    entry = f"Timeout:{timeout_ms}"
    at = _driver_setup_start(options)
    if at >= 0:
        rest = options[at:].lstrip()
        return options[:at] + entry + (";" + rest if rest else "")
    base = options.rstrip()
    setup = entry + (";" + inherited if inherited else "")
    return base + ("," if base else "") + "DriverSetup=" + setup


def _setup_value(setup: str, key: str) -> str:
    """One DriverSetup key's value by the driver's reading: the first occurrence that a colon
    and a non-empty value follow; the value ends at ";"."""
    start = 0
    while True:
        at = setup.find(key, start)
        if at < 0:
            return ""
        start = at + len(key)
        rest = setup[start:].lstrip()
        if not rest.startswith(":"):
            continue
        rest = rest[1:].lstrip()
        if not rest or rest.startswith(";"):
            continue
        return rest.split(";", 1)[0].rstrip()


def _setting(attribute: str, doc: str, setter: Optional[Callable[["Supply", Any], None]] = None,
             convert: Optional[Callable[[Any], Any]] = None) -> property:
    """A property read through the attribute and written with `setter(self, value)` (default:
    the generic set of the attribute). The attribute is resolved here, once."""
    attr_id, kind = _find_attribute(attribute)

    def get(self: "Supply") -> Any:
        value = self._get_scalar(attr_id, kind)
        return convert(value) if convert else value

    def put(self: "Supply", value: Any) -> None:
        if setter is None:
            self.set_attribute(attr_id, value)
        else:
            setter(self, value)

    return property(get, put, doc=doc)


def _identity(attribute: str, doc: str) -> property:
    return property(lambda self: self.get_attribute(attribute).rstrip("\r\n"), doc=doc)


def _real_setter(function: str, quantity: str,
                 *leading: Any) -> Callable[["Supply", Any], None]:
    args = (b"",) + leading

    def put(self: "Supply", value: Any) -> None:
        number = float(value)
        vi = self._vi
        if not vi:
            vi = self._no_session()
        status = self._fast[function](vi, *args, ViReal64(number))
        if status or _known_level(_DEBUG) is not False:
            self._outcome(function, (*args, number), status, (quantity, number))
    return put


class Supply:
    """One session on one supply.

        with Supply("TCPIP::192.168.1.50::8003::SOCKET", timeout=2.0) as psu:
            psu.voltage = 5.0
            psu.output = True
            print(psu.measure_voltage(), psu.state)

    `options` is the IVI option string ("Simulate=1", "QueryInstrStatus=1",
    "DriverSetup=MCADDR:5;Baudrate:9600"; DriverSetup last). `timeout` is the I/O time-out in
    seconds (0.001 to 600; default: the driver's 5 s). Failures raise QuvenError; a value the
    driver refuses carries the reason in plain words. `reconnect` (True or a ReconnectPolicy;
    off by default) lets the session survive a lost link, see quven.reconnect; `on_link_event`
    is then called with each LinkEvent."""

    def __init__(self, resource: str, options: str = "", *, timeout: Optional[float] = None,
                 id_query: bool = False, reset: bool = False, library: Any = None,
                 reconnect: Any = False,
                 on_link_event: Optional[Callable[[Any], None]] = None) -> None:
        self._vi = 0
        self._link: Any = None  # the reconnect policy, when there is one
        if not isinstance(resource, str) or not isinstance(options, str):
            # os.environ.get() of an unset variable, say: named here, not as a failed len().
            raise TypeError(f"resource and options must be str, not {type(resource).__name__} "
                            f"and {type(options).__name__}")
        self._lib = library or _library.load()
        self._prefix: Optional[str] = None
        # The hot paths' functions, bound once per library and copied here.
        fn = self._fn = _functions(self._lib)
        fast = self._fast = fn.fast
        self._getters, self._setters = fn.getters, fn.setters
        self._write_fn = fast["QUVEN_WriteInstrData"]
        self._read_fn = fast["QUVEN_ReadInstrData"]
        self._measure_fn = fast["QUVEN_Measure"]
        self._state_fn = fast["QUVEN_QueryOutputState"]
        # Output values and answer buffers, each with its reference made once: taken and given
        # back, so that two threads calling one Supply at once never share one (the driver call
        # runs without the interpreter lock). A call that raises leaves its one to the collector.
        self._outs: dict = {INT32: [], REAL64: [], BOOLEAN: [], SESSION: []}
        self._spare: List[Tuple[Any, Any, Any]] = []
        self._commands: Dict[str, bytes] = {}  # text -> its framed bytes (see _framed)
        self.resource = resource
        timeout_ms = None
        if timeout is not None:
            seconds = float(timeout)
            if not (math.isfinite(seconds) and 0.001 <= seconds <= _MAX_TIMEOUT):
                raise ValueError(f"timeout {timeout!r} is not between 0.001 and 600 seconds")
            timeout_ms = round(seconds * 1000)
        inherited = ""
        if timeout_ms is not None and not is_resource_name(resource) and \
                _driver_setup_start(options or "") < 0:
            inherited = self._store_driver_setup(resource, options or "")
        self._opening = (resource, bool(id_query), opening_options(options or "", timeout_ms,
                                                                    inherited))
        self._open(bool(reset))
        if reconnect:
            from . import reconnect as policy
            try:
                self._link = policy.attach(self, reconnect, on_link_event)
            except BaseException:
                self.close()
                raise

    def _open(self, reset: bool) -> None:
        resource, id_query, text = self._opening
        vi = ViSession(0)
        status = self._lib.QUVEN_InitWithOptions(_encode(resource), id_query, reset,
                                                 _encode(text), ctypes.byref(vi))
        log.debug("QUVEN_InitWithOptions(%r, %r, %r, %r) -> %d", resource, id_query, reset, text,
                  status)
        if status < 0:
            # A failed open records its error without a session.
            raise QuvenError(status, _describe(self._lib, 0, status), "QUVEN_InitWithOptions",
                             explain_open_failure(resource, status, text))
        self._vi = vi.value

    def _reopen(self) -> None:
        """Closes the session (ignoring a failure) and opens it again as it was opened, but
        without a reset: a reconnect never resets the supply."""
        vi, self._vi = self._vi, 0
        if vi:
            status = self._lib.QUVEN_close(vi)
            log.debug("QUVEN_close(0x%08X) -> %d", vi, status)
        self._open(False)

    def _no_session(self) -> int:
        """The handle for a call when no session is open: a reconnecting Supply opens one."""
        if self._link is None:
            raise ValueError("operation on a closed Supply")
        return self._link.session()

    def _store_driver_setup(self, resource: str, options: str) -> str:
        """The DriverSetup a logical name brings from the store, through a simulated opening
        (which sends nothing): options with a DriverSetup of their own replace it whole."""
        vi = ViSession(0)
        probe = (options + "," if options else "") + "Simulate=1"
        if self._lib.QUVEN_InitWithOptions(_encode(resource), False, False, _encode(probe),
                                           ctypes.byref(vi)) < 0:
            self._lib.QUVEN_ClearError(0)  # the real opening reports what is wrong
            return ""
        try:
            buffer = ctypes.create_string_buffer(512)
            if self._lib.QUVEN_GetAttributeViString(vi.value, b"", ATTRIBUTES[
                    "QUVEN_ATTR_DRIVER_SETUP"][0], 512, buffer) < 0:
                return ""
            return _decode(buffer.value)
        finally:
            self._lib.QUVEN_close(vi.value)

    # ---- session ---------------------------------------------------------------------------
    def close(self) -> None:
        """Closes the session; closing twice does nothing."""
        vi, self._vi = self._vi, 0
        self._link = None
        if vi:
            status = self._lib.QUVEN_close(vi)
            log.debug("QUVEN_close(0x%08X) -> %d", vi, status)

    def __enter__(self) -> "Supply":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        with contextlib.suppress(Exception):
            self.close()

    @property
    def closed(self) -> bool:
        """True once closed (or the reconnect policy gave up); False while it reconnects."""
        return self._vi == 0 and (self._link is None or not self._link.lost)

    @property
    def handle(self) -> int:
        """The ViSession handle, for calling the library directly."""
        return self._vi

    def _call(self, function: str, *args: Any,
              refused: Optional[Tuple[str, float]] = None) -> int:
        """Every driver call of a Supply goes through here or through a hot path that does the
        same: a failure becomes QuvenError (with the reason of a refused value when `refused`
        names the quantity and value)."""
        vi = self._vi
        if not vi:
            vi = self._no_session()
        status = self._fn[function](vi, *args)
        if status or _known_level(_DEBUG) is not False:
            self._outcome(function, args, status, refused)
        return status

    def _outcome(self, function: str, args: Tuple[Any, ...], status: int,
                 refused: Optional[Tuple[str, float]] = None) -> None:
        """What follows a call that did not simply succeed, or any call at DEBUG: the log line,
        QuvenError for a failure, QuvenWarning for a warning."""
        if _log_enabled(_DEBUG):
            log.debug("%s(0x%08X%s) -> %d", function, self._vi,
                      "".join(", " + _shown(a) for a in args), status)
        if status < 0:
            description = _describe(self._lib, self._vi, status)
            reason = ""
            if status == _INVALID_VALUE and refused is not None:
                reason = self._explain(*refused)
            raise QuvenError(status, description, function, reason)
        quiet = (function.startswith("QUVEN_Get") and status < _MAX_TEXT) or \
            (function == "QUVEN_ReadInstrData" and status in _READ_COMPLETIONS)
        if status > 0 and not quiet:
            warnings.warn(QuvenWarning(f"{function}: {error_message(status, self._vi, self._lib)}"),
                          stacklevel=4)

    def _explain(self, quantity: str, value: float) -> str:
        limits = None
        if refusal.needs_limits(quantity, value):
            limits = self._limits()
            if limits is None:
                return ""
        return refusal.explain(quantity, value, limits)

    def _limits(self) -> Optional[refusal.Limits]:
        """The model's maxima and the partner settings; None when a read fails (a simulated
        session has no model). Read directly, so a failure here replaces no error."""
        lib, vi = self._lib, self._vi
        values = []
        for function, arg in (("QUVEN_QueryMaxVoltageLevel", 0.0),
                              ("QUVEN_QueryMaxCurrentLimit", 0.0)):
            out = ViReal64()
            if getattr(lib, function)(vi, b"", arg, ctypes.byref(out)) < 0:
                lib.QUVEN_ClearError(vi)
                return None
            values.append(out.value)
        for name in ("VOLTAGE_LEVEL", "CURRENT_LIMIT", "OVP_LIMIT", "OCP_LIMIT", "UVL"):
            out = ViReal64()
            if lib.QUVEN_GetAttributeViReal64(vi, b"", ATTRIBUTES["QUVEN_ATTR_" + name][0],
                                              ctypes.byref(out)) < 0:
                lib.QUVEN_ClearError(vi)
                return None
            values.append(out.value)
        return refusal.Limits(*values)

    @contextlib.contextmanager
    def locked(self) -> Iterator["Supply"]:
        """Holds the session lock across several calls (QUVEN_LockSession)."""
        self._call("QUVEN_LockSession", None)
        try:
            yield self
        finally:
            self._call("QUVEN_UnlockSession", None)

    # ---- generic attributes ----------------------------------------------------------------
    def get_attribute(self, attribute: Attribute, value_type: Optional[str] = None) -> Any:
        """Reads an attribute by its constant's name or id."""
        attr_id, kind = _find_attribute(attribute, value_type)
        if kind == STRING:
            size = 1024
            while True:
                buffer = ctypes.create_string_buffer(size)
                status = self._call("QUVEN_GetAttributeViString", b"", attr_id, size, buffer)
                if status <= size or status >= _MAX_TEXT:
                    return _decode(buffer.value)
                size = status  # the value is longer: ask again with the size it needs
        return self._get_scalar(attr_id, kind)

    def _get_scalar(self, attr_id: int, kind: str) -> Any:
        vi = self._vi
        if not vi:
            vi = self._no_session()
        function, call, ctype = self._getters[kind]
        pool = self._outs[kind]
        if pool:
            out = pool.pop()
        else:
            value = ctype()
            out = (value, ctypes.byref(value))
        status = call(vi, b"", attr_id, out[1])
        if status or _known_level(_DEBUG) is not False:
            self._outcome(function, (b"", attr_id, out[1]), status)
        result = out[0].value
        pool.append(out)
        return bool(result) if kind == BOOLEAN else result

    def set_attribute(self, attribute: Attribute, value: Any,
                      value_type: Optional[str] = None) -> None:
        """Writes an attribute by its constant's name or id."""
        attr_id, kind = _find_attribute(attribute, value_type)
        argument = self._argument(kind, value)
        vi = self._vi
        if not vi:
            vi = self._no_session()
        function, call = self._setters[kind]
        status = call(vi, b"", attr_id, ViReal64(argument) if kind == REAL64 else argument)
        if status or _known_level(_DEBUG) is not False:
            quantity = refusal.QUANTITY_OF_ATTRIBUTE.get(attr_id)
            refused = (quantity, float(argument)) if quantity and kind in (REAL64, INT32) \
                else None
            self._outcome(function, (b"", attr_id, argument), status, refused)

    def check_attribute(self, attribute: Attribute, value: Any,
                        value_type: Optional[str] = None) -> None:
        """Asks whether a value would be accepted (QUVEN_CheckAttribute...), sending nothing."""
        attr_id, kind = _find_attribute(attribute, value_type)
        self._call(f"QUVEN_CheckAttribute{kind}", b"", attr_id, self._argument(kind, value))

    @staticmethod
    def _argument(kind: str, value: Any) -> Any:
        if kind == STRING:
            return _encode(value)
        if kind == BOOLEAN:
            return bool(value)
        if kind == REAL64:
            return float(value)
        if kind == SESSION:
            return _integer(value, "session value", _UINT32)
        return _integer(value, "attribute value")

    def invalidate_cache(self) -> None:
        """Makes the next read of every setting ask the instrument."""
        self._call("QUVEN_InvalidateAllAttributes")

    # ---- settings --------------------------------------------------------------------------
    output = _setting("QUVEN_ATTR_OUTPUT_ENABLED", "Output on (True) or off.",
                      lambda s, v: s._call("QUVEN_ConfigureOutputEnabled", b"", bool(v)))
    voltage = _setting("QUVEN_ATTR_VOLTAGE_LEVEL", "Voltage setpoint in volts.",
                       _real_setter("QUVEN_ConfigureVoltageLevel", "voltage"))
    current_limit = _setting("QUVEN_ATTR_CURRENT_LIMIT",
                             "Current limit in amperes (at most the OCP limit).")
    current_limit_behavior = _setting("QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR",
                                      "CurrentLimitBehavior.REGULATE or TRIP.",
                                      lambda s, v: s.set_attribute(
                                          "QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR", v),
                                      CurrentLimitBehavior)
    ovp_enabled = _setting("QUVEN_ATTR_OVP_ENABLED",
                           "Over-voltage protection on; off puts the limit at its maximum.",
                           lambda s, v: s._call("QUVEN_ConfigureOVP", b"", bool(v),
                                                s.ovp_limit if v else 0.0))
    ovp_limit = _setting("QUVEN_ATTR_OVP_LIMIT", "Over-voltage protection limit in volts "
                         "(setting it turns protection on).",
                         _real_setter("QUVEN_ConfigureOVP", "ovp_limit", True))
    ocp_limit = _setting("QUVEN_ATTR_OCP_LIMIT", "Over-current protection limit in amperes.",
                         _real_setter("QUVEN_ConfigureOCP", "ocp_limit"))
    uvl = _setting("QUVEN_ATTR_UVL", "Under-voltage limit in volts.",
                   _real_setter("QUVEN_ConfigureUVL", "uvl"))
    ramp_up_time = _setting("QUVEN_ATTR_RAMP_UP_TIME", "Ramp-up time, 0.0 to 99.9.",
                            _real_setter("QUVEN_SetRampUpTime", "ramp_up_time"))
    ramp_down_time = _setting("QUVEN_ATTR_RAMP_DOWN_TIME", "Ramp-down time, 0.0 to 99.9.",
                              _real_setter("QUVEN_SetRampDownTime", "ramp_down_time"))
    power_on_last = _setting("QUVEN_ATTR_POWER_ON_MODE",
                             "True: the output comes back as it was at power-off; False: off.",
                             lambda s, v: s._call("QUVEN_PowerOnMode", b"", bool(v)))

    def configure_current_limit(self, limit: float,
                                behavior: CurrentLimitBehavior = CurrentLimitBehavior.REGULATE
                                ) -> None:
        """Behavior and limit in one call; with REGULATE the OCP limit goes to its maximum
        first (QUVEN_ConfigureCurrentLimit)."""
        number = float(limit)
        self._call("QUVEN_ConfigureCurrentLimit", b"", _integer(behavior, "behavior"), number,
                   refused=("current_limit", number))

    def reset_output_protection(self) -> None:
        """Clears a trip without *RST: the protection limits go to their maxima, UVL to its
        minimum; the cached limits are read afresh next time."""
        self._call("QUVEN_ResetOutputProtection", b"")
        self.invalidate_cache()

    def max_current_limit(self, voltage: float = 0.0) -> float:
        result = ViReal64()
        self._call("QUVEN_QueryMaxCurrentLimit", b"", float(voltage), ctypes.byref(result))
        return result.value

    def max_voltage_level(self, current: float = 0.0) -> float:
        result = ViReal64()
        self._call("QUVEN_QueryMaxVoltageLevel", b"", float(current), ctypes.byref(result))
        return result.value

    # ---- identity --------------------------------------------------------------------------
    identification = _identity("QUVEN_ATTR_ID_QUERY_RESPONSE", "The *IDN? answer.")
    manufacturer = _identity("QUVEN_ATTR_INSTRUMENT_MANUFACTURER", "Manufacturer.")
    model = _identity("QUVEN_ATTR_INSTRUMENT_MODEL", "Model string, e.g. QUV20.000-38.000.")
    firmware_revision = _identity("QUVEN_ATTR_INSTRUMENT_FIRMWARE_REVISION", "Firmware.")
    driver_revision = _identity("QUVEN_ATTR_SPECIFIC_DRIVER_REVISION", "Driver revision.")

    def revision(self) -> Tuple[str, str]:
        """(driver revision, instrument firmware revision)."""
        driver, instrument = ctypes.create_string_buffer(256), ctypes.create_string_buffer(256)
        self._call("QUVEN_revision_query", driver, instrument)
        return _decode(driver.value), _decode(instrument.value)

    # ---- measurement and state -------------------------------------------------------------
    def measure(self, quantity: Union[Measurement, str] = Measurement.VOLTAGE) -> float:
        """Measured output voltage (V) or current (A); quantity is a Measurement or the word
        "voltage" / "current"."""
        if isinstance(quantity, str):
            try:
                quantity = Measurement[quantity.upper()]
            except KeyError:
                words = ", ".join(repr(m.name.lower()) for m in Measurement)
                raise ValueError(f"cannot measure {quantity!r}: give one of {words}") from None
        which = _integer(quantity, "measurement")
        vi = self._vi
        if not vi:
            vi = self._no_session()
        pool = self._outs[REAL64]
        if pool:
            out = pool.pop()
        else:
            value = ViReal64()
            out = (value, ctypes.byref(value))
        status = self._measure_fn(vi, b"", which, out[1])
        if status or _known_level(_DEBUG) is not False:
            self._outcome("QUVEN_Measure", (b"", which, out[1]), status)
        result = out[0].value
        pool.append(out)
        return result

    def measure_voltage(self) -> float:
        return self.measure(Measurement.VOLTAGE)

    def measure_current(self) -> float:
        return self.measure(Measurement.CURRENT)

    def in_state(self, state: OutputState) -> bool:
        """Whether the output is in an OutputState (QUVEN_QueryOutputState)."""
        which = _integer(state, "output state")
        vi = self._vi
        if not vi:
            vi = self._no_session()
        pool = self._outs[BOOLEAN]
        if pool:
            out = pool.pop()
        else:
            value = ViBoolean()
            out = (value, ctypes.byref(value))
        status = self._state_fn(vi, b"", which, out[1])
        if status or _known_level(_DEBUG) is not False:
            self._outcome("QUVEN_QueryOutputState", (b"", which, out[1]), status)
        result = bool(out[0].value)
        pool.append(out)
        return result

    @property
    def state(self) -> str:
        """"CV", "CC", "OFF" or "unknown"."""
        for state, name in ((OutputState.CONSTANT_VOLTAGE, "CV"),
                            (OutputState.CONSTANT_CURRENT, "CC"), (OutputState.UNREGULATED, "OFF")):
            if self.in_state(state):
                return name
        return "unknown"

    @property
    def over_voltage_tripped(self) -> bool:
        return self.in_state(OutputState.OVER_VOLTAGE)

    @property
    def over_current_tripped(self) -> bool:
        return self.in_state(OutputState.OVER_CURRENT)

    # ---- presets ---------------------------------------------------------------------------
    def save_preset(self, number: int, voltage: float, current: float) -> None:
        self._call("QUVEN_ConfigureMemory", b"", _integer(number, "preset number"),
                   float(voltage), float(current))

    def preset(self, number: int) -> Tuple[float, float]:
        """(voltage, current) stored in preset number 1..16."""
        voltage, current = ViReal64(), ViReal64()
        self._call("QUVEN_QueryConfiguredMemory", b"", _integer(number, "preset number"),
                   ctypes.byref(voltage), ctypes.byref(current))
        return voltage.value, current.value

    def recall_preset(self, number: int) -> None:
        """Makes the preset the setpoints. The cached settings are invalidated, so the next
        read of `voltage` or `current_limit` shows the recalled values."""
        self._call("QUVEN_RecallMemory", b"", _integer(number, "preset number"))
        self.invalidate_cache()

    def clear_presets(self) -> None:
        self._call("QUVEN_ClearAllMemory", b"")

    # ---- errors and utilities --------------------------------------------------------------
    def error_query(self) -> Tuple[int, str]:
        """One entry of the instrument's error queue: (code, message); code 0 is no error."""
        code = ViInt32()
        message = ctypes.create_string_buffer(257)
        self._call("QUVEN_error_query", ctypes.byref(code), message)
        return code.value, _decode(message.value).rstrip("\r\n")

    def errors(self, limit: int = 64) -> List[Tuple[int, str]]:
        """Empties the instrument's error queue: the list of (code, message) it held."""
        found = []
        while len(found) < limit:
            code, message = self.error_query()
            if code == 0:
                break
            found.append((code, message))
        return found

    def self_test(self) -> Tuple[int, str]:
        """(result, message); result 0 means the instrument passed."""
        result = ViInt16()
        message = ctypes.create_string_buffer(256)
        self._call("QUVEN_self_test", ctypes.byref(result), message)
        return result.value, _decode(message.value)

    def reset(self) -> None:
        self._call("QUVEN_reset")

    def reset_with_defaults(self) -> None:
        self._call("QUVEN_ResetWithDefaults")

    def disable(self) -> None:
        self._call("QUVEN_Disable")

    def channel_name(self, index: int = 1) -> str:
        buffer = ctypes.create_string_buffer(256)
        self._call("QUVEN_GetChannelName", _integer(index, "channel index"), 256, buffer)
        return _decode(buffer.value)

    def coercion_records(self) -> List[str]:
        return self._drain("QUVEN_GetNextCoercionRecord")

    def interchange_warnings(self) -> List[str]:
        return self._drain("QUVEN_GetNextInterchangeWarning")

    def _drain(self, function: str) -> List[str]:
        records = []
        while True:
            buffer = ctypes.create_string_buffer(1024)
            self._call(function, 1024, buffer)
            if not buffer.value:
                return records
            records.append(_decode(buffer.value))

    # ---- raw access ------------------------------------------------------------------------
    @property
    def frame_prefix(self) -> str:
        """What a framed command starts with: "A005" on a serial link (the address from
        DriverSetup, 7 without it), "" on others."""
        if self._prefix is None:
            resource = self.get_attribute("QUVEN_ATTR_IO_RESOURCE_DESCRIPTOR")
            if resource[:4].upper() != "ASRL":
                self._prefix = ""
            else:
                setup = self.get_attribute("QUVEN_ATTR_DRIVER_SETUP")
                text = _setup_value(setup, "MCADDR") if "MCADDR" in setup else "7"
                digits = ""
                for i, c in enumerate(text):
                    if c.isdigit() or (i == 0 and c in "+-"):
                        digits += c
                    else:
                        break
                try:
                    address = int(digits)
                except ValueError:
                    address = 0
                self._prefix = f"A{address:03d}"
        return self._prefix

    def command(self, text: str) -> None:
        """Sends one command framed for the link: the line end, and the address prefix on a
        serial link."""
        raw = self._commands.get(text) if type(text) is str else None
        self._send(raw if raw is not None else self._framed(text))

    def query(self, text: str) -> str:
        """command(text), then the answer line without its line end. Two driver calls, the
        fewest the driver's functions allow: one write, one read (more only for an answer
        longer than the buffer)."""
        vi = self._vi
        if not vi:
            vi = self._no_session()
        raw = self._commands.get(text) if type(text) is str else None
        if raw is None:
            raw = self._framed(text)
        quiet = _known_level(_DEBUG) is False
        status = self._write_fn(vi, raw)
        if status or not quiet:
            self._outcome("QUVEN_WriteInstrData", (raw,), status)
        spare = self._spare
        taken = spare.pop() if spare else _answer_buffer()
        buffer, got, count = taken
        status = self._read_fn(vi, _ANSWER, buffer, count)
        if (status and status != _READ_TERMINATED) or not quiet:
            self._outcome("QUVEN_ReadInstrData", (_ANSWER, buffer, count), status)
        answer = buffer[:got.value]
        while status == _READ_MAX_COUNT and answer[-1:] != b"\n":
            status = self._read_fn(vi, _ANSWER, buffer, count)
            if (status and status != _READ_TERMINATED) or not quiet:
                self._outcome("QUVEN_ReadInstrData", (_ANSWER, buffer, count), status)
            answer += buffer[:got.value]
        spare.append(taken)
        return answer.decode(_ENCODING, "replace").rstrip("\r\n")

    def _framed(self, text: str) -> bytes:
        """The bytes of a command framed for the link; those of the first 64 texts are kept, as a
        program tends to send the same few commands again and again."""
        prefix = self._prefix
        if prefix is None:
            prefix = self.frame_prefix
        raw = _encode(prefix + str(text).rstrip("\r\n") + "\n")
        if type(text) is str and len(self._commands) < _KEPT_COMMANDS:
            self._commands[text] = raw
        return raw

    def _send(self, raw: bytes) -> None:
        vi = self._vi
        if not vi:
            vi = self._no_session()
        status = self._write_fn(vi, raw)
        if status or _known_level(_DEBUG) is not False:
            self._outcome("QUVEN_WriteInstrData", (raw,), status)

    def write(self, data: Union[str, bytes]) -> None:
        """Sends data exactly as given (QUVEN_WriteInstrData): no address prefix, no line end.
        A str is sent in UTF-8, bytes as they are; a NUL cannot be sent and is refused."""
        if isinstance(data, (bytes, bytearray, memoryview)):
            raw = bytes(data)
            if b"\0" in raw:
                raise ValueError(f"a NUL byte cannot be sent to the instrument: {raw!r}")
        else:
            raw = _encode(data)
        self._send(raw)

    def read(self, count: int = 512) -> str:
        """Reads at most count bytes of an answer (QUVEN_ReadInstrData)."""
        size = _integer(count, "count")
        if size < 1:
            raise ValueError(f"count {size} must be at least 1")
        vi = self._vi
        if not vi:
            vi = self._no_session()
        spare = self._spare
        if size <= _ANSWER:
            buffer, got, count = spare.pop() if spare else _answer_buffer()
        else:
            buffer, got = ctypes.create_string_buffer(size), ViInt32()
            count = ctypes.byref(got)
        status = self._read_fn(vi, size, buffer, count)
        if (status and status != _READ_TERMINATED) or _known_level(_DEBUG) is not False:
            self._outcome("QUVEN_ReadInstrData", (size, buffer, count), status)
        data = buffer[:got.value]
        if size <= _ANSWER:
            spare.append((buffer, got, count))
        return _decode(data)

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"vi=0x{self._vi:08X}"
        return f"<quven.Supply {self.resource!r} {state}>"


def _answer_buffer() -> Tuple[Any, Any, Any]:
    """A buffer for one read of an answer, the count's variable and its reference."""
    got = ViInt32()
    return ctypes.create_string_buffer(_ANSWER), got, ctypes.byref(got)


def _shown(argument: Any) -> str:
    """A driver argument as the debug log shows it."""
    if isinstance(argument, ctypes.Array):
        return f"<buffer {len(argument)}>"
    if isinstance(argument, (ctypes._SimpleCData, ctypes._Pointer)) or \
            type(argument).__name__ == "CArgObject":
        return "<out>"
    return repr(argument)
