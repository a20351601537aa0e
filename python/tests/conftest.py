"""Shared fixtures: the built command, and WAV files written with the wave module."""

import json
import os
import subprocess
import wave
from pathlib import Path

import numpy as np
import pytest

REPOSITORY = Path(__file__).resolve().parents[2]
EXCERPT = REPOSITORY / "tests" / "data" / "demo_excerpt.s16"  # stereo 16-bit PCM, 44.1 kHz


@pytest.fixture(scope="session")
def command():
    """The built varnoskel command: VARNOSKEL_COMMAND, or the native build tree's."""
    path = Path(os.environ.get("VARNOSKEL_COMMAND", REPOSITORY / "build/native/tools/varnoskel/varnoskel"))
    if not path.exists():
        pytest.fail(f"the varnoskel command is not built at {path} (set VARNOSKEL_COMMAND)")
    return path


def write_wav(path, samples, sample_rate=44100):
    """Writes integer samples, shape (frames, channels), as PCM WAV of their width."""
    samples = np.asarray(samples)
    with wave.open(str(path), "wb") as file:
        file.setnchannels(samples.shape[1])
        file.setsampwidth(samples.dtype.itemsize)
        file.setframerate(sample_rate)
        file.writeframes(samples.astype(samples.dtype.newbyteorder("<")).tobytes())
    return path


def command_events(command, path, *options):
    """The events of `varnoskel detect -f json` on one file, as tuples."""
    result = subprocess.run([str(command), "detect", "-f", "json", *options, str(path)],
                            capture_output=True, text=True, check=True)
    (report,) = json.loads(result.stdout)["files"]
    return [(e["start"], e["end"], e["length"], tuple(e["channels"]), e["start_seconds"], e["end_seconds"],
             np.float32(e["score"])) for e in report["events"]]


def excerpt():
    return np.fromfile(EXCERPT, dtype="<i2").reshape(-1, 2)
