"""What no caller may do to the binding: samples of a dtype read by the wrong
scale (silently no clicks), daemon threads feeding detectors at interpreter
exit (crashes, hangs), a plug-in stuck in a call that Ctrl-C cannot leave,
and channels numbered from 0 in the repair's messages. Each exit case runs
in a fresh interpreter."""

import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

import varnoskel
from conftest import REPOSITORY

TEST_PLUGINS = REPOSITORY / "build/native/tests/session/plugin_path"  # built by the session tests
SUFFIX = ".dll" if sys.platform == "win32" else ".so"


def spikes(frames=30000):
    """Full-scale-relative floats: a quiet tone with three clicks."""
    t = np.arange(frames)
    tone = 0.05 * np.sin(2 * np.pi * 440 * t / 44100)
    for frame, height in [(4000, 0.6), (12000, -0.6), (25000, 0.5)]:
        tone[frame] += height
    return tone


def test_every_integer_and_float_dtype_is_read_by_its_range_or_refused():
    # Exact starts across dtypes: 0x102, whose events the int16 and int32
    # roundings of this tone do not move.
    tone = spikes()
    expected = varnoskel.detect(np.round(tone * 32767).astype(np.int16), 44100, method=0x102)
    assert expected
    def starts(found):
        return [e.start for e in found]

    def near_the_clicks(found):  # 8-bit samples quantise the tone into noise of their own
        return all(any(abs(e.start - frame) < 64 for e in found) for frame in (4000, 12000, 25000))

    for dtype in (np.int8, np.int16, np.int32):
        full = np.iinfo(dtype).max
        found = varnoskel.detect(np.round(tone * full).astype(dtype), 44100, method=0x102)
        assert near_the_clicks(found) if dtype == np.int8 else starts(found) == starts(expected), dtype
    for dtype in (np.uint8, np.uint16, np.uint32):
        middle = 2 ** (np.iinfo(dtype).bits - 1)
        found = varnoskel.detect(np.round(tone * (middle - 1) + middle).astype(dtype), 44100, method=0x102)
        assert near_the_clicks(found) if dtype == np.uint8 else starts(found) == starts(expected), dtype
    for dtype in (np.float16, np.float32, np.float64, np.longdouble):
        found = varnoskel.detect(tone.astype(dtype), 44100, method=0x102)
        assert near_the_clicks(found) if dtype == np.float16 else starts(found) == starts(expected), dtype

    # Once read by a range no recording has (int64 over 2**63): no click, no word.
    ints = np.round(tone * 32767).astype(np.int64)
    refused = [
        (lambda: varnoskel.detect(ints, 44100), r"dtype int64 have no full scale.*wider than any audio sample format"),
        (lambda: varnoskel.detect(ints.tolist(), 44100), r"a list of Python ints becomes int64"),
        (lambda: varnoskel.detect(ints.astype(np.uint64), 44100), "dtype uint64 have no full scale"),
        (lambda: varnoskel.Detector(44100, 1).feed(ints), "dtype int64 have no full scale"),
        (lambda: varnoskel.Detector(44100, 1).feed(ints.tolist(), channels_last=False), "a list of Python ints"),
        (lambda: varnoskel.repair(ints, 44100, runs=[]), "dtype int64 have no full scale"),
        (lambda: varnoskel.detect(np.zeros(10, np.complex64), 44100), "float or integer dtype of at most 32 bits, not complex64"),
        (lambda: varnoskel.detect(np.zeros(10, bool), 44100), "not bool"),
        (lambda: varnoskel.detect(np.array(["a"]), 44100), "not <U1"),
    ]
    for call, message in refused:
        with pytest.raises(TypeError, match=message):
            call()
    # Python floats are floats.
    assert starts(varnoskel.detect(tone.tolist(), 44100, method=0x102)) == starts(expected)


def test_repair_takes_channels_last_and_numbers_channels_from_one():
    samples = np.zeros((3000, 2), np.float32)
    samples[1000, 1] = 0.8
    runs = [(1000, 1001, 2)]
    repaired, results = varnoskel.repair(samples, 44100, runs=runs)
    transposed, results_t = varnoskel.repair(samples.T, 44100, runs=runs, channels_last=False)
    assert transposed.shape == (2, 3000)
    assert np.array_equal(transposed, repaired.T) and results_t == results
    assert repaired[1000, 1] != 0.8
    with pytest.raises(ValueError, match=r"run \[-5, 3\) on channel 2: starts before the stream"):
        varnoskel.repair(samples, 44100, runs=[(-5, 3, 2)])


def fresh(code, plugins=None, **keywords):
    environment = {k: v for k, v in os.environ.items() if k != "VARNOSKEL_PLUGIN_PATH"}
    environment["PYTHONPATH"] = str(REPOSITORY / "python")
    if plugins is not None:
        environment["VARNOSKEL_PLUGIN_PATH"] = str(plugins)
    return subprocess.Popen([sys.executable, "-c", code], env=environment, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, **keywords)


FEEDERS = """
import threading, numpy as np, varnoskel
noise = np.random.default_rng(1).standard_normal((20000, 2)).astype(np.float32) * 0.1
def feed(method):
    with varnoskel.Detector(44100, 2, method=method, block=1024) as detector:
        while True:
            detector.feed(noise)
for k in range(4):
    threading.Thread(target=feed, args=([0x101, 0x102, 0x103, 0x102][k],), daemon=True).start()
import time; time.sleep(0.05 + 0.01 * {k})
"""


def test_exit_with_daemon_threads_feeding_detectors_neither_crashes_nor_hangs():
    # Once 14 crashes and 13 hangs in 30 runs.
    runs = [fresh(FEEDERS.format(k=k)) for k in range(12)]
    for k, run in enumerate(runs):
        try:
            _, stderr = run.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            run.kill()
            pytest.fail(f"run {k} hangs at exit")
        assert run.returncode == 0, (k, run.returncode, stderr[-2000:])


@pytest.fixture
def unruly(tmp_path):
    """A plug-in folder with the unruly test plug-in (0x4E0) alone."""
    source = TEST_PLUGINS / f"session_unruly_plugin{SUFFIX}"
    if not source.exists():
        pytest.fail(f"{source} is not built (the session tests build it)")
    folder = tmp_path / "plugins"
    folder.mkdir()
    shutil.copy(source, folder)
    return folder


STUCK = """
import sys, numpy as np, varnoskel
print("ready", flush=True)
try:
    {call}
except KeyboardInterrupt:
    print("interrupted", flush=True)
    sys.exit(0)
print("returned", flush=True)
"""


@pytest.mark.parametrize("call", [
    "varnoskel.detect(np.ones(100000, np.float32), 44100, method=0x4E0, behaviour=4)",
    "d = varnoskel.Detector(44100, 1, method=0x4E0, behaviour=4, block=64); d.feed(np.ones(100, np.float32)); d.close()",
])
def test_ctrl_c_interrupts_a_call_stuck_in_a_plugin(unruly, call):
    run = fresh(STUCK.format(call=call), plugins=unruly)
    assert run.stdout.readline().strip() == "ready"
    time.sleep(1.0)  # well inside the stuck call
    run.send_signal(signal.SIGINT)
    try:
        stdout, stderr = run.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        run.kill()
        pytest.fail("Ctrl-C did not end the stuck call, or the exit hangs")
    assert (run.returncode, stdout.strip()) == (0, "interrupted"), stderr


def test_a_plugins_bad_scores_are_mended_with_one_warning(unruly):
    code = ("import warnings, numpy as np, varnoskel\n"
            "x = np.zeros(20000, np.float32); x[1000:1003] = 1; x[9000:9002] = 1\n"
            "with warnings.catch_warnings(record=True) as caught:\n"
            "    warnings.simplefilter('always')\n"
            "    events = varnoskel.detect(x, 44100, method=0x4E0, behaviour=16, score=-3.0)\n"
            "print([e.score for e in events], [str(w.message) for w in caught])\n")
    run = fresh(code, plugins=unruly)
    stdout, stderr = run.communicate(timeout=60)
    assert run.returncode == 0, stderr
    assert stdout.startswith("[0.0, 0.0] ['varnoskel: method 0x4E0 \"unruly\" gave a score of -3 "), stdout
    assert stdout.count("varnoskel:") == 1, stdout


def test_methods_skip_fifos_and_name_both_libraries_of_a_shadowed_id(tmp_path, command):
    # The command finds the library's plug-ins in system/varnoskel/ beside its executable.
    host = tmp_path / "command"
    own = host / "system" / "varnoskel"
    own.mkdir(parents=True)
    shutil.copy(command, host / "varnoskel")
    shutil.copy(TEST_PLUGINS / f"session_unruly_plugin{SUFFIX}", own)
    shutil.copy(TEST_PLUGINS / f"session_shadow_builtin{SUFFIX}", own / f"shadow{SUFFIX}")
    os.mkfifo(own / f"x{SUFFIX}")  # loading it would wait for a writer for ever
    path_folder = tmp_path / "path"
    path_folder.mkdir()
    os.mkfifo(path_folder / f"y{SUFFIX}")
    shutil.copy(TEST_PLUGINS / f"session_unruly_plugin{SUFFIX}", path_folder / f"again{SUFFIX}")
    environment = dict(os.environ, VARNOSKEL_PLUGIN_PATH=str(path_folder))
    run = subprocess.run([str(host / "varnoskel"), "methods"], capture_output=True, text=True, timeout=60,
                         env=environment)
    assert run.returncode == 0, run.stderr
    assert '0x4E0  "unruly"' in run.stdout and '"shadow"' not in run.stdout
    warnings = [line for line in run.stderr.splitlines() if "warning:" in line]
    expected = [
        f"{own / 'shadow'}{SUFFIX}: method 0x101 is ignored: 0x101 is already a method of ",
        f"{own / 'x'}{SUFFIX}: not a regular file; skipped",
        f"{path_folder / 'again'}{SUFFIX}: method 0x4E0 is ignored: 0x4E0 is already a method of "
        f"{own / 'session_unruly_plugin'}{SUFFIX}",
        f"{path_folder / 'y'}{SUFFIX}: not a regular file; skipped",
    ]
    assert len(warnings) == len(expected), run.stderr
    for line, start in zip(warnings, expected):
        assert line.split("warning: ", 1)[1].startswith(start), line
    assert "libvarnoskel" in warnings[0] and warnings[0].endswith("(built in)")
