"""The detection methods, a streaming Detector, and detect() over a whole array."""

import ctypes
import math
import re
import threading
import warnings
import weakref
from dataclasses import dataclass

import numpy as np

from . import _library
from ._samples import as_frames, check_dtype

# None: the method every wrapper runs when none is given, as the command does:
# "Predictive Click Detection" where its plug-in is installed, else 0x102.
DEFAULT_METHOD = None
PREFERRED_METHOD = "Predictive Click Detection"
DEFAULT_BLOCK = 4096
MAX_BLOCK = 1048576  # the block lengths the command accepts: 1 to 1048576
# An array with more channels than this is taken for a (channels, frames) one.
MAX_ARRAY_CHANNELS = 1024
_INT64 = (-(2**63), 2**63 - 1)
_ERROR_ROOM = 1024
_open_detectors = weakref.WeakSet()
_library.before_release.append(lambda: [detector._release_at_exit() for detector in list(_open_detectors)])


def keyword(name):
    """A parameter's display name as a Python keyword: "Detection Width" -> "detection_width"."""
    return re.sub(r"[^0-9a-z]+", "_", name.lower()).strip("_")


@dataclass(frozen=True)
class Parameter:
    """One parameter of a method: its id, display name, description, default
    (a 32-bit float), the keyword that detect() and Detector take, and its
    valid range (low, high), or None when the method states none."""

    id: int
    name: str
    description: str
    default: float
    range: tuple = None

    @property
    def keyword(self):
        return keyword(self.name)


@dataclass(frozen=True)
class Method:
    """One detection method, as the library or its plug-in describes it."""

    id: int
    name: str
    description: str
    category: str
    parameters: tuple

    def __str__(self):
        return f'0x{self.id:X} "{self.name}"'


@dataclass(frozen=True)
class Event:
    """One click on the stream's timeline, in samples: the first sample at
    `start`, `end` just after the last. `channels` holds the numbers (from
    1, as the command prints them) of the channels that marked it, for any
    channel count; `channel_mask` is the library's mask for channels 1-32
    (bit c for the channel numbered c + 1). `score` ranks clicks where the
    method scores them (Predictive Click Detection: the peak of its
    statistic over the threshold, above 1); other methods give 1.0."""

    start: int
    end: int
    length: int
    channels: tuple
    start_seconds: float
    end_seconds: float
    channel_mask: int
    method: int
    score: float = 1.0


def _text(raw):
    return raw.decode("utf-8", "replace") if raw else ""


_catalog = None


def _load_catalog():
    """The catalog's methods, read once; its loading warnings go out as
    RuntimeWarnings."""
    global _catalog
    if _catalog is None:
        session = _library.session_library()
        found = []
        descriptor = _library.MethodDescriptor()
        low, high = ctypes.c_float(), ctypes.c_float()
        for index in range(session.vrnCatalogCount()):
            if not session.vrnCatalogMethod(index, ctypes.byref(descriptor)):
                continue
            count = max(0, min(descriptor.parameterCount, _library.PARAMETER_SLOTS))
            parameters = []
            for p in descriptor.parameters[:count]:
                stated = session.vrnCatalogParameterRange(descriptor.methodId, p.id, ctypes.byref(low), ctypes.byref(high))
                parameters.append(Parameter(p.id, _text(p.name), _text(p.description), float(p.defaultValue),
                                            (low.value, high.value) if stated else None))
            found.append(Method(descriptor.methodId, _text(descriptor.name), _text(descriptor.description),
                                _text(descriptor.category), tuple(parameters)))
        _catalog = found
        for line in catalog_warnings():
            warnings.warn(f"varnoskel: {line}", RuntimeWarning, stacklevel=3)
    return _catalog


def methods():
    """Every method of the catalog: the built-in ones, the plug-ins beside the
    executable, then those of the binding's plug-in folder and of the folders
    of VARNOSKEL_PLUGIN_PATH, in that order."""
    return list(_load_catalog())


def catalog_warnings():
    """The catalog's warnings: each plug-in library that was skipped, with
    its path and why."""
    session = _library.session_library()
    lines = []
    while True:
        line = session.vrnCatalogWarning(len(lines))
        if line is None:
            return lines
        lines.append(_text(line))


def _find_method(method):
    """The Method for an id (0x102) or a name in any letter case; None: the default."""
    listed = methods()
    if method is None:
        preferred = [m for m in listed if m.name.lower() == PREFERRED_METHOD.lower()]
        return preferred[0] if preferred else _find_method(0x102)
    if isinstance(method, str):
        try:
            method_id = int(method.strip(), 0)
        except ValueError:
            method_id = None
        for candidate in listed:
            if candidate.id == method_id or candidate.name.lower() == method.strip().lower():
                return candidate
        asked = repr(method)
    elif isinstance(method, (int, np.integer)) and not isinstance(method, bool):
        for candidate in listed:
            if candidate.id == int(method):
                return candidate
        asked = f"0x{int(method):X}"
    else:
        raise ValueError(f"method must be an id or a name, not {method!r}")
    names = ", ".join(str(candidate) for candidate in listed)
    raise ValueError(f"no such method {asked} (there are {names})")


def _parameter_values(method, parameters):
    """The six float32 values: the defaults, then the keywords given, each
    within its parameter's range where the method states one."""
    values = (ctypes.c_float * _library.PARAMETER_SLOTS)()
    by_keyword = {}
    for slot, parameter in enumerate(method.parameters):
        values[slot] = parameter.default
        by_keyword[parameter.keyword] = slot
    for name, value in parameters.items():
        if name not in by_keyword:
            known = ", ".join(by_keyword) or "none"
            raise ValueError(f"method {method} has no parameter {name!r} (its keywords: {known})")
        try:
            number = float(value)
        except (TypeError, ValueError):
            raise ValueError(f"{name}={value!r}: not a number") from None
        if not math.isfinite(number):
            raise ValueError(f"{name}={value!r}: not a finite number")
        slot = by_keyword[name]
        values[slot] = number
        parameter = method.parameters[slot]
        if parameter.range is not None:
            low, high = parameter.range
            if not low <= values[slot] <= high:
                raise ValueError(f"{name}={value!r}: outside the range {low:g} to {high:g} of parameter "
                                 f'"{parameter.name}" of method {method}')
    return values


def _whole_number(name, value, low, high):
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or not low <= int(value) <= high:
        raise ValueError(f"{name} must be a whole number from {low} to {high}, not {value!r}")
    return int(value)


class Detector:
    """A detector for one stream: feed() it samples in pieces of any length,
    get back the events found so far; close() (or leaving a `with` block)
    ends the stream, returns the last events and releases the detector.

    It runs on the session library: the samples go to the method in blocks of
    exactly `block` frames whatever lengths they are fed in, analysed on a
    thread of the detector's own while feeding goes on (so a feed of a few
    frames costs a copy, not a hand-off), so the events do not depend on how
    the stream is cut and equal the command's for the same block length. The
    end of the stream is mirrored so that clicks in its last samples are
    found; events are cut to the end of the audio.

    One thread at a time feeds a detector (others wait their turn). Ctrl-C
    interrupts a feed() or close() on the main thread even while the method
    is stuck (a plug-in that never returns): KeyboardInterrupt is raised and
    the detector is abandoned, closed by itself if the call ever returns.
    At interpreter exit, the detectors still open are closed, except those
    that a thread (a daemon thread, say) is feeding at that moment: those
    are left to the process's end."""

    def __init__(self, sample_rate, channels, method=DEFAULT_METHOD, block=DEFAULT_BLOCK, start=0, **parameters):
        self.method = _find_method(method)
        self.sample_rate = _whole_number("sample_rate", sample_rate, 1, 2**31 - 1)
        self.channels = _whole_number("channels", channels, 1, 2**31 - 1)
        self.block = _whole_number("block", block, 1, MAX_BLOCK)
        self.start = _whole_number("start", start, *_INT64)
        values = _parameter_values(self.method, parameters)
        self.parameters = {p.keyword: float(values[slot]) for slot, p in enumerate(self.method.parameters)}
        self.events = []  # every event so far, in the order the library reported them
        self._frames = 0
        self._handle = None
        self._lock = threading.Lock()  # held by the thread inside a call on the session
        self._release_lock = threading.Lock()
        self._abandoned = False
        self._warned = 0
        self._session = _library.session_library()
        error = ctypes.create_string_buffer(_ERROR_ROOM)
        self._handle = self._session.vrnSessionOpen(self.method.id, self.sample_rate, self.channels, self.block,
                                                    self.start, values, error, _ERROR_ROOM)
        if not self._handle:
            raise ValueError(_text(error.value))
        _open_detectors.add(self)
        self._raw = _library.SessionEvent()
        self._channel_room = (ctypes.c_int32 * 64)()

    @property
    def frames(self):
        """Frames fed so far."""
        return self._frames

    @property
    def closed(self):
        return self._handle is None or self._abandoned

    @property
    def latency(self):
        """The method's latency in samples."""
        handle = self._handle
        return self._session.vrnSessionLatency(handle) if handle and not self._abandoned else -1

    def feed(self, samples, channels_last=True):
        """Adds `samples`, shape (frames, channels) (or (frames,) for one
        channel; (channels, frames) with channels_last=False), of a float
        dtype or an integer one of 8 to 32 bits; returns the events found
        since the last call."""
        with self._lock:
            return self._feed(samples, channels_last)

    def _closed_error(self):
        if self._abandoned:
            return ValueError("the detector was interrupted inside a call and is closed")
        return ValueError("the detector is closed")

    def _feed(self, samples, channels_last):
        if self._handle is None or self._abandoned:
            raise self._closed_error()
        if not channels_last:
            given = samples
            samples = np.asarray(samples)
            check_dtype(samples, given)
            samples = samples.T
        frames = as_frames(samples, self.channels)
        count = frames.shape[0]
        if count > 0 and self.start + self._frames + count - 1 > _INT64[1]:
            raise ValueError("the stream would run past the end of the 64-bit timeline")
        if count > 0:
            if not frames.flags.c_contiguous:
                frames = np.ascontiguousarray(frames)
            # A feed that fills no block never waits; one that hands blocks
            # over waits for the session's thread, and so for the method.
            if count <= self._session.vrnSessionRoom(self._handle):
                fed = self._session.vrnSessionFeedInterleaved(self._handle, frames.ctypes.data, count)
            else:
                fed = self._interruptible(self._session.vrnSessionFeedInterleaved, self._handle,
                                          frames.ctypes.data, count)
            if not fed:
                raise RuntimeError(f"varnoskel: {self._error()}")
            self._frames += count
        if not self._session.vrnSessionCollect(self._handle):
            return []
        return self._take()

    def close(self):
        """Ends the stream: analyses the frames that fill no whole block and
        the mirrored end, returns the last events and releases the detector.
        Closing twice returns [] the second time."""
        with self._lock:
            if self._handle is None or self._abandoned:
                return []
            try:
                if not self._interruptible(self._session.vrnSessionFinish, self._handle):
                    raise RuntimeError(f"varnoskel: {self._error()}")
                return self._take()
            finally:
                if not self._abandoned:  # else the helper still inside the call closes it
                    self._release()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
        return False

    def __del__(self):
        # A detector dropped without close(): release it without analysing
        # the rest, nobody reads the events.
        if getattr(self, "_handle", None):
            self._release_at_exit()

    def _release(self):
        with self._release_lock:
            handle, self._handle = self._handle, None
        _open_detectors.discard(self)
        if handle:
            self._session.vrnSessionClose(handle)

    def _release_at_exit(self):
        """Closes the session unless a thread is inside a call on it."""
        if self._abandoned:
            return  # the helper thread still inside the call owns it
        if self._lock.acquire(blocking=False):
            try:
                self._release()
            finally:
                self._lock.release()

    def _interruptible(self, function, *arguments):
        """function(*arguments), a call into the session that may wait for
        the method. On the main thread, where Ctrl-C lands, it runs on a
        helper thread while this one waits in steps that a signal
        interrupts; on KeyboardInterrupt the detector is abandoned (the
        call may never return) and closed by the helper if it does."""
        if threading.current_thread() is not threading.main_thread():
            return function(*arguments)
        outcome = []
        done = threading.Event()

        def call():
            try:
                outcome.append(function(*arguments))
            finally:
                done.set()
                if self._abandoned:
                    self._release()

        helper = threading.Thread(target=call, name="varnoskel session call", daemon=True)
        helper.start()
        try:
            while not done.wait(0.05):
                pass
        except KeyboardInterrupt:
            # From here the helper owns the session; no one else closes it.
            self._abandoned = True
            _open_detectors.discard(self)
            if done.is_set():
                self._release()  # it returned meanwhile; whoever comes second finds nothing to close
            raise
        return outcome[0] if outcome else 0

    def _error(self):
        return _text(self._session.vrnSessionError(self._handle))

    def _take(self):
        session, handle, raw = self._session, self._handle, self._raw
        found = []
        for index in range(session.vrnSessionEventCount(handle)):
            session.vrnSessionEvent(handle, index, ctypes.byref(raw))
            count = raw.channelCount
            if count > len(self._channel_room):
                self._channel_room = (ctypes.c_int32 * count)()
            session.vrnSessionEventChannels(handle, index, self._channel_room, len(self._channel_room))
            event = raw.event
            found.append(Event(
                # The true length also past INT32_MAX, where the C field stops.
                start=int(event.start), end=int(event.end), length=int(event.end - event.start),
                channels=tuple(self._channel_room[:count]),
                start_seconds=event.start / self.sample_rate, end_seconds=event.end / self.sample_rate,
                channel_mask=int(event.channelMask), method=int(event.methodId),
                score=float(event.score),
            ))
        session.vrnSessionDropEvents(handle)
        while True:
            line = session.vrnSessionWarning(handle, self._warned)
            if line is None:
                break
            self._warned += 1
            warnings.warn(f"varnoskel: {_text(line)}", RuntimeWarning, stacklevel=3)
        self.events += found
        return found


def _check_shape(array, channels_last):
    """Refuses an array whose shape looks like (channels, frames) when
    (frames, channels) is expected."""
    if array.ndim != 2:
        return
    frames, channels = array.shape if channels_last else array.shape[::-1]
    if channels > MAX_ARRAY_CHANNELS or 0 < frames < channels:
        layout = "(frames, channels)" if channels_last else "(channels, frames) as channels_last=False says"
        other = ("pass channels_last=False for a (channels, frames) array" if channels_last
                 else "leave channels_last=True for a (frames, channels) array")
        raise ValueError(f"samples of shape {array.shape} would have {channels} channels and {frames} frames: "
                         f"arrays are {layout}, with more frames than channels and at most "
                         f"{MAX_ARRAY_CHANNELS} channels; {other}")


def detect(samples, sample_rate, method=DEFAULT_METHOD, block=DEFAULT_BLOCK, start=0, channels_last=True,
           **parameters):
    """The events of `method` in `samples`, shape (frames, channels) or
    (frames,) ((channels, frames) with channels_last=False), any float or
    integer dtype, at `sample_rate` samples per second, the first sample at
    timeline position `start`. Parameters by keyword:
    detect(x, 44100, threshold=0.3, detection_width=0.7)."""
    array = np.asarray(samples)
    check_dtype(array, samples)
    _check_shape(array, channels_last)
    if not channels_last and array.ndim == 2:
        array = array.T
    as_frames(array[:0] if array.ndim in (1, 2) else array)  # shape and dtype errors first
    channels = array.shape[1] if array.ndim == 2 else 1
    with Detector(sample_rate, channels, method=method, block=block, start=start, **parameters) as detector:
        # Converted piece by piece, about a million samples each: memory
        # stays near one piece and the piece stays in the cache.
        step = max(1, min(65536, 2**20 // channels))
        for first in range(0, array.shape[0], step):
            detector.feed(array[first:first + step])
    return detector.events
