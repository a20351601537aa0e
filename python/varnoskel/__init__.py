"""varnoskel: click detection in multichannel audio, over the library's C exports.

    import numpy as np, varnoskel
    for event in varnoskel.detect(samples, 44100, threshold=0.3):
        print(event.start_seconds, event.length, event.channels)

methods() lists the methods (built-in, then plug-ins); detect() analyses a
whole array; Detector streams. Events name the channels that marked them,
numbered from 1 as the command prints them. The library is found through
VARNOSKEL_LIBRARY (its path), beside this package, or on the system's search
path, and the session library beside it (or VARNOSKEL_SESSION_LIBRARY).
Plug-in methods come from the folder varnoskel/plugins/ beside the session
library and from the folders of VARNOSKEL_PLUGIN_PATH.
"""

from ._detection import Detector, Event, Method, Parameter, catalog_warnings, detect, keyword, methods
from ._library import ENVIRONMENT_VARIABLE, SESSION_ENVIRONMENT_VARIABLE
from ._repair import RepairedRun, repair

__all__ = ["Detector", "Event", "Method", "Parameter", "catalog_warnings", "detect", "keyword", "methods",
           "ENVIRONMENT_VARIABLE", "SESSION_ENVIRONMENT_VARIABLE", "RepairedRun", "repair"]
