"""Finding libQUVEN_64.so and declaring the 56 exported functions for ctypes."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import threading
from pathlib import Path
from typing import Any, Dict, List, Optional, Sequence, Union

ViSession = ctypes.c_uint32
ViStatus = ctypes.c_int32
ViBoolean = ctypes.c_uint16
ViInt16 = ctypes.c_int16
ViInt32 = ctypes.c_int32
ViReal64 = ctypes.c_double
ViAttr = ctypes.c_uint32
ViString = ctypes.c_char_p  # also ViConstString, ViRsrc; output buffers are passed as arrays
P = ctypes.POINTER

LIBRARY_ENV = "QUVEN_LIB"
LIBRARY_NAME = "libQUVEN_64.so"


class LibraryNotFound(OSError):
    """The driver library could not be found or loaded."""


_S, _I, _C = ViSession, ViInt32, ViString  # session, 32-bit integer, text
_CH = ViString  # channel name

# name -> argument types; every function returns a ViStatus.
PROTOTYPES: Dict[str, List[Any]] = {
    "QUVEN_init": [_C, ViBoolean, ViBoolean, P(ViSession)],
    "QUVEN_InitWithOptions": [_C, ViBoolean, ViBoolean, _C, P(ViSession)],
    "QUVEN_close": [_S],
    "QUVEN_ConfigureOutputEnabled": [_S, _CH, ViBoolean],
    "QUVEN_ConfigureVoltageLevel": [_S, _CH, ViReal64],
    "QUVEN_ConfigureUVL": [_S, _CH, ViReal64],
    "QUVEN_ConfigureOVP": [_S, _CH, ViBoolean, ViReal64],
    "QUVEN_ConfigureCurrentLimit": [_S, _CH, _I, ViReal64],
    "QUVEN_ConfigureOCP": [_S, _CH, ViReal64],
    "QUVEN_ConfigureOutputRange": [_S, _CH, _I, ViReal64],
    "QUVEN_QueryMaxCurrentLimit": [_S, _CH, ViReal64, P(ViReal64)],
    "QUVEN_QueryMaxVoltageLevel": [_S, _CH, ViReal64, P(ViReal64)],
    "QUVEN_GetAttributeViInt32": [_S, _CH, ViAttr, P(ViInt32)],
    "QUVEN_GetAttributeViReal64": [_S, _CH, ViAttr, P(ViReal64)],
    "QUVEN_GetAttributeViString": [_S, _CH, ViAttr, _I, ctypes.c_char_p],
    "QUVEN_GetAttributeViBoolean": [_S, _CH, ViAttr, P(ViBoolean)],
    "QUVEN_GetAttributeViSession": [_S, _CH, ViAttr, P(ViSession)],
    "QUVEN_SetAttributeViInt32": [_S, _CH, ViAttr, ViInt32],
    "QUVEN_SetAttributeViReal64": [_S, _CH, ViAttr, ViReal64],
    "QUVEN_SetAttributeViString": [_S, _CH, ViAttr, _C],
    "QUVEN_SetAttributeViBoolean": [_S, _CH, ViAttr, ViBoolean],
    "QUVEN_SetAttributeViSession": [_S, _CH, ViAttr, ViSession],
    "QUVEN_CheckAttributeViInt32": [_S, _CH, ViAttr, ViInt32],
    "QUVEN_CheckAttributeViReal64": [_S, _CH, ViAttr, ViReal64],
    "QUVEN_CheckAttributeViString": [_S, _CH, ViAttr, _C],
    "QUVEN_CheckAttributeViBoolean": [_S, _CH, ViAttr, ViBoolean],
    "QUVEN_CheckAttributeViSession": [_S, _CH, ViAttr, ViSession],
    "QUVEN_Measure": [_S, _CH, _I, P(ViReal64)],
    "QUVEN_QueryOutputState": [_S, _CH, _I, P(ViBoolean)],
    "QUVEN_ResetOutputProtection": [_S, _CH],
    "QUVEN_ConfigureMemory": [_S, _CH, _I, ViReal64, ViReal64],
    "QUVEN_QueryConfiguredMemory": [_S, _CH, _I, P(ViReal64), P(ViReal64)],
    "QUVEN_RecallMemory": [_S, _CH, _I],
    "QUVEN_ClearAllMemory": [_S, _CH],
    "QUVEN_SetRampUpTime": [_S, _CH, ViReal64],
    "QUVEN_SetRampDownTime": [_S, _CH, ViReal64],
    "QUVEN_PowerOnMode": [_S, _CH, ViBoolean],
    "QUVEN_reset": [_S],
    "QUVEN_ResetWithDefaults": [_S],
    "QUVEN_Disable": [_S],
    "QUVEN_self_test": [_S, P(ViInt16), ctypes.c_char_p],
    "QUVEN_revision_query": [_S, ctypes.c_char_p, ctypes.c_char_p],
    "QUVEN_error_query": [_S, P(ViInt32), ctypes.c_char_p],
    "QUVEN_error_message": [_S, ViStatus, ctypes.c_char_p],
    "QUVEN_GetError": [_S, P(ViStatus), _I, ctypes.c_char_p],
    "QUVEN_ClearError": [_S],
    "QUVEN_GetNextCoercionRecord": [_S, _I, ctypes.c_char_p],
    "QUVEN_GetNextInterchangeWarning": [_S, _I, ctypes.c_char_p],
    "QUVEN_ResetInterchangeCheck": [_S],
    "QUVEN_ClearInterchangeWarnings": [_S],
    "QUVEN_GetChannelName": [_S, _I, _I, ctypes.c_char_p],
    "QUVEN_InvalidateAllAttributes": [_S],
    "QUVEN_LockSession": [_S, P(ViBoolean)],
    "QUVEN_UnlockSession": [_S, P(ViBoolean)],
    "QUVEN_WriteInstrData": [_S, _C],
    "QUVEN_ReadInstrData": [_S, _I, ctypes.c_char_p, P(ViInt32)],
}


# The binding's hot paths (a get, a set, a measurement, a query) call these a second time through
# function objects without argument types: converting four arguments by their declared types
# costs more than the driver call itself. Those paths pass only values of the C types already:
# integers checked against their range, reals as ViReal64, texts as bytes, outputs by reference.
HOT = ("QUVEN_GetAttributeViInt32", "QUVEN_GetAttributeViReal64", "QUVEN_GetAttributeViBoolean",
       "QUVEN_GetAttributeViSession", "QUVEN_SetAttributeViInt32", "QUVEN_SetAttributeViReal64",
       "QUVEN_SetAttributeViBoolean", "QUVEN_SetAttributeViSession", "QUVEN_SetAttributeViString",
       "QUVEN_Measure", "QUVEN_WriteInstrData", "QUVEN_ReadInstrData",
       "QUVEN_ConfigureOutputEnabled", "QUVEN_ConfigureVoltageLevel", "QUVEN_ConfigureUVL",
       "QUVEN_ConfigureOVP", "QUVEN_ConfigureOCP", "QUVEN_SetRampUpTime", "QUVEN_SetRampDownTime",
       "QUVEN_PowerOnMode", "QUVEN_QueryOutputState")


def unchecked(lib: Any, name: str) -> Any:
    """The function `name` of a loaded library without argument types (its declared one when
    `lib` is not a ctypes library). Only for callers that pass C-typed arguments."""
    maker = getattr(lib, "_FuncPtr", None)
    if maker is None:
        return getattr(lib, name)
    function = maker((name, lib))
    function.restype = ViStatus
    return function


def candidates() -> List[str]:
    """Where the library is looked for, in order: $QUVEN_LIB, beside the package, the loader's
    search path (LD_LIBRARY_PATH, the system directories)."""
    env = os.environ.get(LIBRARY_ENV)
    if env:
        return [env]  # an explicit choice: nothing else is tried behind the caller's back
    here = Path(__file__).resolve().parent
    found = [str(p) for p in sorted(here.glob(LIBRARY_NAME + "*"))]
    found += [LIBRARY_NAME + ".1", LIBRARY_NAME]
    system = ctypes.util.find_library("QUVEN_64")
    if system:
        found.append(system)
    return found


def _declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    for name, argtypes in PROTOTYPES.items():
        function = getattr(lib, name)  # a missing export is an AttributeError here, at load
        function.argtypes = argtypes
        function.restype = ViStatus
    return lib


_lock = threading.Lock()
_loaded: Optional[ctypes.CDLL] = None


def load(path: Union[str, os.PathLike, None] = None) -> ctypes.CDLL:
    """The driver library with its prototypes declared; loaded once per process unless a path
    is given."""
    global _loaded
    if path is not None:
        return _declare(_open([str(path)]))
    with _lock:
        if _loaded is None:
            _loaded = _declare(_open(candidates()))
        return _loaded


def _open(paths: Sequence[str]) -> ctypes.CDLL:
    reasons = []
    for path in paths:
        try:
            return ctypes.CDLL(path)
        except OSError as error:
            reasons.append(f"{path}: {error}")
    hint = f"set {LIBRARY_ENV} to the path of {LIBRARY_NAME}"
    raise LibraryNotFound(f"cannot load the QUVEN driver library ({hint}); tried: " +
                          "; ".join(reasons))
