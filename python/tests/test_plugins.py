"""Plug-in methods through the binding: the plug-in folder beside the session
library, VARNOSKEL_PLUGIN_PATH, and broken libraries on the way. Each case
runs in a fresh interpreter, whose catalog loads at its first use, from
/usr/bin with no system/varnoskel/ beside it."""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import varnoskel
from conftest import REPOSITORY, command_events, write_wav

LIBRARY = Path(os.environ.get(varnoskel.ENVIRONMENT_VARIABLE) or REPOSITORY / "build/native/src/libvarnoskel.so")
SHIPPED = LIBRARY.parent / "varnoskel" / "plugins"  # beside the session library in the build tree
TEST_PLUGINS = REPOSITORY / "build/native/tests/session/plugin_path"  # built by the session tests
SUFFIX = ".dll" if sys.platform == "win32" else ".so"


def fresh_python(code, **variables):
    environment = {k: v for k, v in os.environ.items() if k != "VARNOSKEL_PLUGIN_PATH"}
    environment.update(PYTHONPATH=str(REPOSITORY / "python"), **variables)
    result = subprocess.run([sys.executable, "-W", "always", "-c", code], capture_output=True, text=True,
                            env=environment)
    assert result.returncode == 0, result.stderr
    return result


LISTING = "import varnoskel; print([(hex(m.id), m.name) for m in varnoskel.methods()])"


def clipped(frames=40000):
    """A quiet stereo tone with runs at full scale, none near the end."""
    t = np.arange(frames)
    tone = np.stack([0.1 * np.sin(2 * np.pi * 220 * t / 44100), 0.1 * np.cos(2 * np.pi * 330 * t / 44100)], axis=1)
    samples = np.round(tone * 32767).astype(np.int16)
    for first, length, channel in [(5000, 6, 0), (12000, 3, 1), (20000, 40, 0), (20010, 5, 1)]:
        samples[first:first + length, channel] = 32767 if channel == 0 else -32768
    return samples


def test_the_shipped_clipping_method_is_listed_and_equals_the_commands(tmp_path, command):
    assert not (Path(sys.executable).resolve().parent / "system" / "varnoskel").exists()
    listed = fresh_python(LISTING).stdout
    assert listed.startswith("[('0x101', 'Click Detection 1'), ('0x102', 'Click Detection 2'), "
                             "('0x103', 'Digital click Detection'), ('0x401', 'Clipping Detection')"), listed

    samples = clipped()
    path = write_wav(tmp_path / "clipped.wav", samples)
    # The command finds plug-ins in system/varnoskel/ beside its own executable.
    (tmp_path / "command" / "system" / "varnoskel").mkdir(parents=True)
    shutil.copy(command, tmp_path / "command" / "varnoskel")
    shutil.copy(SHIPPED / f"clipping_detection{SUFFIX}", tmp_path / "command" / "system" / "varnoskel")
    expected = command_events(tmp_path / "command" / "varnoskel", path, "-m", "0x401")
    assert len(expected) == 4

    code = f"""
import json, numpy as np, varnoskel
samples = np.load({str(tmp_path / 'clipped.npy')!r})
events = varnoskel.detect(samples, 44100, method="clipping detection")
print(json.dumps([(e.start, e.end, e.length, e.channels, round(e.start_seconds, 6), round(e.end_seconds, 6))
                  for e in events]))
"""
    np.save(tmp_path / "clipped.npy", samples)
    found = [tuple(e[:3]) + (tuple(e[3]),) + tuple(e[4:]) for e in json.loads(fresh_python(code).stdout)]
    rounded = [e[:4] + (round(e[4], 6), round(e[5], 6)) for e in expected]
    assert found == rounded


def test_the_plugin_path_adds_folders_and_broken_libraries_are_skipped_with_a_warning(tmp_path):
    if not TEST_PLUGINS.exists():
        pytest.skip(f"the session tests' plug-ins are not built at {TEST_PLUGINS}")
    first, second = tmp_path / "first", tmp_path / "second"
    first.mkdir()
    second.mkdir()
    (first / f"a_broken{SUFFIX}").write_text("not a library\n")
    shutil.copy(TEST_PLUGINS / f"session_flag_plugin{SUFFIX}", second / f"flags{SUFFIX}")
    separator = ";" if sys.platform == "win32" else ":"
    result = fresh_python(LISTING + "; print(varnoskel.catalog_warnings())",
                          VARNOSKEL_PLUGIN_PATH=f"{first}{separator}{tmp_path / 'missing'}{separator}{second}")
    listed, warnings = result.stdout.splitlines()
    assert listed.endswith("('0x401', 'Clipping Detection'), ('0x402', 'Dropout Detection'), ('0x501', 'Predictive Click Detection'), ('0x4f0', 'flags #0')]")
    assert warnings.startswith(f"['{first / ('a_broken' + SUFFIX)}: cannot be loaded (")
    assert f"RuntimeWarning: varnoskel: {first / ('a_broken' + SUFFIX)}: cannot be loaded" in result.stderr


def test_channel_lists_and_the_end_of_a_stream():
    # 40 channels, clicks in one, two and the last; one in the sample before
    # the last (0x103 judges a sample against both its neighbours).
    samples = np.zeros((20000, 40), np.float32)
    for frame, channels in [(3000, [0]), (6000, [1, 39]), (9000, [32])]:
        samples[frame, channels] = 0.8
    samples[-2, 4] = 0.8
    events = varnoskel.detect(samples, 44100, method=0x103)
    assert [(e.start, e.length, e.channels) for e in events] == [
        (3000, 1, (1,)), (6000, 1, (2, 40)), (9000, 1, (33,)), (19998, 1, (5,))]
    assert events[0].channel_mask == 0xFFFFFFFF

    # One in the very last sample: 0x102 reports it, cut to the end.
    samples[-2, 4] = 0
    samples[-1, 4] = 0.8
    last = varnoskel.detect(samples, 44100, method=0x102)[-1]
    assert (last.start, last.end, last.channels) == (19999, 20000, (5,))

    # data/demo.flac cut to 9251 frames ends inside the latency after its
    # click at 8941-8951: close() still reports it.
    from conftest import excerpt
    with varnoskel.Detector(44100, 2, method=0x102) as detector:
        detector.feed(excerpt()[:9251])
    assert (8941, 8951) in [(e.start, e.end) for e in detector.events]


def test_predictive_scores_are_the_same_through_the_binding_and_the_command(tmp_path, command):
    """Events of Predictive Click Detection carry its scores (above 1), the
    same through the binding, the command with the plug-in in the wrappers'
    folder, and a command whose own system/varnoskel/ holds it."""
    from conftest import excerpt
    samples = excerpt()
    path = write_wav(tmp_path / "excerpt.wav", samples)
    ours = [(e.start, e.end, e.channels, np.float32(e.score)) for e in varnoskel.detect(samples, 44100, method=0x501)]
    assert len(ours) >= 5 and all(e[3] > 1 for e in ours), ours

    (tmp_path / "command" / "system" / "varnoskel").mkdir(parents=True)
    shutil.copy(command, tmp_path / "command" / "varnoskel")
    shutil.copy(SHIPPED / f"predictive_detection{SUFFIX}", tmp_path / "command" / "system" / "varnoskel")
    for runner in [command, tmp_path / "command" / "varnoskel"]:
        theirs = [(e[0], e[1], e[3], np.float32(e[6])) for e in command_events(runner, path, "-m", "0x501")]
        assert theirs == ours, runner
