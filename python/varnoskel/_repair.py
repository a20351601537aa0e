"""repair(): click repair over the varnoskel_repair library's C interface.

    repaired, runs = varnoskel.repair(samples, 44100)            # detects, then repairs
    repaired, runs = varnoskel.repair(samples, 44100, runs=[(1200, 1210, 1)])

The library is found through VARNOSKEL_REPAIR_LIBRARY (its path), beside the
detection library named by VARNOSKEL_LIBRARY (or in its repair/ folder, as in
the build tree), beside this package, or on the system's search path.
"""

import ctypes
import ctypes.util
import os
import re
import sys
import threading
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from . import _detection, _library
from ._samples import as_frames, check_dtype

ENVIRONMENT_VARIABLE = "VARNOSKEL_REPAIR_LIBRARY"
PREFERRED_METHOD = "Predictive Click Detection"
BLOCK = 65536

# How a repaired run was repaired (VrnRepairResult.evidence).
EVIDENCE = {0: "own channel", 1: "copied", 2: "related channel"}

STATUS = {0: "repaired", 1: "too long", 2: "no clear gain", 3: "not finite", 4: "at the edge", 5: "no context", 6: "repeats",
          7: "undecided"}


class _Settings(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in
                ("order", "margin", "maxRunLength", "context", "runDelay", "maxPendingRuns")] + [
        ("guardFactor", ctypes.c_float), ("guardExcess", ctypes.c_float), ("clickThreshold", ctypes.c_float),
        ("repetitionReach", ctypes.c_int32), ("strength", ctypes.c_float), ("otherChannels", ctypes.c_int32),
        ("followAhead", ctypes.c_int32)]


class _Result(ctypes.Structure):
    _fields_ = [("start", ctypes.c_int64), ("end", ctypes.c_int64), ("channel", ctypes.c_int32),
                ("status", ctypes.c_int32), ("samplesChanged", ctypes.c_int32),
                ("errorRatio", ctypes.c_float), ("errorExcess", ctypes.c_float),
                ("repairedStart", ctypes.c_int64), ("repairedEnd", ctypes.c_int64),
                ("changeRatio", ctypes.c_float), ("continuity", ctypes.c_float), ("sidesRatio", ctypes.c_float),
                ("levelStep", ctypes.c_float), ("score", ctypes.c_float), ("evidence", ctypes.c_int32),
                ("evidenceChannel", ctypes.c_int32),
                ("errorStep", ctypes.c_float), ("foundBy", ctypes.c_int32),
                ("pairedChannel", ctypes.c_int32)]


@dataclass(frozen=True)
class RepairedRun:
    """One run and what was done with it: `channel` counted from 1, `repaired`
    True or False with `reason` ("too long", "no clear gain", ...), and the
    samples replaced, repaired_start to repaired_end (end exclusive; empty at
    start when left alone; a long click's tail may reach past `end`), and
    the decision's `score` (log-odds that replacing the run lowers the error;
    repaired from 0 up) with the features it weighed; `repaired_from`: how a
    repaired run was repaired, "own channel", "copied" (another channel's
    samples, the same around it) or "related channel" (interpolated with
    another channel as evidence), with that channel in `from_channel`
    (from 1; 0 when none); `found_by`: "run" (given or detected) or
    "difference" (a span where two channels of a mono source differ,
    found without a run), the other channel of the two in
    `paired_channel` (from 1; 0 when none)."""

    start: int
    end: int
    channel: int
    repaired: bool
    reason: str
    samples_changed: int
    error_ratio: float
    error_excess: float
    repaired_start: int
    repaired_end: int
    score: float = 0.0
    change_ratio: float = 0.0
    continuity: float = 0.0
    sides_ratio: float = 0.0
    level_step: float = 0.0
    error_step: float = 0.0
    repaired_from: str = ""
    from_channel: int = 0
    found_by: str = "run"
    paired_channel: int = 0


def _file_name():
    if sys.platform == "win32":
        return "varnoskel_repair.dll"
    if sys.platform == "darwin":
        return "libvarnoskel_repair.dylib"
    return "libvarnoskel_repair.so"


def candidates():
    explicit = os.environ.get(ENVIRONMENT_VARIABLE)
    if explicit:
        return [explicit]
    name = _file_name()
    places = []
    detection = os.environ.get(_library.ENVIRONMENT_VARIABLE)
    if detection:
        folder = Path(detection).resolve().parent
        places += [str(folder / name), str(folder / "repair" / name)]
    package = Path(__file__).resolve().parent
    places += [str(package / name), str(package / "lib" / name), str(package.parent / "lib" / name)]
    found = ctypes.util.find_library("varnoskel_repair")
    if found:
        places.append(found)
    places.append(name)
    return places


_loaded = None
_lock = threading.Lock()


def _declare(lib):
    rows = ctypes.POINTER(ctypes.POINTER(ctypes.c_float))
    lib.vrnRepairDefaultSettings.argtypes = [ctypes.c_int32, ctypes.POINTER(_Settings)]
    lib.vrnRepairDefaultSettings.restype = None
    lib.vrnRepairCheckSettings.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(_Settings)]
    lib.vrnRepairCheckSettings.restype = ctypes.c_char_p
    lib.vrnRepairCreate.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.c_int64, ctypes.POINTER(_Settings)]
    lib.vrnRepairCreate.restype = ctypes.c_void_p
    lib.vrnRepairDestroy.argtypes = [ctypes.c_void_p]
    lib.vrnRepairDestroy.restype = None
    lib.vrnRepairLatency.argtypes = [ctypes.c_void_p]
    lib.vrnRepairLatency.restype = ctypes.c_int32
    lib.vrnRepairAddRun.argtypes = [ctypes.c_void_p, ctypes.c_int64, ctypes.c_int64, ctypes.c_int32]
    lib.vrnRepairAddRun.restype = ctypes.c_int32
    lib.vrnRepairProcess.argtypes = [ctypes.c_void_p, rows, rows, ctypes.c_int32]
    lib.vrnRepairProcess.restype = ctypes.c_int32
    lib.vrnRepairFinish.argtypes = [ctypes.c_void_p, rows, ctypes.c_int32, ctypes.POINTER(ctypes.c_int32)]
    lib.vrnRepairFinish.restype = ctypes.c_int32
    lib.vrnRepairNextResult.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Result)]
    lib.vrnRepairNextResult.restype = ctypes.c_int32
    lib.vrnRepairMessage.argtypes = [ctypes.c_void_p]
    lib.vrnRepairMessage.restype = ctypes.c_char_p


def library():
    """The loaded repair library. Raises OSError naming every path tried."""
    global _loaded
    with _lock:
        if _loaded is None:
            _loaded, _ = _library._load_first(candidates(), _declare, "repair library", ENVIRONMENT_VARIABLE,
                                              "build/native/src/repair/libvarnoskel_repair.so")
        return _loaded


def _channels_from_one(message):
    """The repair library's message, whose channels count from 0, with the
    channels numbered from 1 as everything else of the binding numbers them."""
    text = message.decode("utf-8", "replace")
    text = re.sub(r"the channels are 0 to (\d+)", lambda m: f"the channels are 1 to {int(m.group(1)) + 1}", text)
    return re.sub(r"\bchannel (\d+)", lambda m: f"channel {int(m.group(1)) + 1}", text)


def _runs_from(runs, channels):
    """(start, end, channel from 1) tuples or Events, per channel, sorted, overlaps joined."""
    flat = []
    for run in runs:
        if isinstance(run, _detection.Event):
            flat += [(run.start, run.end, c - 1) for c in run.channels]
        else:
            start, end, channel = (int(v) for v in run)
            if not 1 <= channel <= channels:
                raise ValueError(f"run {tuple(run)}: channels are numbered 1 to {channels}")
            flat.append((start, end, channel - 1))
    flat.sort(key=lambda r: (r[0], r[2]))
    joined, last = [], {}
    for start, end, channel in flat:
        if channel in last and start < joined[last[channel]][1]:
            s, e, c = joined[last[channel]]
            joined[last[channel]] = (s, max(e, end), c)
            continue
        last[channel] = len(joined)
        joined.append((start, end, channel))
    return joined


_SETTING_NAMES = {"order": "order", "margin": "margin", "max_run_length": "maxRunLength", "context": "context",
                  "guard_factor": "guardFactor", "guard_excess": "guardExcess",
                  "click_threshold": "clickThreshold", "repetition_reach": "repetitionReach",
                  "strength": "strength", "other_channels": "otherChannels"}
STRENGTHS = {"gentle": 0.5, "normal": 1.0, "strong": 2.0}


def _strength(value):
    """gentle, normal, strong or a number from 0.01 to 100, as the command's --strength."""
    if value is None:
        return None
    if isinstance(value, str):
        if value not in STRENGTHS:
            raise ValueError(f"strength {value!r}: expected gentle, normal, strong or a number from 0.01 to 100")
        return STRENGTHS[value]
    number = float(value)
    if not 0.01 <= number <= 100.0:
        raise ValueError(f"strength {value!r}: expected a number from 0.01 to 100")
    return number


def _settings(sample_rate, channels, chosen, known_clicks):
    lib = library()
    settings = _Settings()
    lib.vrnRepairDefaultSettings(int(sample_rate), ctypes.byref(settings))
    if known_clicks:  # as the command's --runs: each run interpolated whole, no margin, no ratio guard
        settings.margin, settings.clickThreshold, settings.guardFactor = 0, 0.0, 1.0
        settings.guardExcess, settings.repetitionReach, settings.strength = 0.0, 0, 0.0
    for name, value in chosen.items():
        if value is not None:
            setattr(settings, _SETTING_NAMES[name], value)
    problem = lib.vrnRepairCheckSettings(channels, int(sample_rate), ctypes.byref(settings))
    if problem:
        raise ValueError("repair: " + problem.decode())
    return settings


def repair(samples, sample_rate, runs=None, method=None, start=0, *, order=None, margin=None,
           max_run_length=None, context=None, guard_factor=None, guard_excess=None, click_threshold=None,
           repetition_reach=None, known_clicks=None, strength=None, max_length=None, channels_apart=False,
           channels_last=True, **parameters):
    """Repairs `samples` ((frames, channels) or (frames,), any float or integer
    dtype, scaled as detect() scales them) and returns (repaired, runs): a
    float32 array of the input's shape and a list of RepairedRun. `runs`:
    (start, end, channel) tuples on the timeline (channel from 1) or Events;
    when None, detect() finds them with `method` (default: "Predictive Click
    Detection" when a plug-in offers it, else 0x102) and `parameters`.
    known_clicks (default: True when `runs` is given) treats the runs as
    known clicks, as the command's --runs does: each is interpolated whole,
    without a margin, and kept where it changes the samples by 3 times the
    error the model expects of its interpolation; detected runs are first
    narrowed to their click, grown over its tail (past the run by up to the
    model's order or the click's length: see repaired_start and
    repaired_end), and kept where the decision's score is 0 or more and the
    repetition test allows; a channel whose twin carries the same samples
    around the run and none of its own runs there takes the twin's.
    order, margin, max_run_length, context (samples), guard_factor,
    guard_excess, click_threshold and repetition_reach change the repair's settings (see include/varnoskel/repair.h).
    strength ("gentle", "normal", "strong" or a number from 0.01 to 100,
    default normal) sets how sure the decision must be, as the command's
    --strength; max_length (milliseconds, default 20) the longest run
    repaired, as --max-length (longer runs are reported, not repaired);
    channels_apart=True repairs each channel from itself alone, as
    --channels-apart (no channel copied nor taken as evidence: by default a
    run whose channel is related to another clean one around it, a stereo
    mix, is interpolated with that one as evidence).
    Non-finite samples are kept as they are and the runs near them left alone.
    channels_last=False takes (and returns) a (channels, frames) array, as
    detect() takes one."""
    array = np.asarray(samples)
    check_dtype(array, samples)
    if not channels_last:
        if array.ndim == 2:
            repaired, results = repair(array.T, sample_rate, runs=runs, method=method, start=start, order=order,
                                       margin=margin, max_run_length=max_run_length, context=context,
                                       guard_factor=guard_factor, guard_excess=guard_excess,
                                       click_threshold=click_threshold, repetition_reach=repetition_reach,
                                       known_clicks=known_clicks, strength=strength, max_length=max_length,
                                       channels_apart=channels_apart, **parameters)
            return np.ascontiguousarray(repaired.T), results
    frames = as_frames(array[:0] if array.ndim in (1, 2) else array)
    channels = frames.shape[1]
    raw = np.asarray(array)
    if raw.dtype.kind == "f":
        converted = raw.astype(np.float32).reshape(raw.shape[0], channels)
    else:
        converted = as_frames(raw)
    if known_clicks is None:
        known_clicks = runs is not None
    if runs is None:
        if method is None:
            names = {m.name.lower() for m in _detection.methods()}
            method = PREFERRED_METHOD if PREFERRED_METHOD.lower() in names else 0x102
        runs = _detection.detect(array, sample_rate, method=method, start=start, **parameters)
    ordered = _runs_from(runs, channels)

    chosen_strength = _strength(strength)
    if max_length is not None:
        if not 0.0 < float(max_length) <= 1000.0:
            raise ValueError(f"max_length {max_length!r}: expected milliseconds above 0 and at most 1000")
        if max_run_length is None:
            max_run_length = min(8192, max(1, round(float(max_length) * float(sample_rate) / 1000.0)))
    lib = library()
    settings = _settings(sample_rate, channels, dict(order=order, margin=margin, max_run_length=max_run_length,
                                                     context=context, guard_factor=guard_factor,
                                                     guard_excess=guard_excess, click_threshold=click_threshold,
                                                     repetition_reach=repetition_reach,
                                                     strength=None if known_clicks else chosen_strength,
                                                     other_channels=0 if channels_apart else None),
                         known_clicks)
    handle = lib.vrnRepairCreate(channels, int(sample_rate), int(start), ctypes.byref(settings))
    if not handle:
        raise ValueError(f"the repair cannot serve {channels} channels at {sample_rate} Hz")
    results = []
    try:
        latency = lib.vrnRepairLatency(handle)
        total = converted.shape[0]
        planar_in = np.ascontiguousarray(converted.T)
        output = np.zeros((channels, total + latency), dtype=np.float32)
        pointer = ctypes.POINTER(ctypes.c_float)
        result = _Result()

        def rows(array2d, offset):
            return (pointer * channels)(*[array2d[c, offset:].ctypes.data_as(pointer) for c in range(channels)])

        def collect():
            while lib.vrnRepairNextResult(handle, ctypes.byref(result)):
                results.append(RepairedRun(result.start, result.end, result.channel + 1, result.status == 0,
                                           STATUS.get(result.status, "unknown"), result.samplesChanged,
                                           float(result.errorRatio), float(result.errorExcess),
                                           result.repairedStart, result.repairedEnd, float(result.score),
                                           float(result.changeRatio), float(result.continuity),
                                           float(result.sidesRatio), float(result.levelStep),
                                           float(result.errorStep),
                                           EVIDENCE.get(result.evidence, "unknown") if result.status == 0 else "",
                                           result.evidenceChannel + 1 if result.status == 0 else 0,
                                           "difference" if result.foundBy == 1 else "run",
                                           result.pairedChannel + 1))

        next_run = 0
        for first in range(0, total, BLOCK):
            n = min(BLOCK, total - first)
            while next_run < len(ordered) and ordered[next_run][0] - start < first + n:
                code = lib.vrnRepairAddRun(handle, *ordered[next_run])
                if code != 0:
                    raise ValueError("repair: " + _channels_from_one(lib.vrnRepairMessage(handle)))
                next_run += 1
            lib.vrnRepairProcess(handle, rows(planar_in, first), rows(output, first), n)
            collect()
        for run in ordered[next_run:]:
            lib.vrnRepairAddRun(handle, *run)  # past the audio: reported at the edge
        written = ctypes.c_int32(1)
        position = total
        while written.value > 0:
            lib.vrnRepairFinish(handle, rows(output, position), total + latency - position, ctypes.byref(written))
            position += written.value
        collect()
    finally:
        lib.vrnRepairDestroy(handle)
    repaired = np.ascontiguousarray(output[:, latency:].T)
    return (repaired.reshape(array.shape) if array.ndim == 1 else repaired), results
