"""The Supply class: one driver session on one power supply."""

import contextlib
import ctypes
import warnings

from . import _library
from ._library import ViBoolean, ViInt16, ViInt32, ViReal64, ViSession, ViStatus
from .constants import (ATTRIBUTES, BOOLEAN, INT32, REAL64, SESSION, STRING, CurrentLimitBehavior,
                        Measurement, OutputState)

_ENCODING = "utf-8"
_MAX_TEXT = 1 << 20  # a required size above this is a warning code, not a size
# VISA's completion codes of a read (the termination character came, the count was reached)
# are positive but no warning.
_READ_COMPLETIONS = (0x3FFF0005, 0x3FFF0006)


class QuvenError(Exception):
    """A driver call failed. `status` is the ViStatus (negative), `description` the text that
    QUVEN_GetError composed, `function` the driver function that failed."""

    def __init__(self, status, description, function=None):
        self.status = status
        self.description = description
        self.function = function
        where = f"{function}: " if function else ""
        super().__init__(f"{where}{description}")

    @property
    def hex(self):
        return f"0x{self.status & 0xFFFFFFFF:08X}"


class QuvenWarning(UserWarning):
    """A driver call succeeded with a warning status."""


def _encode(text):
    return None if text is None else str(text).encode(_ENCODING)


def _decode(raw):
    return raw.decode(_ENCODING, "replace")


def error_message(status, session=0, library=None):
    """QUVEN_error_message: the driver's description of a status code."""
    lib = library or _library.load()
    buffer = ctypes.create_string_buffer(256)
    lib.QUVEN_error_message(session, status, buffer)
    return _decode(buffer.value)


def _describe(lib, vi, status):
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


def _find_attribute(name_or_id, value_type=None):
    """(id, type) for a constant's name (the QUVEN_ATTR_ prefix may be left out, any case) or
    a numeric id."""
    if isinstance(name_or_id, int):
        for attr_id, kind in ATTRIBUTES.values():
            if attr_id == name_or_id:
                return attr_id, value_type or kind
        if value_type is None:
            raise ValueError(f"attribute {name_or_id} is not in the public header: give its type")
        return name_or_id, value_type
    key = str(name_or_id).upper()
    if not key.startswith("QUVEN_ATTR_"):
        key = "QUVEN_ATTR_" + key
    if key not in ATTRIBUTES:
        raise ValueError(f"unknown attribute {name_or_id!r}")
    attr_id, kind = ATTRIBUTES[key]
    return attr_id, value_type or kind


def _setting(attribute, doc, setter=None, convert=None):
    """A property read through the attribute and written with `setter(self, value)` (default:
    the generic set of the attribute)."""

    def get(self):
        value = self.get_attribute(attribute)
        return convert(value) if convert else value

    def put(self, value):
        if setter is None:
            self.set_attribute(attribute, value)
        else:
            setter(self, value)

    return property(get, put, doc=doc)


def _identity(attribute, doc):
    return property(lambda self: self.get_attribute(attribute).rstrip("\r\n"), doc=doc)


class Supply:
    """One session on one supply.

        with Supply("TCPIP::192.168.1.50::8003::SOCKET") as psu:
            psu.voltage = 5.0
            psu.output = True
            print(psu.measure_voltage(), psu.state)

    `options` is the IVI option string ("Simulate=1", "QueryInstrStatus=1",
    "DriverSetup=MCADDR:5;Baudrate:9600"; DriverSetup last). Failures raise QuvenError."""

    def __init__(self, resource, options="", *, id_query=False, reset=False, library=None):
        self._lib = library or _library.load()
        self._vi = 0
        vi = ViSession(0)
        status = self._lib.QUVEN_InitWithOptions(_encode(resource), bool(id_query), bool(reset),
                                                 _encode(options or ""), ctypes.byref(vi))
        if status < 0:
            # A failed open records its error without a session.
            raise QuvenError(status, _describe(self._lib, 0, status), "QUVEN_InitWithOptions")
        self._vi = vi.value
        self.resource = resource

    # ---- session ---------------------------------------------------------------------------
    def close(self):
        """Closes the session; closing twice does nothing."""
        vi, self._vi = self._vi, 0
        if vi:
            self._lib.QUVEN_close(vi)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        with contextlib.suppress(Exception):
            self.close()

    @property
    def closed(self):
        return self._vi == 0

    @property
    def handle(self):
        """The ViSession handle, for calling the library directly."""
        return self._vi

    def _call(self, function, *args):
        if self._vi == 0:
            raise ValueError("operation on a closed Supply")
        status = getattr(self._lib, function)(self._vi, *args)
        if status < 0:
            raise QuvenError(status, _describe(self._lib, self._vi, status), function)
        quiet = (function.startswith("QUVEN_Get") and status < _MAX_TEXT) or \
            (function == "QUVEN_ReadInstrData" and status in _READ_COMPLETIONS)
        if status > 0 and not quiet:
            warnings.warn(QuvenWarning(f"{function}: {error_message(status, self._vi, self._lib)}"),
                          stacklevel=3)
        return status

    @contextlib.contextmanager
    def locked(self):
        """Holds the session lock across several calls (QUVEN_LockSession)."""
        self._call("QUVEN_LockSession", None)
        try:
            yield self
        finally:
            self._call("QUVEN_UnlockSession", None)

    # ---- generic attributes ----------------------------------------------------------------
    def get_attribute(self, attribute, value_type=None):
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
        ctype = {INT32: ViInt32, REAL64: ViReal64, BOOLEAN: ViBoolean, SESSION: ViSession}[kind]
        value = ctype()
        self._call(f"QUVEN_GetAttribute{kind}", b"", attr_id, ctypes.byref(value))
        return bool(value.value) if kind == BOOLEAN else value.value

    def set_attribute(self, attribute, value, value_type=None):
        """Writes an attribute by its constant's name or id."""
        attr_id, kind = _find_attribute(attribute, value_type)
        self._call(f"QUVEN_SetAttribute{kind}", b"", attr_id, self._argument(kind, value))

    def check_attribute(self, attribute, value, value_type=None):
        """Asks whether a value would be accepted (QUVEN_CheckAttribute...), sending nothing."""
        attr_id, kind = _find_attribute(attribute, value_type)
        self._call(f"QUVEN_CheckAttribute{kind}", b"", attr_id, self._argument(kind, value))

    @staticmethod
    def _argument(kind, value):
        if kind == STRING:
            return _encode(value)
        if kind == BOOLEAN:
            return bool(value)
        if kind == REAL64:
            return float(value)
        return int(value)

    def invalidate_cache(self):
        """Makes the next read of every setting ask the instrument."""
        self._call("QUVEN_InvalidateAllAttributes")

    # ---- settings --------------------------------------------------------------------------
    output = _setting("QUVEN_ATTR_OUTPUT_ENABLED", "Output on (True) or off.",
                      lambda s, v: s._call("QUVEN_ConfigureOutputEnabled", b"", bool(v)))
    voltage = _setting("QUVEN_ATTR_VOLTAGE_LEVEL", "Voltage setpoint in volts.",
                       lambda s, v: s._call("QUVEN_ConfigureVoltageLevel", b"", float(v)))
    current_limit = _setting("QUVEN_ATTR_CURRENT_LIMIT",
                             "Current limit in amperes (at most the OCP limit).")
    current_limit_behavior = _setting("QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR",
                                      "CurrentLimitBehavior.REGULATE or TRIP.",
                                      lambda s, v: s.set_attribute(
                                          "QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR", int(v)),
                                      CurrentLimitBehavior)
    ovp_enabled = _setting("QUVEN_ATTR_OVP_ENABLED",
                           "Over-voltage protection on; off puts the limit at its maximum.",
                           lambda s, v: s._call("QUVEN_ConfigureOVP", b"", bool(v),
                                                s.ovp_limit if v else 0.0))
    ovp_limit = _setting("QUVEN_ATTR_OVP_LIMIT", "Over-voltage protection limit in volts "
                         "(setting it turns protection on).",
                         lambda s, v: s._call("QUVEN_ConfigureOVP", b"", True, float(v)))
    ocp_limit = _setting("QUVEN_ATTR_OCP_LIMIT", "Over-current protection limit in amperes.",
                         lambda s, v: s._call("QUVEN_ConfigureOCP", b"", float(v)))
    uvl = _setting("QUVEN_ATTR_UVL", "Under-voltage limit in volts.",
                   lambda s, v: s._call("QUVEN_ConfigureUVL", b"", float(v)))
    ramp_up_time = _setting("QUVEN_ATTR_RAMP_UP_TIME", "Ramp-up time, 0.0 to 99.9.",
                            lambda s, v: s._call("QUVEN_SetRampUpTime", b"", float(v)))
    ramp_down_time = _setting("QUVEN_ATTR_RAMP_DOWN_TIME", "Ramp-down time, 0.0 to 99.9.",
                              lambda s, v: s._call("QUVEN_SetRampDownTime", b"", float(v)))
    power_on_last = _setting("QUVEN_ATTR_POWER_ON_MODE",
                             "True: the output comes back as it was at power-off; False: off.",
                             lambda s, v: s._call("QUVEN_PowerOnMode", b"", bool(v)))

    def configure_current_limit(self, limit, behavior=CurrentLimitBehavior.REGULATE):
        """Behavior and limit in one call; with REGULATE the OCP limit goes to its maximum
        first (QUVEN_ConfigureCurrentLimit)."""
        self._call("QUVEN_ConfigureCurrentLimit", b"", int(behavior), float(limit))

    def reset_output_protection(self):
        self._call("QUVEN_ResetOutputProtection", b"")

    def max_current_limit(self, voltage=0.0):
        result = ViReal64()
        self._call("QUVEN_QueryMaxCurrentLimit", b"", float(voltage), ctypes.byref(result))
        return result.value

    def max_voltage_level(self, current=0.0):
        result = ViReal64()
        self._call("QUVEN_QueryMaxVoltageLevel", b"", float(current), ctypes.byref(result))
        return result.value

    # ---- identity --------------------------------------------------------------------------
    identification = _identity("QUVEN_ATTR_ID_QUERY_RESPONSE", "The *IDN? answer.")
    manufacturer = _identity("QUVEN_ATTR_INSTRUMENT_MANUFACTURER", "Manufacturer.")
    model = _identity("QUVEN_ATTR_INSTRUMENT_MODEL", "Model string, e.g. QUV20.000-38.000.")
    firmware_revision = _identity("QUVEN_ATTR_INSTRUMENT_FIRMWARE_REVISION", "Firmware.")
    driver_revision = _identity("QUVEN_ATTR_SPECIFIC_DRIVER_REVISION", "Driver revision.")

    def revision(self):
        """(driver revision, instrument firmware revision)."""
        driver, instrument = ctypes.create_string_buffer(256), ctypes.create_string_buffer(256)
        self._call("QUVEN_revision_query", driver, instrument)
        return _decode(driver.value), _decode(instrument.value)

    # ---- measurement and state -------------------------------------------------------------
    def measure(self, quantity=Measurement.VOLTAGE):
        """Measured output voltage (V) or current (A); quantity is a Measurement or the word
        "voltage" / "current"."""
        if isinstance(quantity, str):
            quantity = Measurement[quantity.upper()]
        result = ViReal64()
        self._call("QUVEN_Measure", b"", int(quantity), ctypes.byref(result))
        return result.value

    def measure_voltage(self):
        return self.measure(Measurement.VOLTAGE)

    def measure_current(self):
        return self.measure(Measurement.CURRENT)

    def in_state(self, state):
        """Whether the output is in an OutputState (QUVEN_QueryOutputState)."""
        result = ViBoolean()
        self._call("QUVEN_QueryOutputState", b"", int(state), ctypes.byref(result))
        return bool(result.value)

    @property
    def state(self):
        """"CV", "CC", "OFF" or "unknown"."""
        for state, name in ((OutputState.CONSTANT_VOLTAGE, "CV"),
                            (OutputState.CONSTANT_CURRENT, "CC"), (OutputState.UNREGULATED, "OFF")):
            if self.in_state(state):
                return name
        return "unknown"

    @property
    def over_voltage_tripped(self):
        return self.in_state(OutputState.OVER_VOLTAGE)

    @property
    def over_current_tripped(self):
        return self.in_state(OutputState.OVER_CURRENT)

    # ---- presets ---------------------------------------------------------------------------
    def save_preset(self, number, voltage, current):
        self._call("QUVEN_ConfigureMemory", b"", int(number), float(voltage), float(current))

    def preset(self, number):
        """(voltage, current) stored in preset number 1..16."""
        voltage, current = ViReal64(), ViReal64()
        self._call("QUVEN_QueryConfiguredMemory", b"", int(number), ctypes.byref(voltage),
                   ctypes.byref(current))
        return voltage.value, current.value

    def recall_preset(self, number):
        """Makes the preset the setpoints. The cached settings are invalidated, so the next
        read of `voltage` or `current_limit` shows the recalled values."""
        self._call("QUVEN_RecallMemory", b"", int(number))
        self.invalidate_cache()

    def clear_presets(self):
        self._call("QUVEN_ClearAllMemory", b"")

    # ---- errors and utilities --------------------------------------------------------------
    def error_query(self):
        """One entry of the instrument's error queue: (code, message); code 0 is no error."""
        code = ViInt32()
        message = ctypes.create_string_buffer(257)
        self._call("QUVEN_error_query", ctypes.byref(code), message)
        return code.value, _decode(message.value).rstrip("\r\n")

    def errors(self, limit=64):
        """Empties the instrument's error queue: the list of (code, message) it held."""
        found = []
        while len(found) < limit:
            code, message = self.error_query()
            if code == 0:
                break
            found.append((code, message))
        return found

    def self_test(self):
        """(result, message); result 0 means the instrument passed."""
        result = ViInt16()
        message = ctypes.create_string_buffer(256)
        self._call("QUVEN_self_test", ctypes.byref(result), message)
        return result.value, _decode(message.value)

    def reset(self):
        self._call("QUVEN_reset")

    def reset_with_defaults(self):
        self._call("QUVEN_ResetWithDefaults")

    def disable(self):
        self._call("QUVEN_Disable")

    def channel_name(self, index=1):
        buffer = ctypes.create_string_buffer(256)
        self._call("QUVEN_GetChannelName", int(index), 256, buffer)
        return _decode(buffer.value)

    def coercion_records(self):
        return self._drain("QUVEN_GetNextCoercionRecord")

    def interchange_warnings(self):
        return self._drain("QUVEN_GetNextInterchangeWarning")

    def _drain(self, function):
        records = []
        while True:
            buffer = ctypes.create_string_buffer(1024)
            self._call(function, 1024, buffer)
            if not buffer.value:
                return records
            records.append(_decode(buffer.value))

    def write(self, text):
        """Sends text exactly as given (QUVEN_WriteInstrData): no address prefix, no line end."""
        self._call("QUVEN_WriteInstrData", _encode(text))

    def read(self, count=512):
        """Reads at most count bytes of an answer (QUVEN_ReadInstrData)."""
        buffer = ctypes.create_string_buffer(count)
        got = ViInt32()
        self._call("QUVEN_ReadInstrData", int(count), buffer, ctypes.byref(got))
        return _decode(buffer.raw[:got.value])

    def __repr__(self):
        state = "closed" if self.closed else f"vi=0x{self._vi:08X}"
        return f"<quven.Supply {self.resource!r} {state}>"
