"""Why an opening failed, in words that name what was wrong; the same explanations as the C++
client library's (a busy port, a resource form not served here, a host that does not resolve,
nothing listening, a name that is neither a resource nor a logical name of the store)."""

import os
import re
import socket

from .constants import VI_ERROR_RSRC_NFOUND, VI_ERROR_TMO, _signed

_RESOURCE_BUSY = _signed(0xBFFF0072)  # VI_ERROR_RSRC_BUSY
_RESOURCE_NOT_FOUND = VI_ERROR_RSRC_NFOUND
_INVALID_RESOURCE_NAME = _signed(0xBFFF0012)  # VI_ERROR_INV_RSRC_NAME
_TIMEOUT = VI_ERROR_TMO

_SUPPORTED_FORMS = "TCPIP::host::port::SOCKET, ASRL<n>::INSTR or ASRL<device path>::INSTR"
_SOCKET = re.compile(r"^TCPIP\d*::(.+)::([^:]*)::SOCKET$", re.IGNORECASE)


def config_store_path() -> str:
    """The configuration store file the driver reads, or "" when none can be named."""
    named = os.environ.get("QUVEN_IVI_CONFIG")
    if named:
        return named
    xdg = os.environ.get("XDG_CONFIG_HOME", "")
    if xdg.startswith("/"):
        return xdg + "/quven/ivi.conf"
    home = os.environ.get("HOME")
    return home + "/.config/quven/ivi.conf" if home else ""


def _serial_device(resource: str) -> str:
    rest = resource[4:].split("::", 1)[0]
    if rest.startswith("/"):
        return rest
    digits = re.match(r"\s*[+-]?\d+", rest)
    number = int(digits.group()) if digits else 0
    return f"/dev/ttyS{number - 1 if number > 0 else 0}"


def _explain_not_found(resource: str) -> str:
    match = _SOCKET.match(resource)
    if match:
        host, port = match.group(1), match.group(2)
        if host.startswith("[") and host.endswith("]"):
            host = host[1:-1]
        try:
            socket.getaddrinfo(host, port, type=socket.SOCK_STREAM,
                               flags=socket.AI_NUMERICSERV)
        except (socket.gaierror, UnicodeError) as e:
            return f"host '{host}' does not resolve: {getattr(e, 'strerror', None) or e}"
        return f"nothing accepts connections at {host} port {port}"
    if resource[:4].upper() == "ASRL":
        device = _serial_device(resource)
        return "" if os.path.exists(device) else f"there is no serial device {device}"
    return f"{resource} is a form not supported here; use {_SUPPORTED_FORMS}"


def _setup_value(options: str, key: str) -> str:
    """A DriverSetup key's value as the driver reads it: its first occurrence followed by a colon
    and a value; DriverSetup takes the rest of the option string."""
    match = re.search(r"(?i)(?:^|,)\s*driversetup\s*=", options)
    setup = options[match.end():] if match else ""
    for found in re.finditer(re.escape(key) + r"[ \t]*:[ \t]*([^;]*)", setup):
        value = found.group(1).strip(" \t")
        if value:
            return value
    return ""


def _explain_silent_opening(resource: str, options: str) -> str:
    if "::" not in resource:
        return ""  # a logical name: its link is not known here
    if resource[:4].upper() == "ASRL":
        address = _setup_value(options, "MCADDR") or "7"
        baud = _setup_value(options, "Baudrate") or "115200"
        return (f"no supply answered at address {address} at {baud} baud: check the supply's "
                "RS-485 address and rate (DriverSetup MCADDR:<address>;Baudrate:<rate>) and the "
                "wiring")
    if resource[:5].upper() == "TCPIP":
        return ("the port accepts connections but nothing answers: is it the supply's raw-socket "
                "port?")
    return ""


def explain_open_failure(resource: str, status: int, options: str = "") -> str:
    """The reason an opening of `resource` with `options` failed with `status`; "" when the
    status says it all."""
    if status == _TIMEOUT:
        return _explain_silent_opening(resource, options)
    if status == _RESOURCE_BUSY and resource[:4].upper() == "ASRL":
        return (f"{_serial_device(resource)} is in use by another program; one program per port "
                "(share a bus through one program, such as the station)")
    if status == _RESOURCE_NOT_FOUND:
        return _explain_not_found(resource)
    if status == _INVALID_RESOURCE_NAME and "::" not in resource:
        store = config_store_path()
        return (f"'{resource}' is neither a resource name nor a logical name in "
                f"{store or 'a configuration store (none is set)'}")
    return ""
