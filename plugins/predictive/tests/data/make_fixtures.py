#!/usr/bin/python3
"""Writes the test fixtures from Debian's sonic-pi-samples (CC0): mono
mixes of the first seconds of two samples as 16-bit little-endian PCM at
44.1 kHz. guitar.s16: guit_em9, 2 s, chords with no clicks; drums.s16:
loop_breakbeat, 1.9 s, a clean drum loop.

    python3 plugins/predictive/tests/data/make_fixtures.py
"""
import os

import numpy as np
import soundfile

SAMPLES = "/usr/share/sonic-pi/samples"
HERE = os.path.dirname(os.path.abspath(__file__))

for name, sample, seconds in [("guitar", "guit_em9", 2.0), ("drums", "loop_breakbeat", 1.9)]:
    data, rate = soundfile.read(os.path.join(SAMPLES, sample + ".flac"), dtype="float64",
                                always_2d=True)
    mono = data.mean(axis=1)[:int(seconds * rate)]
    pcm = np.clip(np.round(mono * 32768.0), -32768, 32767).astype("<i2")
    pcm.tofile(os.path.join(HERE, name + ".s16"))
