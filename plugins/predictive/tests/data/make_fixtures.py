#!/usr/bin/python3
"""Writes the test fixtures from Debian's sonic-pi-samples (CC0): mono
mixes of the first seconds of two samples as 16-bit little-endian PCM at
44.1 kHz. guitar.s16: guit_em9, 2 s, chords with no clicks; drums.s16:
loop_breakbeat, 1.9 s, a clean drum loop; tabla_crackle.s16: 0.36 s of the
tabla item of quality/'s crackle family (tuning seed: vinyl_hiss over tabla
samples), from 2.63 s, a stretch of real crackle; pads_surface_left.s16 and
pads_surface_right.s16: the two channels of 1.8 s of the pads item of the
same family's click-free music (surface noise over pads), from 6.0 s.

    python3 plugins/predictive/tests/data/make_fixtures.py
"""
import os
import sys
import tempfile

import numpy as np
import soundfile

SAMPLES = "/usr/share/sonic-pi/samples"
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(HERE))))


def write(name, mono):
    pcm = np.clip(np.round(mono * 32768.0), -32768, 32767).astype("<i2")
    pcm.tofile(os.path.join(HERE, name + ".s16"))


for name, sample, seconds in [("guitar", "guit_em9", 2.0), ("drums", "loop_breakbeat", 1.9)]:
    data, rate = soundfile.read(os.path.join(SAMPLES, sample + ".flac"), dtype="float64",
                                always_2d=True)
    write(name, data.mean(axis=1)[:int(seconds * rate)])

sys.path.insert(0, os.path.join(ROOT, "quality"))
import families  # noqa: E402

with tempfile.TemporaryDirectory() as scratch:
    directory = families.ensure_family(scratch, "crackle", "tuning", False)
    data, rate = soundfile.read(os.path.join(directory, "tabla.clicks.wav"), dtype="float64")
    write("tabla_crackle", data[116000:132000])
    data, rate = soundfile.read(os.path.join(directory, "pads.clean.wav"), dtype="float64")
    write("pads_surface_left", data[264600:343980, 0])
    write("pads_surface_right", data[264600:343980, 1])
