"""varnoskel.repair(): what it changes, what it keeps, and that it agrees with the command."""

import subprocess

import numpy as np
import pytest

import varnoskel
from conftest import excerpt, write_wav


def tone(frames=20000):
    t = np.arange(frames)
    return (0.3 * np.sin(2 * np.pi * 440.0 * t / 44100)).astype(np.float32)


def test_repairs_the_given_runs_and_keeps_every_other_sample():
    clean = np.stack([tone(), tone()[::-1].copy()], axis=1)
    clicked = clean.copy()
    clicked[5000:5006, 0] += 0.5
    clicked[9000, 1] -= 0.7
    repaired, runs = varnoskel.repair(clicked, 44100, runs=[(5000, 5006, 1), (9000, 9001, 2)])
    assert repaired.shape == clicked.shape and repaired.dtype == np.float32
    assert [(r.start, r.end, r.channel, r.repaired) for r in runs] == [(5000, 5006, 1, True), (9000, 9001, 2, True)]
    assert np.max(np.abs(repaired[4999:5007, 0] - clean[4999:5007, 0])) < 0.01
    assert abs(repaired[9000, 1] - clean[9000, 1]) < 0.01
    # Given runs are replaced as given; nothing outside the spans changes.
    assert [(r.repaired_start, r.repaired_end) for r in runs] == [(5000, 5006), (9000, 9001)]
    untouched = np.ones(clicked.shape, dtype=bool)
    for r in runs:
        untouched[r.repaired_start:r.repaired_end, r.channel - 1] = False
    assert np.array_equal(repaired.view(np.uint32)[untouched], clicked.view(np.uint32)[untouched])


@pytest.mark.parametrize("runs, message", [
    ([(100, 90, 1)], "ends before it starts"),
    ([(100, 110, 3)], "channels are numbered 1 to 2"),
    ([(100, 110, 1), (105, 120, 1), (-5, 3, 2)], "starts before the stream"),
])
def test_refuses_bad_runs(runs, message):
    with pytest.raises(ValueError, match=message):
        varnoskel.repair(np.zeros((1000, 2), np.float32), 44100, runs=runs)


def test_detects_and_repairs_as_the_command_does(tmp_path, command):
    samples = excerpt().copy()
    for frame, channel in ((20000, 0), (50000, 1), (90000, 0)):
        samples[frame, channel] = 30000
    path = write_wav(tmp_path / "clicked.wav", samples)
    subprocess.run([str(command), "repair", str(path), "--output", str(tmp_path / "repaired.wav"),
                    "--method", "0x103"], check=True, capture_output=True)
    import wave
    with wave.open(str(tmp_path / "repaired.wav")) as file:
        by_command = np.frombuffer(file.readframes(file.getnframes()), "<i2").reshape(-1, 2)
    repaired, runs = varnoskel.repair(samples, 44100, method=0x103)
    assert sum(r.repaired for r in runs) >= 3
    quantized = np.clip(np.rint(repaired.astype(np.float64) * 32768), -32768, 32767).astype(np.int16)
    assert np.array_equal(quantized, by_command)
    assert not np.array_equal(by_command, samples)


def test_strength_and_max_length_as_the_command_takes_them():
    signal = np.stack([tone(40000)], axis=1)
    clicked = signal.copy()
    for k, start in enumerate(range(3000, 36000, 3000)):
        clicked[start:start + 1 + k % 5, 0] += 0.2 * (1 + k % 3)
    counts = []
    for strength in ("gentle", "normal", "strong", 100):
        _, runs = varnoskel.repair(clicked, 44100, runs=[(s, s + 1 + k % 5, 1) for k, s in enumerate(range(3000, 36000, 3000))],
                                   known_clicks=False, strength=strength)
        counts.append(sum(r.repaired for r in runs))
        assert all(r.repaired == (r.score >= 0) for r in runs if strength != 100 and r.reason in ("repaired", "no clear gain"))
    assert counts == sorted(counts) and counts[-1] > 0
    # A 5 ms run: repaired at the default longest length, reported at 2 ms.
    damaged = signal.copy()
    damaged[10000:10220, 0] += 0.3
    _, runs = varnoskel.repair(damaged, 44100, runs=[(10000, 10220, 1)])
    assert runs[0].repaired
    _, runs = varnoskel.repair(damaged, 44100, runs=[(10000, 10220, 1)], max_length=2)
    assert not runs[0].repaired and runs[0].reason == "too long"
    for bad in ({"strength": "fierce"}, {"strength": 0}, {"max_length": 0}):
        with pytest.raises(ValueError):
            varnoskel.repair(damaged, 44100, runs=[(10000, 10220, 1)], **bad)


def resonant_noise(rng, frames):
    """Noise through a resonant filter: hard to interpolate from itself."""
    out = np.zeros(frames)
    excitation = 0.1 * rng.uniform(-0.5, 0.5, frames)
    for t in range(2, frames):
        out[t] = 1.6 * out[t - 1] - 0.9 * out[t - 2] + excitation[t]
    return out


def test_a_related_channel_is_evidence_unless_the_channels_are_kept_apart():
    # Channel 2: channel 1 (resonant noise, hard to interpolate from itself)
    # two samples later at 0.8, plus other noise 26 dB down.
    rng = np.random.default_rng(7)
    first = resonant_noise(rng, 20000)
    second = 0.8 * np.concatenate([[0.0, 0.0], first[:-2]]) + 0.002 * rng.uniform(-0.5, 0.5, 20000)
    clean = np.stack([first, second], axis=1).astype(np.float32)
    clicked = clean.copy()
    clicked[10000:10012, 0] += 0.6
    errors = {}
    for apart in (False, True):
        repaired, runs = varnoskel.repair(clicked, 44100, runs=[(10000, 10012, 1)], channels_apart=apart)
        assert runs[0].repaired
        assert (runs[0].repaired_from, runs[0].from_channel) == (("own channel", 0) if apart else ("related channel", 2))
        errors[apart] = float(np.sum((repaired[10000:10012, 0] - clean[10000:10012, 0]) ** 2))
    assert errors[False] * 10 < errors[True]


def test_a_click_on_one_channel_of_a_mono_source_is_found_from_the_difference():
    # No run given: the channels, the same but over the click, say where it
    # is and which channel carries it; the binding reads the result's last
    # fields (the struct as the library lays it out).
    mono = resonant_noise(np.random.default_rng(11), 20000)
    clean = np.stack([mono, mono], axis=1).astype(np.float32)
    clicked = clean.copy()
    clicked[10000:10003, 1] += np.float32(0.7)
    for apart, expected in ((False, clean), (True, clicked)):
        repaired, runs = varnoskel.repair(clicked, 44100, runs=[], channels_apart=apart)
        assert np.array_equal(repaired, expected)
        if apart:
            assert runs == []
            continue
        assert [(r.start, r.end, r.channel, r.repaired, r.repaired_from, r.from_channel, r.found_by, r.paired_channel)
                for r in runs] == [(10000, 10003, 2, True, "copied", 1, "difference", 1)]
