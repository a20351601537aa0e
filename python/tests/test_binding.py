"""The Python binding against the command, against itself streamed, and its errors."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import varnoskel
from conftest import REPOSITORY, command_events, excerpt, write_wav


def as_tuples(events):
    return [(e.start, e.end, e.length, e.channels, round(e.start_seconds, 6), round(e.end_seconds, 6),
             np.float32(e.score)) for e in events]


def assert_command_agrees(events, expected):
    """The binding's events against the command's on the same file: both run
    the session library, so the lists are the same, clicks, positions and
    channel lists alike, the mirrored end's included."""
    assert as_tuples(events) == expected


def clicks(dtype, frames=30000, channels=2):
    """A quiet tone in `dtype`'s full scale with spikes at known frames."""
    t = np.arange(frames)
    tone = np.stack([0.05 * np.sin(2 * np.pi * 440 * t / 44100 + 0.7 * c) for c in range(channels)], axis=1)
    for frame, channel, height in [(4000, 0, 0.6), (12000, channels - 1, -0.6), (25000, 0, 0.5)]:
        tone[frame, channel] += height
    info = np.iinfo(dtype)
    middle = (int(info.max) + int(info.min) + 1) / 2  # 128 for uint8, 0 for signed types
    return np.round(tone * (info.max - middle) + middle).astype(dtype)


RUNS = [
    # (method keyword arguments, the same as command options)
    ({}, []),
    ({"method": 0x101, "threshold": 0.3}, ["-m", "0x101", "--threshold", "0.3"]),
    ({"method": 0x102, "detection_width": 0.7, "block": 1000, "start": 44100},
     ["-m", "0x102", "--width", "0.7", "--block", "1000", "--start", "44100"]),
    ({"method": "digital click detection", "threshold": 0.1}, ["-m", "0x103", "--threshold", "0.1"]),
]


@pytest.mark.parametrize("keywords, options", RUNS)
def test_events_equal_the_commands_on_real_audio(tmp_path, command, keywords, options):
    samples = excerpt()
    path = write_wav(tmp_path / "excerpt.wav", samples)
    expected = command_events(command, path, *options)
    assert expected, "the excerpt has clicks for every method"
    assert_command_agrees(varnoskel.detect(samples, 44100, **keywords), expected)


@pytest.mark.parametrize("dtype", [np.uint8, np.int16, np.int32])
def test_integer_samples_are_scaled_as_libsndfile_scales_them(tmp_path, command, dtype):
    samples = clicks(dtype)
    path = write_wav(tmp_path / "clicks.wav", samples)
    for keywords, options in RUNS:
        assert_command_agrees(varnoskel.detect(samples, 44100, **keywords), command_events(command, path, *options))


def test_sample_conversion():
    from varnoskel._samples import as_frames

    cases = [
        (np.array([0, 128, 255], np.uint8), [-1.0, 0.0, 127 / 128]),
        (np.array([-128, 64], np.int8), [-1.0, 0.5]),
        (np.array([-32768, 16384, 32767], np.int16), [-1.0, 0.5, 32767 / 32768]),
        (np.array([-(2**31), 2**31 - 1], np.int32), [-1.0, np.float32(1.0)]),
        (np.array([0, 65535], np.uint16), [-1.0, 32767 / 32768]),
        (np.array([0.1, -2.5], np.float64), [np.float32(0.1), -2.5]),
        (np.array([0.25], np.float16), [0.25]),
    ]
    for samples, expected in cases:
        converted = as_frames(samples)
        assert converted.dtype == np.float32 and converted.shape == (len(expected), 1)
        assert converted[:, 0].tolist() == np.array(expected, np.float32).tolist(), samples.dtype
    with pytest.warns(RuntimeWarning, match="1 samples are not a finite number"):
        assert as_frames(np.array([[np.nan, 0.5]]))[0].tolist() == [0.0, 0.5]


@pytest.mark.parametrize("method", [0x101, 0x102, 0x103])
def test_streaming_in_any_pieces_gives_the_events_of_one_call(method):
    samples = excerpt()
    whole = varnoskel.detect(samples, 44100, method=method, block=4096)
    assert whole
    for sizes in ([1, 7, 4095, 4097], [10000], [samples.shape[0]]):
        found = []
        with varnoskel.Detector(44100, 2, method=method, block=4096) as detector:
            position, k = 0, 0
            while position < samples.shape[0]:
                piece = samples[position:position + sizes[k % len(sizes)]]
                found += detector.feed(piece)
                position += piece.shape[0]
                k += 1
            found += detector.close()  # the events of the last blocks and of the mirrored end
        assert detector.close() == []  # closed twice: nothing more
        assert found == whole == detector.events, sizes
        assert detector.closed and detector.frames == samples.shape[0]


def test_the_callers_samples_are_left_as_they_were():
    samples = excerpt().astype(np.float32) / 32768
    before = samples.copy()
    varnoskel.detect(samples, 44100, method=0x102)
    assert np.array_equal(samples, before)


def test_mono_arrays_and_channel_numbers():
    samples = np.zeros(20000, np.float32)
    samples[5000] = 0.8
    (event,) = varnoskel.detect(samples, 44100, method=0x103)
    assert (event.start, event.length, event.channels, event.channel_mask, event.method) == (5000, 1, (1,), 1, 0x103)
    assert event.start_seconds == 5000 / 44100 and event.end_seconds == 5001 / 44100
    assert varnoskel.detect(np.zeros((0, 3), np.int16), 44100) == []


def test_methods_are_the_descriptors():
    listed = varnoskel.methods()
    assert [(m.id, m.name, m.category, len(m.parameters)) for m in listed[:3]] == [
        (0x101, "Click Detection 1", "click", 2),
        (0x102, "Click Detection 2", "click", 3),
        (0x103, "Digital click Detection", "click", 1),
    ]
    width = listed[1].parameters[2]
    assert (width.id, width.name, width.description, width.default, width.keyword) == (
        0x203, "Detection Width", "Defines the Detection Width", 0.5, "detection_width")
    assert listed[0].parameters[0].default == float(np.float32(0.2))
    assert listed[2].description == "Detects single-sample clicks"


def test_errors_are_clear_value_errors():
    samples = np.zeros((1000, 2), np.float32)
    cases = [
        (lambda: varnoskel.detect(samples, 44100, method=0x102, gain=1.0), r"method 0x102 \"Click Detection 2\" has no parameter 'gain' \(its keywords: threshold, detection, detection_width\)"),
        (lambda: varnoskel.detect(samples, 44100, method=0x103, detection_width=0.5), "has no parameter 'detection_width'"),
        (lambda: varnoskel.detect(samples, 44100, method=0x102, threshold="high"), "threshold='high': not a number"),
        (lambda: varnoskel.detect(samples, 44100, method=0x102, threshold=float("nan")), "not a finite number"),
        (lambda: varnoskel.detect(np.zeros((10, 2, 2)), 44100), r"shape \(frames,\) or \(frames, channels\), not \(10, 2, 2\)"),
        (lambda: varnoskel.detect(np.zeros((10, 0)), 44100), "no channel"),
        (lambda: varnoskel.detect(samples, 44100, method=0x1FF), "no such method 0x1FF"),
        (lambda: varnoskel.detect(samples, 44100, method="Click Detection 9"), "no such method 'Click Detection 9'"),
        (lambda: varnoskel.detect(samples, 44100, block=1048577), "block must be a whole number from 1 to 1048576"),
        (lambda: varnoskel.detect(samples, 44100, block=0), "block must be a whole number from 1 to 1048576"),
        (lambda: varnoskel.detect(samples, 0), "sample_rate must be a whole number"),
        (lambda: varnoskel.detect(samples, 44100, start=2**63), "start must be a whole number"),
        (lambda: varnoskel.detect(samples, 44100, method=0x102, detection=0.5, detection_width=-0.5),
         r'detection_width=-0.5: outside the range 0 to 1 of parameter "Detection Width" of method 0x102'),
        (lambda: varnoskel.detect(samples, 44100, method=0x101, threshold=1e30),
         r'threshold=1e\+30: outside the range 0 to 1 of parameter "Threshold" of method 0x101'),
        (lambda: varnoskel.detect(samples, 4, method=0x102),
         r'method 0x102 "Click Detection 2" cannot serve this stream \(4 Hz, 2 channels, blocks of 4096\) with '
         r"these parameter values \(Threshold 0.2, Detection 0.5, Detection Width 0.5\)"),
        # (channels, frames) arrays by mistake, and more channels than any recording has.
        (lambda: varnoskel.detect(samples.T, 44100), r"samples of shape \(2, 1000\) would have 1000 channels and 2 "
         r"frames: arrays are \(frames, channels\).*pass channels_last=False"),
        (lambda: varnoskel.detect(np.zeros((5000, 1025), np.float32), 44100), "at most 1024 channels"),
        (lambda: varnoskel.detect(samples, 44100, channels_last=False), r"\(channels, frames\) as channels_last=False says"),
        (lambda: varnoskel.Detector(44100, 2).feed(np.zeros((10, 3))), "samples have 3 channels; the detector has 2"),
    ]
    for call, message in cases:
        with pytest.raises(ValueError, match=message):
            call()
    detector = varnoskel.Detector(44100, 1)
    detector.close()
    with pytest.raises(ValueError, match="the detector is closed"):
        detector.feed(np.zeros(10))


def run_python(code, environment):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=environment)


def test_the_library_is_found_beside_the_package_or_named_in_the_environment(tmp_path):
    library = Path(os.environ.get(varnoskel.ENVIRONMENT_VARIABLE) or REPOSITORY / "build/native/src/libvarnoskel.so")
    session = Path(os.environ.get(varnoskel.SESSION_ENVIRONMENT_VARIABLE) or library.parent / "libvarnoskel_session.so")
    shutil.copytree(REPOSITORY / "python" / "varnoskel", tmp_path / "varnoskel")
    (tmp_path / "lib").mkdir()
    shutil.copy(library, tmp_path / "lib" / "libvarnoskel.so")
    shutil.copy(session, tmp_path / "lib" / "libvarnoskel_session.so")
    environment = {k: v for k, v in os.environ.items()
                   if k not in (varnoskel.ENVIRONMENT_VARIABLE, varnoskel.SESSION_ENVIRONMENT_VARIABLE)}
    environment["PYTHONPATH"] = str(tmp_path)
    listing = "import varnoskel; print(varnoskel.methods()[2].name)"
    found = run_python(listing, environment)
    assert found.returncode == 0 and found.stdout == "Digital click Detection\n", found.stderr

    environment[varnoskel.ENVIRONMENT_VARIABLE] = str(tmp_path / "nowhere" / "libvarnoskel.so")
    missing = run_python(listing, environment)
    assert missing.returncode != 0
    assert "OSError: varnoskel: cannot load the varnoskel library; tried:\n  " + str(tmp_path / "nowhere") in missing.stderr
    del environment[varnoskel.ENVIRONMENT_VARIABLE]

    # The session library is looked for beside the library first.
    (tmp_path / "lib" / "libvarnoskel_session.so").unlink()
    environment["LD_LIBRARY_PATH"] = ""
    no_session = run_python(listing, environment)
    assert "cannot load the varnoskel session library; tried:\n  " + str(tmp_path / "lib" / "libvarnoskel_session.so") \
        in no_session.stderr
    assert "Set VARNOSKEL_SESSION_LIBRARY" in no_session.stderr

    (tmp_path / "lib" / "libvarnoskel.so").unlink()
    nowhere = run_python("import varnoskel; print(varnoskel._library.candidates()); varnoskel.methods()", environment)
    assert str(tmp_path / "varnoskel" / "libvarnoskel.so") in nowhere.stderr
    assert str(tmp_path / "lib" / "libvarnoskel.so") in nowhere.stderr
    assert "Set VARNOSKEL_LIBRARY" in nowhere.stderr
