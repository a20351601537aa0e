"""Finding and loading the varnoskel shared library, and the C records it exchanges."""

import atexit
import ctypes
import ctypes.util
import os
import sys
import threading
from pathlib import Path

ENVIRONMENT_VARIABLE = "VARNOSKEL_LIBRARY"

PARAMETER_SLOTS = 6


class ParameterDescriptor(ctypes.Structure):
    _fields_ = [
        ("id", ctypes.c_int32),
        ("type", ctypes.c_int32),
        ("name", ctypes.c_char_p),
        ("description", ctypes.c_char_p),
        ("defaultValue", ctypes.c_float),
    ]


class MethodDescriptor(ctypes.Structure):
    _fields_ = [
        ("methodId", ctypes.c_int32),
        ("reserved", ctypes.c_int32),
        ("name", ctypes.c_char_p),
        ("description", ctypes.c_char_p),
        ("category", ctypes.c_char_p),
        ("parameterCount", ctypes.c_int32),
        ("parameters", ParameterDescriptor * PARAMETER_SLOTS),
    ]


class DetectionEvent(ctypes.Structure):
    """32 bytes: the start and end are 64-bit timeline positions."""

    _fields_ = [
        ("score", ctypes.c_float),
        ("methodId", ctypes.c_int32),
        ("channelMask", ctypes.c_uint32),
        ("length", ctypes.c_int32),
        ("start", ctypes.c_int64),
        ("end", ctypes.c_int64),
    ]


assert ctypes.sizeof(DetectionEvent) == 32


def _file_name():
    if sys.platform == "win32":
        return "varnoskel.dll"
    if sys.platform == "darwin":
        return "libvarnoskel.dylib"
    return "libvarnoskel.so"


def candidates():
    """The places looked at, in order: the environment variable alone when it
    is set; otherwise beside the package, in a lib/ folder in or next to it,
    then the system's search path."""
    explicit = os.environ.get(ENVIRONMENT_VARIABLE)
    if explicit:
        return [explicit]
    package = Path(__file__).resolve().parent
    name = _file_name()
    places = [str(package / name), str(package / "lib" / name), str(package.parent / "lib" / name)]
    found = ctypes.util.find_library("varnoskel")
    if found:
        places.append(found)
    places.append(name)
    return places


def _declare(library):
    library.VRN_Init.restype = ctypes.c_int32
    library.VRN_Init.argtypes = []
    library.VRN_Exit.restype = None
    library.VRN_Exit.argtypes = []
    library.VRN_GetMethod.restype = ctypes.c_int32
    library.VRN_GetMethod.argtypes = [ctypes.c_int32, ctypes.POINTER(MethodDescriptor)]
    library.VRN_StartProcess.restype = ctypes.c_void_p
    library.VRN_StartProcess.argtypes = [
        ctypes.c_int32,  # block length
        ctypes.c_int32,  # channels
        ctypes.c_int32,  # sample rate
        ctypes.c_int32,  # reserved
        ctypes.c_int64,  # start position
        ctypes.c_int32,  # method id
        ctypes.POINTER(ctypes.c_float),  # six parameter values
    ]
    library.VRN_Process.restype = ctypes.c_int32
    library.VRN_Process.argtypes = [
        ctypes.c_void_p,
        ctypes.c_int32,
        ctypes.POINTER(ctypes.POINTER(ctypes.c_float)),
        ctypes.c_int32,
        ctypes.POINTER(DetectionEvent),
    ]
    library.VRN_EndProcess.restype = None
    library.VRN_EndProcess.argtypes = [ctypes.c_void_p]


_loaded = None
_lock = threading.Lock()


def library():
    """The loaded library (loaded and initialised on first use). Raises OSError
    naming every path it tried when none loads."""
    global _loaded
    with _lock:
        if _loaded is None:
            tried = []
            for place in candidates():
                try:
                    loaded = ctypes.CDLL(place)
                    _declare(loaded)
                except (OSError, AttributeError) as error:
                    tried.append(f"  {place}: {error}")
                    continue
                loaded.VRN_Init()
                atexit.register(loaded.VRN_Exit)
                _loaded = loaded
                break
            else:
                raise OSError(
                    "varnoskel: cannot load the varnoskel library; tried:\n"
                    + "\n".join(tried)
                    + f"\nSet {ENVIRONMENT_VARIABLE} to the library's path"
                    " (for example build/native/src/libvarnoskel.so)."
                )
        return _loaded
