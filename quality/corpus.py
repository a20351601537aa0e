#!/usr/bin/python3
"""Builds a labelled click corpus from Debian's sonic-pi-samples.

Music: pieces of drum loops, guitar, tabla, bells and ambient pads from
/usr/share/sonic-pi/samples (44.1 kHz), mono and stereo, about 3.8 minutes in
all, each sample joined to the next with 5 ms fades so that the joins add no
edges of their own. Into a copy of each piece go synthetic clicks of 1 to 40
samples whose peak lies -10 to +20 dB relative to the RMS of the clean
channel over the 20 ms around them, in four shapes:

  impulse  one sign, decaying exponentially over the click
  step     a constant offset held for the click's length
  bipolar  one period of a sine over the click (a single sample: a spike)
  burst    white noise over the click under a half-sine window

Beside the music, a synthetic bass (square and sawtooth notes that start and
stop without fades, so with hard edges) carries no clicks: false alarms on it
are counted apart from those on music.

Per item the folder gets <name>.clean.wav (the click-free original, 32-bit
float WAV), <name>.clicks.wav (the same with the clicks), <name>.clicks.csv
(start,end,channel,level_db,shape: frames, end exclusive, channels numbered
from 1; one row per channel a click is on) and, for all items,
manifest.json ({"items": [{"name", "sample_rate", "channels", "frames",
"kind"}]}, kind "music" or "bass").

    python3 quality/corpus.py --out DIR [--small] [--seed N]
"""

import argparse
import csv
import json
import os
import shutil
import subprocess
import sys

import numpy as np

SAMPLES = "/usr/share/sonic-pi/samples"
RATE = 44100
SHAPES = ("impulse", "step", "bipolar", "burst")
DEFAULT_SEED = 20261224

# name, channels, seconds, samples taken in turn until the piece is long enough.
MUSIC = [
    ("breaks", 2, 40.0, ["loop_amen_full", "loop_breakbeat", "loop_compus", "loop_amen",
                         "loop_perc1", "loop_mehackit1", "loop_perc2", "loop_electric"]),
    ("pads", 2, 38.0, ["ambi_glass_hum", "ambi_haunted_hum", "ambi_sauna", "ambi_lunar_land",
                       "ambi_drone", "ambi_dark_woosh", "ambi_glass_rub"]),
    ("guitar", 1, 38.0, ["guit_em9", "guit_e_slide", "guit_harmonics", "guit_e_fifths"]),
    ("tabla", 1, 38.0, ["loop_tabla", "tabla_ghe2", "tabla_tun1", "tabla_ghe5", "tabla_tun2",
                        "tabla_ghe6", "tabla_tun3", "drum_roll"]),
    ("grooves", 2, 38.0, ["loop_garzul", "loop_mika", "loop_safari", "loop_weirdo",
                          "loop_drone_g_97", "loop_electric", "loop_mehackit2"]),
    ("bells", 1, 36.0, ["perc_bell", "elec_chime", "perc_bell2", "ambi_piano", "perc_till",
                        "drum_splash_hard", "drum_cymbal_open", "guit_e_slide"]),
]
SMALL_MUSIC = [
    ("breaks", 2, 4.0, ["loop_amen_full"]),
    ("guitar", 1, 4.0, ["guit_em9"]),
]
BASS_SECONDS = 30.0
SMALL_BASS_SECONDS = 3.0


def ensure_samples():
    """Installs Debian's sonic-pi-samples (as root) when the folder is missing."""
    if os.path.isdir(SAMPLES):
        return
    if shutil.which("apt-get") is None or os.geteuid() != 0:
        sys.exit(f"corpus: {SAMPLES} is missing; install Debian's sonic-pi-samples")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends",
                    "sonic-pi-samples"], check=True, env=env)


def read_sample(name, channels):
    import soundfile
    data, rate = soundfile.read(os.path.join(SAMPLES, name + ".flac"), dtype="float64",
                                always_2d=True)
    if rate != RATE:
        raise RuntimeError(f"{name}: {rate} Hz, expected {RATE}")
    if channels == 1:
        data = data.mean(axis=1, keepdims=True)
    elif data.shape[1] == 1:
        data = np.repeat(data, channels, axis=1)
    return data[:, :channels]


def faded(data, fade):
    ramp = np.sin(np.linspace(0.0, np.pi / 2, fade)) ** 2
    out = data.copy()
    out[:fade] *= ramp[:, None]
    out[-fade:] *= ramp[::-1, None]
    return out


def music_piece(channels, seconds, names, mend=None):
    """The named samples in turn, each faded in and out over 5 ms, until
    `seconds`; `mend(name, data)`, where given, mends a sample before use."""
    frames = int(seconds * RATE)
    fade = int(0.005 * RATE)
    parts, total, k = [], 0, 0
    while total < frames:
        name = names[k % len(names)]
        data = read_sample(name, channels)
        part = faded(data if mend is None else mend(name, data), fade)
        parts.append(part)
        total += len(part)
        k += 1
    piece = np.concatenate(parts)[:frames]
    return faded(piece, fade)


def bass_piece(channels, seconds, rng):
    """Square and sawtooth notes of 40-110 Hz, 0.1-0.6 s each, some with rests,
    that start and stop at full level: every onset and release is a hard edge."""
    frames = int(seconds * RATE)
    out = np.zeros((frames, channels))
    position = 0
    while position < frames:
        length = int(rng.uniform(0.1, 0.6) * RATE)
        stop = min(frames, position + length)
        if rng.random() < 0.8:
            t = np.arange(stop - position) / RATE
            frequency = rng.uniform(40.0, 110.0)
            phase = (t * frequency) % 1.0
            wave = np.where(phase < 0.5, 1.0, -1.0) if rng.random() < 0.5 else 2.0 * phase - 1.0
            out[position:stop] = (rng.uniform(0.2, 0.6) * wave)[:, None]
        position = stop
    return out


def local_rms(channel, centre, half):
    lo, hi = max(0, centre - half), min(len(channel), centre + half)
    return float(np.sqrt(np.mean(channel[lo:hi] ** 2)))


def click_wave(shape, length, rng):
    k = np.arange(length, dtype=np.float64)
    if shape == "impulse":
        wave = np.exp(-k / max(1.0, length / 3.0))
    elif shape == "step":
        wave = np.ones(length)
    elif shape == "bipolar":
        wave = np.sin(2.0 * np.pi * (k + 0.5) / length) if length > 1 else np.ones(1)
    else:
        wave = rng.uniform(-1.0, 1.0, length) * np.sin(np.pi * (k + 0.5) / length)
    peak = np.max(np.abs(wave))
    return wave / peak * (1.0 if rng.random() < 0.5 else -1.0)


def inject_clicks(clean, rng):
    """Clicks every 150-400 ms on one channel or (stereo, one in five) on both."""
    frames, channels = clean.shape
    half = int(0.010 * RATE)
    dirty = clean.copy()
    rows = []
    position = int(0.1 * RATE)
    while position < frames - int(0.1 * RATE):
        length = int(round(np.exp(rng.uniform(0.0, np.log(40.0)))))
        length = min(40, max(1, length))
        level_db = float(rng.uniform(-10.0, 20.0))
        shape = SHAPES[int(rng.integers(len(SHAPES)))]
        if channels == 1:
            targets = [0]
        else:
            pick = rng.random()
            targets = [0, 1] if pick < 0.2 else [0] if pick < 0.6 else [1]
        wave = click_wave(shape, length, rng)
        for c in targets:
            rms = local_rms(clean[:, c], position + length // 2, half)
            if rms < 1e-4:  # below -80 dBFS there is no level to be relative to
                continue
            dirty[position:position + length, c] += rms * 10.0 ** (level_db / 20.0) * wave
            rows.append((position, position + length, c + 1, round(level_db, 2), shape))
        position += int(rng.uniform(0.15, 0.40) * RATE)
    return dirty, rows


def write_item(directory, name, kind, clean, dirty, rows):
    import soundfile
    soundfile.write(os.path.join(directory, name + ".clean.wav"), clean.astype(np.float32),
                    RATE, subtype="FLOAT")
    soundfile.write(os.path.join(directory, name + ".clicks.wav"), dirty.astype(np.float32),
                    RATE, subtype="FLOAT")
    with open(os.path.join(directory, name + ".clicks.csv"), "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["start", "end", "channel", "level_db", "shape"])
        writer.writerows(rows)
    return {"name": name, "sample_rate": RATE, "channels": int(clean.shape[1]),
            "frames": int(clean.shape[0]), "kind": kind}


def build_corpus(directory, *, seed=DEFAULT_SEED, small=False):
    """Writes the corpus into `directory` and returns the manifest."""
    ensure_samples()
    os.makedirs(directory, exist_ok=True)
    rng = np.random.default_rng(seed)
    items = []
    for name, channels, seconds, names in (SMALL_MUSIC if small else MUSIC):
        clean = music_piece(channels, seconds, names)
        dirty, rows = inject_clicks(clean, rng)
        items.append(write_item(directory, name, "music", clean, dirty, rows))
    bass = bass_piece(2, SMALL_BASS_SECONDS if small else BASS_SECONDS, rng)
    items.append(write_item(directory, "bass", "bass", bass, bass, []))
    manifest = {"items": items}
    with open(os.path.join(directory, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)
    return manifest


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", required=True, help="folder to write the corpus into")
    parser.add_argument("--small", action="store_true", help="a few seconds, for CI")
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED)
    arguments = parser.parse_args()
    manifest = build_corpus(arguments.out, seed=arguments.seed, small=arguments.small)
    seconds = sum(i["frames"] for i in manifest["items"] if i["kind"] == "music") / RATE
    print(f"corpus: {len(manifest['items'])} items, {seconds:.1f} s of music in {arguments.out}")


if __name__ == "__main__":
    main()
