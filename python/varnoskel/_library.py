"""Finding and loading the varnoskel shared library and the session library
beside it (the method catalog and the sessions every wrapper shares), and
the C records they exchange."""

import atexit
import ctypes
import ctypes.util
import os
import sys
import threading
from pathlib import Path

ENVIRONMENT_VARIABLE = "VARNOSKEL_LIBRARY"
SESSION_ENVIRONMENT_VARIABLE = "VARNOSKEL_SESSION_LIBRARY"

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


class SessionEvent(ctypes.Structure):
    _fields_ = [
        ("event", DetectionEvent),
        ("channelCount", ctypes.c_int32),
        ("reserved", ctypes.c_int32),
    ]


def _file_name(stem="varnoskel"):
    if sys.platform == "win32":
        return f"{stem}.dll"
    if sys.platform == "darwin":
        return f"lib{stem}.dylib"
    return f"lib{stem}.so"


def _places(stem, variable, beside=None):
    explicit = os.environ.get(variable)
    if explicit:
        return [explicit]
    package = Path(__file__).resolve().parent
    name = _file_name(stem)
    places = [str(Path(beside) / name)] if beside else []
    places += [str(package / name), str(package / "lib" / name), str(package.parent / "lib" / name)]
    found = ctypes.util.find_library(stem)
    if found:
        places.append(found)
    places.append(name)
    return list(dict.fromkeys(places))


def candidates():
    """The places looked at for the library, in order: the environment
    variable alone when it is set; otherwise beside the package, in a lib/
    folder in or next to it, then the system's search path."""
    return _places("varnoskel", ENVIRONMENT_VARIABLE)


def session_candidates(library_path=None):
    """The places looked at for the session library: VARNOSKEL_SESSION_LIBRARY
    alone when it is set; otherwise the folder of the library loaded, then the
    places of the library."""
    beside = os.path.dirname(library_path) if library_path and os.path.dirname(library_path) else None
    return _places("varnoskel_session", SESSION_ENVIRONMENT_VARIABLE, beside)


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


def _declare_session(session):
    int32, int64, handle = ctypes.c_int32, ctypes.c_int64, ctypes.c_void_p
    float_pointer = ctypes.POINTER(ctypes.c_float)
    functions = {
        "vrnCatalogCount": (int32, []),
        "vrnCatalogMethod": (int32, [int32, ctypes.POINTER(MethodDescriptor)]),
        "vrnCatalogParameterRange": (int32, [int32, int32, float_pointer, float_pointer]),
        "vrnCatalogWarning": (ctypes.c_char_p, [int32]),
        "vrnCatalogRelease": (None, []),
        "vrnSessionOpen": (handle, [int32, int32, int32, int32, int64, float_pointer, ctypes.c_char_p, int32]),
        "vrnSessionLatency": (int32, [handle]),
        "vrnSessionFeedInterleaved": (int32, [handle, handle, int64]),
        "vrnSessionWait": (int32, [handle]),
        "vrnSessionCollect": (int32, [handle]),
        "vrnSessionFinish": (int32, [handle]),
        "vrnSessionEventCount": (int32, [handle]),
        "vrnSessionEvent": (int32, [handle, int32, ctypes.POINTER(SessionEvent)]),
        "vrnSessionEventChannels": (int32, [handle, int32, ctypes.POINTER(int32), int32]),
        "vrnSessionDropEvents": (None, [handle]),
        "vrnSessionError": (ctypes.c_char_p, [handle]),
        "vrnSessionWarning": (ctypes.c_char_p, [handle, int32]),
        "vrnSessionRoom": (int32, [handle]),
        "vrnSessionClose": (None, [handle]),
    }
    for name, (result, arguments) in functions.items():
        function = getattr(session, name)
        function.restype = result
        function.argtypes = arguments


_loaded = None
_loaded_session = None
_lock = threading.Lock()


def _load_first(places, declare, what, variable, example):
    tried = []
    for place in places:
        try:
            loaded = ctypes.CDLL(place)
            declare(loaded)
        except (OSError, AttributeError) as error:
            tried.append(f"  {place}: {error}")
            continue
        return loaded, place
    raise OSError(
        f"varnoskel: cannot load the {what}; tried:\n"
        + "\n".join(tried)
        + f"\nSet {variable} to its path (for example {example})."
    )


def _load():
    global _loaded, _loaded_session
    if _loaded_session is not None:
        return
    # The library first: the session library then binds to this one.
    if _loaded is None:
        _loaded = _load_first(candidates(), _declare, "varnoskel library", ENVIRONMENT_VARIABLE,
                              "build/native/src/libvarnoskel.so")
    library_object, library_path = _loaded
    session, _ = _load_first(session_candidates(library_path), _declare_session, "varnoskel session library",
                             SESSION_ENVIRONMENT_VARIABLE, "build/native/src/libvarnoskel_session.so")
    atexit.register(_release, session)
    _loaded_session = session


# Called at exit before the catalog releases the plug-in libraries: the
# detectors still open end first, while their code is loaded. A detector
# that another thread is feeding at that moment is left open (its session
# is never closed under a caller), and the catalog then keeps the plug-ins
# loaded: the release waits for sessions that never close.
before_release = []


def _release(session):
    for hook in before_release:
        hook()
    session.vrnCatalogRelease()


def library():
    """The loaded library (loaded on first use, with the session library).
    Raises OSError naming every path it tried when either does not load."""
    with _lock:
        _load()
        return _loaded[0]


def session_library():
    """The loaded session library: the catalog (loaded at the first call)
    and the sessions."""
    with _lock:
        _load()
        return _loaded_session
