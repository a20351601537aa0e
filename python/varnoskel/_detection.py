"""The detection methods, a streaming Detector, and detect() over a whole array."""

import ctypes
import math
import re
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

import numpy as np

from . import _library
from ._samples import as_frames

DEFAULT_METHOD = 0x102
DEFAULT_BLOCK = 4096
MAX_BLOCK = 1048576
# Methods 0x101 and 0x102 leave a longer block unanalysed.
CLICK_DETECTOR_MAX_BLOCK = 8192
_INT64 = (-(2**63), 2**63 - 1)


def keyword(name):
    """A parameter's display name as a Python keyword: "Detection Width" -> "detection_width"."""
    return re.sub(r"[^0-9a-z]+", "_", name.lower()).strip("_")


@dataclass(frozen=True)
class Parameter:
    """One parameter of a method: its id, display name, description, default
    (a 32-bit float), and the keyword that detect() and Detector take."""

    id: int
    name: str
    description: str
    default: float

    @property
    def keyword(self):
        return keyword(self.name)


@dataclass(frozen=True)
class Method:
    """One detection method, as the library describes it."""

    id: int
    name: str
    description: str
    category: str
    parameters: tuple

    def __str__(self):
        return f'0x{self.id:X} "{self.name}"'


@dataclass(frozen=True)
class Event:
    """One detection on the stream's timeline, in samples: the first sample at
    `start`, `end` just after the last. `channels` holds channel numbers
    counted from 1, as the command prints them ("ch1+2"); `channel_mask` has
    bit c set for the channel numbered c + 1."""

    start: int
    end: int
    length: int
    channels: tuple
    start_seconds: float
    end_seconds: float
    channel_mask: int
    method: int


def _text(raw):
    return raw.decode("utf-8", "replace") if raw else ""


def methods():
    """Every method the library offers (built-in, then plug-in), in its order."""
    library = _library.library()
    found = []
    descriptor = _library.MethodDescriptor()
    index = 0
    while library.VRN_GetMethod(index, ctypes.byref(descriptor)):
        count = max(0, min(descriptor.parameterCount, _library.PARAMETER_SLOTS))
        parameters = tuple(
            Parameter(p.id, _text(p.name), _text(p.description), float(p.defaultValue))
            for p in descriptor.parameters[:count]
        )
        found.append(
            Method(descriptor.methodId, _text(descriptor.name), _text(descriptor.description),
                   _text(descriptor.category), parameters)
        )
        index += 1
    return found


def _find_method(method):
    """The Method for an id (0x102) or a name in any letter case."""
    listed = methods()
    if isinstance(method, str):
        try:
            method_id = int(method.strip(), 0)
        except ValueError:
            method_id = None
        for candidate in listed:
            if candidate.id == method_id or candidate.name.lower() == method.strip().lower():
                return candidate
    elif isinstance(method, (int, np.integer)) and not isinstance(method, bool):
        for candidate in listed:
            if candidate.id == int(method):
                return candidate
    else:
        raise ValueError(f"method must be an id or a name, not {method!r}")
    names = ", ".join(str(candidate) for candidate in listed)
    raise ValueError(f"no such method {method!r} (there are {names})")


def _parameter_values(method, parameters):
    """The six float32 values: the defaults, then the keywords given."""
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
        values[by_keyword[name]] = number
    return values


def _whole_number(name, value, low, high):
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or not low <= int(value) <= high:
        raise ValueError(f"{name} must be a whole number from {low} to {high}, not {value!r}")
    return int(value)


class Detector:
    """A detector for one stream: feed() it blocks of samples of any length,
    get back the events they completed; close() (or leaving a `with` block)
    analyses what is still buffered, returns the last events and ends it.

    The samples go to the library in blocks of exactly `block` frames (the
    last one shorter), each a fresh copy, so the events do not depend on how
    the stream is cut for feed() and equal those of the command for the same
    block length. Every library call of one detector runs on a thread of its
    own, as the command gives each file one, so that the library's per-thread
    dither sequence starts afresh: results do not depend on what ran before."""

    def __init__(self, sample_rate, channels, method=DEFAULT_METHOD, block=DEFAULT_BLOCK, start=0, **parameters):
        self.method = _find_method(method)
        self.sample_rate = _whole_number("sample_rate", sample_rate, 1, 2**31 - 1)
        self.channels = _whole_number("channels", channels, 1, 2**31 - 1)
        self.block = _whole_number("block", block, 1, MAX_BLOCK)
        self.start = _whole_number("start", start, *_INT64)
        if self.method.id in (0x101, 0x102) and self.block > CLICK_DETECTOR_MAX_BLOCK:
            raise ValueError(f"block {self.block}: method {self.method} analyses at most "
                             f"{CLICK_DETECTOR_MAX_BLOCK} samples per block")
        values = _parameter_values(self.method, parameters)
        self.parameters = {p.keyword: float(values[slot]) for slot, p in enumerate(self.method.parameters)}
        self.events = []  # every event so far, in the order the library reported them
        self._library = _library.library()
        self._buffered = np.zeros((self.channels, self.block), dtype=np.float32)
        self._scratch = np.zeros_like(self._buffered)
        self._rows = (ctypes.POINTER(ctypes.c_float) * self.channels)(
            *(row.ctypes.data_as(ctypes.POINTER(ctypes.c_float)) for row in self._scratch)
        )
        self._filled = 0
        self._frames = 0
        self._thread = ThreadPoolExecutor(max_workers=1, thread_name_prefix="varnoskel")
        self._handle = self._thread.submit(
            self._library.VRN_StartProcess, self.block, self.channels, self.sample_rate, 0, self.start,
            self.method.id, values
        ).result()
        if not self._handle:
            self._thread.shutdown()
            channel_text = "1 channel" if self.channels == 1 else f"{self.channels} channels"
            raise ValueError(f"method {self.method} cannot serve this stream ({self.sample_rate} Hz, "
                             f"{channel_text}, blocks of {self.block}) with these parameter values "
                             f"{self.parameters}")

    @property
    def frames(self):
        """Frames fed so far."""
        return self._frames

    @property
    def closed(self):
        return self._handle is None

    def feed(self, samples):
        """Adds `samples`, shape (frames, channels) (or (frames,) for one
        channel), any float or integer dtype; returns the events completed."""
        if self.closed:
            raise ValueError("the detector is closed")
        frames = as_frames(samples, self.channels)
        if frames.shape[0] > 0 and self.start + self._frames + frames.shape[0] - 1 > _INT64[1]:
            raise ValueError("the stream would run past the end of the 64-bit timeline")
        return self._thread.submit(self._feed, frames).result()

    def close(self):
        """Analyses the buffered samples, ends the detector and returns the last
        events. A run of flagged samples still open at the end yields no event,
        as with the command. Closing twice returns [] the second time."""
        if self.closed:
            return []
        try:
            return self._thread.submit(self._finish).result()
        finally:
            self._thread.shutdown()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
        return False

    def __del__(self):
        # A detector dropped without close(): end it, unless the interpreter is
        # already shutting down and can no longer run its thread.
        if getattr(self, "_handle", None):
            try:
                self.close()
            except RuntimeError:
                pass

    # On the detector's thread:

    def _feed(self, frames):
        found = []
        position = 0
        while position < frames.shape[0]:
            taken = min(self.block - self._filled, frames.shape[0] - position)
            self._buffered[:, self._filled:self._filled + taken] = frames[position:position + taken].T
            self._filled += taken
            position += taken
            if self._filled == self.block:
                found += self._process()
        self._frames += frames.shape[0]
        return found

    def _finish(self):
        found = self._process() if self._filled > 0 else []
        self._library.VRN_EndProcess(self._handle)
        self._handle = None
        return found

    def _process(self):
        # A fresh copy each block: methods 0x101 and 0x102 overwrite their input.
        count = self._filled
        self._scratch[:, :count] = self._buffered[:, :count]
        self._filled = 0
        found = []
        raw = _library.DetectionEvent()
        index = 0
        while self._library.VRN_Process(self._handle, index, self._rows, count, ctypes.byref(raw)):
            mask = int(raw.channelMask)
            found.append(Event(
                start=int(raw.start), end=int(raw.end), length=int(raw.length),
                channels=tuple(bit + 1 for bit in range(32) if mask >> bit & 1),
                start_seconds=raw.start / self.sample_rate, end_seconds=raw.end / self.sample_rate,
                channel_mask=mask, method=int(raw.methodId),
            ))
            index += 1
        self.events += found
        return found


def detect(samples, sample_rate, method=DEFAULT_METHOD, block=DEFAULT_BLOCK, start=0, **parameters):
    """The events of `method` in `samples`, shape (frames, channels) or
    (frames,), any float or integer dtype, at `sample_rate` samples per second,
    the first sample at timeline position `start`. Parameters by keyword:
    detect(x, 44100, threshold=0.3, detection_width=0.7)."""
    array = np.asarray(samples)
    as_frames(array[:0] if array.ndim in (1, 2) else array)  # shape and dtype errors first
    channels = array.shape[1] if array.ndim == 2 else 1
    with Detector(sample_rate, channels, method=method, block=block, start=start, **parameters) as detector:
        step = max(block, 65536)  # converted piece by piece: memory stays near one piece
        for first in range(0, array.shape[0], step):
            detector.feed(array[first:first + step])
    return detector.events
