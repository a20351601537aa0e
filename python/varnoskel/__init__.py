"""varnoskel: click detection in multichannel audio, over the library's C exports.

    import numpy as np, varnoskel
    for event in varnoskel.detect(samples, 44100, threshold=0.3):
        print(event.start_seconds, event.length, event.channels)

methods() lists the methods; detect() analyses a whole array; Detector
streams. Channels in events are numbered from 1, as the command prints them.
The library is found through VARNOSKEL_LIBRARY (its path), beside this
package, or on the system's search path.
"""

from ._detection import Detector, Event, Method, Parameter, detect, keyword, methods
from ._library import ENVIRONMENT_VARIABLE
from ._repair import RepairedRun, repair

__all__ = ["Detector", "Event", "Method", "Parameter", "detect", "keyword", "methods", "ENVIRONMENT_VARIABLE", "RepairedRun", "repair"]
