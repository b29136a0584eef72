"""quven: Python binding of the QUVEN DC power supply driver.

    import quven
    with quven.Supply("TCPIP::192.168.1.50::8003::SOCKET") as psu:
        psu.voltage = 12.0
        psu.output = True
        print(psu.measure_voltage(), psu.state)

The driver library is libQUVEN_64.so: taken from $QUVEN_LIB when set, else from beside this
package, else from the loader's search path. It is loaded on first use. Every driver call is
logged at DEBUG on the logger "quven" (function, arguments, status).
"""

from . import constants
from ._library import LibraryNotFound, load as load_library
from .constants import CurrentLimitBehavior, Measurement, OutputState, RangeType
from .reconnect import LinkEvent, LinkGaveUp, ReconnectPolicy, SettingDifference
from .scan import Found, ScanResult, scan
from .simulator import Simulator, SimulatorError
from .sequence import Outcome, Problem, Sequence, SequenceError
from .supply import QuvenError, QuvenWarning, Supply, error_message, is_resource_name

__version__ = "1.1.0"

__all__ = [
    "constants", "CurrentLimitBehavior", "Found", "LibraryNotFound", "LinkEvent", "LinkGaveUp",
    "Measurement", "Outcome", "OutputState", "Problem", "QuvenError", "QuvenWarning", "RangeType",
    "ReconnectPolicy", "ScanResult", "Sequence", "SequenceError", "SettingDifference", "Simulator",
    "SimulatorError", "Supply", "error_message", "is_resource_name", "load_library", "scan",
]
