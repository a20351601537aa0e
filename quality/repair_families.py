#!/usr/bin/python3
"""The repair's corpus families beside quality/corpus.py's isolated clicks.

Each family is built for a seed role, "tuning" or "held-out": the two use
different music (disjoint lists of Debian's sonic-pi-samples) and different
random draws, so that a figure measured on held-out material was never seen
while choosing a constant.

  long      damage of 1 to 20 ms in three kinds, +6..+20 dB over the local
            level, 0.4-0.9 s apart, on one or both channels:
              burst  high-passed noise, fast attack, slow decay
              pop    a one-sided rounded pulse with a ringing 150-600 Hz tail
              sag    an offset that jumps in, sags, and eases out
            one item per length band (1-3, 3-8, 8-20 ms)
  stereo    stereo music whose channels are strongly related: half the items
            dual-mono, one a mix of two pieces panned differently, one a
            delayed, low-passed copy of the first channel with a quieter
            independent part (see correlated_stereo); clicks of corpus.py's
            shapes on one channel only
  crackle   real vinyl surface noise (sonic-pi-samples' vinyl_hiss, the
            tuning role its first 4 s, held-out its last 4 s) laid over music
            at -20 dB; the crackles are found in the noise alone (where its
            first difference stands 8 robust deviations out of the hiss) and
            the reference is the music plus the noise with its crackles
            interpolated away; crackles under 0 dB against the local level
            are left in the reference and not labelled, but listed in
            <name>.faint.csv, with <name>.faint.wav the reference with them
            interpolated away too: removing one is no error (see
            faint_error)
  clean     click-free music (the other families' music without damage) and
            corpus.py's synthetic bass, whose notes start and stop hard

Every item is written as corpus.py writes its own: <name>.clean.wav (the
reference), <name>.clicks.wav (the damaged input), <name>.clicks.csv
(start,end,channel,level_db,shape) and manifest.json.
"""

import csv
import json
import os

import numpy as np

import corpus

RATE = corpus.RATE

# Disjoint music for the two roles: (name, channels, seconds, samples).
MUSIC = {
    "tuning": [
        ("breaks", 2, 12.0, ["loop_amen_full", "loop_breakbeat", "loop_compus"]),
        ("guitar", 1, 10.0, ["guit_em9", "guit_e_fifths"]),
        ("pads", 2, 10.0, ["ambi_glass_hum", "ambi_sauna", "ambi_drone"]),
        ("bells", 1, 10.0, ["perc_bell", "ambi_piano", "elec_chime"]),
    ],
    "held-out": [
        ("grooves", 2, 12.0, ["loop_garzul", "loop_mika", "loop_safari"]),
        ("tabla", 1, 10.0, ["loop_tabla", "tabla_ghe2", "tabla_tun1", "drum_roll"]),
        ("ambient", 2, 10.0, ["ambi_haunted_hum", "ambi_lunar_land", "ambi_dark_woosh"]),
        ("slide", 1, 10.0, ["guit_e_slide", "guit_harmonics", "perc_bell2"]),
    ],
}
SEEDS = {"tuning": 20270101, "held-out": 20270202}
BANDS = [(1.0, 3.0), (3.0, 8.0), (8.0, 20.0)]
LONG_KINDS = ("burst", "pop", "sag")
CRACKLE_GAIN_DB = -20.0
# Crackles quieter than this against the local level of the music and hiss
# are part of the hiss a listener hears, not damage: not labelled.
CRACKLE_FLOOR_DB = 0.0


# Clicks in the source samples themselves, [start, end) in the sample's own
# frames: interpolated out before use, so that no family's reference, nor the
# click-free music, carries one. perc_bell: a ringing tick at 1.680 s (a
# 5.5 kHz burst decaying over about 1 ms in both channels, in the middle of
# the bell's sustained decay; the prediction error of the tone rises 18-fold
# over 3 ms and falls back to where it was, the level unchanged, no new
# note), which the repair took out of the click-free music.
SOURCE_TICKS = {"perc_bell": [(74095, 74270)]}


def mend_ticks(name, data):
    out = data.copy()
    for c in range(out.shape[1]):
        out[:, c] = lsar_fill(out[:, c], SOURCE_TICKS.get(name, []), order=64, context=1500)
    return out


def pieces(role, small):
    """The role's music; `small`: its first two pieces, 4 s each."""
    chosen = MUSIC[role]
    if small:
        chosen = [(name, channels, 4.0, names) for name, channels, _, names in chosen[:2]]
    return [(name, corpus.music_piece(channels, seconds, names, mend_ticks)) for name, channels, seconds, names in chosen]


def damage_wave(kind, length, rng):
    """One damage of `length` samples, peak 1, random sign."""
    t = np.arange(length, dtype=np.float64)
    u = t / length
    if kind == "burst":
        noise = np.diff(rng.standard_normal(length + 1))
        attack = np.minimum(1.0, u / 0.05)
        wave = noise * attack * np.exp(-4.0 * u)
    elif kind == "pop":
        pulse_end = max(2, int(0.25 * length))
        wave = np.zeros(length)
        wave[:pulse_end] = np.sin(np.pi * (t[:pulse_end] + 0.5) / pulse_end)
        frequency = rng.uniform(150.0, 600.0)
        tail = t[pulse_end:] - pulse_end
        decay = max(1.0, (length - pulse_end) / 4.0)
        wave[pulse_end:] = -0.6 * np.sin(2.0 * np.pi * frequency * tail / RATE) * np.exp(-tail / decay)
    else:
        ease_in = max(1, int(0.05 * length))
        ease_out = max(1, int(0.15 * length))
        wave = np.exp(-1.2 * u)
        wave[:ease_in] *= (t[:ease_in] + 1) / (ease_in + 1)
        wave[length - ease_out:] *= np.cos(0.5 * np.pi * (t[:ease_out] + 1) / (ease_out + 1))
    return wave / np.max(np.abs(wave)) * (1.0 if rng.random() < 0.5 else -1.0)


def inject_long(clean, band, rng):
    frames, channels = clean.shape
    half = int(0.010 * RATE)
    dirty = clean.copy()
    rows = []
    position = int(0.2 * RATE)
    while position < frames - int(0.2 * RATE):
        length = int(round(rng.uniform(*band) * RATE / 1000.0))
        level_db = float(rng.uniform(6.0, 20.0))
        kind = LONG_KINDS[int(rng.integers(len(LONG_KINDS)))]
        wave = damage_wave(kind, length, rng)
        targets = [0] if channels == 1 else ([0, 1] if rng.random() < 1 / 3 else [int(rng.integers(2))])
        for c in targets:
            rms = corpus.local_rms(clean[:, c], position + length // 2, half + length // 2)
            if rms < 1e-4:
                continue
            dirty[position:position + length, c] += rms * 10.0 ** (level_db / 20.0) * wave
            rows.append((position, position + length, c + 1, round(level_db, 2), kind))
        position += length + int(rng.uniform(0.4, 0.9) * RATE)
    return dirty, rows


def correlated_stereo(music, other, kind, rng):
    """A stereo pair from mono `music` and another piece `other` (scaled to
    the same RMS), of one of three kinds:
      dual     the same samples in both channels (a mono transfer)
      panned   a mix of the two with different panning: left 1.0 and 0.1,
               right 0.85 and 0.18 (what one channel does not explain of
               the other about 19 dB under it)
      delayed  the second channel `music` a few samples later (1 to 6, a
               spaced pair of microphones or a delay effect) through a
               gentle low-pass, plus `other` 16 dB down
    """
    first = music[:, 0]
    if kind == "dual":
        return np.stack([first, first], axis=1)
    n = min(len(first), len(other))
    first = first[:n]
    second = other[:n, 0] * np.sqrt(np.mean(first ** 2) / max(np.mean(other[:n, 0] ** 2), 1e-30))
    if kind == "panned":
        return np.stack([first + 0.1 * second, 0.85 * first + 0.18 * second], axis=1)
    delay = int(rng.integers(1, 7))
    late = np.concatenate([np.zeros(delay), first[:n - delay]])
    smooth = np.convolve(late, [0.25, 0.5, 0.25])[:n]
    return np.stack([first, 0.9 * (0.6 * late + 0.4 * smooth) + 0.16 * second], axis=1)


def inject_one_channel(clean, rng):
    """corpus.py's clicks, every 150-400 ms, each on one channel only."""
    frames = clean.shape[0]
    half = int(0.010 * RATE)
    dirty = clean.copy()
    rows = []
    position = int(0.1 * RATE)
    while position < frames - int(0.1 * RATE):
        length = min(40, max(1, int(round(np.exp(rng.uniform(0.0, np.log(40.0)))))))
        level_db = float(rng.uniform(-10.0, 20.0))
        shape = corpus.SHAPES[int(rng.integers(len(corpus.SHAPES)))]
        c = int(rng.integers(2))
        wave = corpus.click_wave(shape, length, rng)
        rms = corpus.local_rms(clean[:, c], position + length // 2, half)
        if rms >= 1e-4:
            dirty[position:position + length, c] += rms * 10.0 ** (level_db / 20.0) * wave
            rows.append((position, position + length, c + 1, round(level_db, 2), shape))
        position += int(rng.uniform(0.15, 0.40) * RATE)
    return dirty, rows


def lsar_fill(x, spans, order=32, context=400):
    """x with each [start, end) of `spans` replaced by its least-squares AR
    interpolation (a model fitted on `context` samples either side)."""
    out = x.copy()
    for start, end in spans:
        lo, hi = max(0, start - context), min(len(x), end + context)
        if start - lo < 2 * order or hi - end < 2 * order:
            continue
        w = out[lo:hi]
        segments = [w[:start - lo], w[end - lo:]]
        r = np.zeros(order + 1)
        for seg in segments:
            for lag in range(order + 1):
                r[lag] += np.dot(seg[lag:], seg[:len(seg) - lag])
        r[0] *= 1.0 + 1e-9
        toeplitz = np.array([[r[abs(i - j)] for j in range(order)] for i in range(order)])
        a = np.concatenate([[1.0], np.linalg.solve(toeplitz, -r[1:order + 1])])
        n = len(w)
        A = np.zeros((n - order, n))
        for t in range(order, n):
            A[t - order, t - order:t + 1] = a[::-1]
        missing = np.zeros(n, dtype=bool)
        missing[start - lo:end - lo] = True
        Au, Ak = A[:, missing], A[:, ~missing]
        w[missing] = np.linalg.solve(Au.T @ Au, -Au.T @ (Ak @ w[~missing]))
    return out


def crackle_spans(noise, factor=8.0):
    """Crackle spans of one channel of surface noise: where its first
    difference stands `factor` robust deviations out of the hiss, joined
    across gaps under 8 samples and widened by 3 samples either side."""
    d = np.abs(np.diff(noise, prepend=noise[0]))
    sigma = 1.4826 * np.median(d)
    hot = np.flatnonzero(d > factor * sigma)
    spans = []
    for t in hot:
        if spans and t - spans[-1][1] < 8:
            spans[-1][1] = t + 1
        else:
            spans.append([t, t + 1])
    return [(max(0, s - 3), min(len(noise), e + 3)) for s, e in spans if e - s <= 400]


def surface_noise(role):
    import soundfile
    data, rate = soundfile.read(os.path.join(corpus.SAMPLES, "vinyl_hiss.flac"), dtype="float64", always_2d=True)
    half = data.shape[0] // 2
    return data[:half] if role == "tuning" else data[half:]


def crackle_item(clean, noise, rng):
    frames, channels = clean.shape
    shift = int(rng.integers(noise.shape[0]))
    tiled = np.roll(noise, shift, axis=0)
    tiled = np.tile(tiled, (frames // tiled.shape[0] + 1, 1))[:frames]
    gain = 10.0 ** (CRACKLE_GAIN_DB / 20.0) * np.sqrt(np.mean(clean ** 2)) / np.sqrt(np.mean(tiled ** 2))
    tiled = tiled * gain
    smooth = np.zeros_like(tiled)
    rows, faint = [], []
    half = int(0.010 * RATE)
    removed = np.zeros_like(tiled)
    for c in range(channels):
        source = tiled[:, c if c < tiled.shape[1] else 0]
        spans = crackle_spans(source)
        filled = lsar_fill(source, spans)
        kept = []
        for start, end in spans:
            peak = float(np.max(np.abs(source[start:end] - filled[start:end])))
            rms = corpus.local_rms(clean[:, c] + filled, (start + end) // 2, half)
            level = 20.0 * np.log10(max(peak, 1e-12) / max(rms, 1e-12))
            if level >= CRACKLE_FLOOR_DB:
                rows.append((start, end, c + 1, round(level, 2), "crackle"))
                kept.append((start, end))
            else:
                faint.append((start, end, c + 1, round(level, 2), "faint crackle"))
        smooth[:, c] = source
        for start, end in kept:
            smooth[start:end, c] = filled[start:end]
        removed[:, c] = smooth[:, c]
        for start, end, channel, _, _ in faint:
            if channel == c + 1:
                removed[start:end, c] = filled[start:end]
    rows.sort(key=lambda r: (r[0], r[2]))
    faint.sort(key=lambda r: (r[0], r[2]))
    reference = clean + smooth
    return reference, clean + tiled, rows, (clean + removed, faint)


def write_faint(directory, name, without, spans):
    """The faint crackles of a crackle item: their spans and the reference
    with them interpolated away as well."""
    import soundfile
    soundfile.write(os.path.join(directory, name + ".faint.wav"), without.astype(np.float32), RATE, subtype="FLOAT")
    with open(os.path.join(directory, name + ".faint.csv"), "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["start", "end", "channel", "level_db", "shape"])
        writer.writerows(spans)


def faint_error(directory, item, out, clean):
    """(out - clean)^2 sample by sample, where over each faint crackle's
    span the error against the reference without it counts instead when
    that is the smaller over the span: a faint crackle is part of the hiss a
    listener hears, and neither leaving it nor taking it out is damage (the
    reference keeps it; a repair that took it out cleanly would otherwise be
    charged its whole energy). A repair that does neither, a bad
    interpolation over it, is still charged."""
    error = (out - clean) ** 2
    base = os.path.join(directory, item["name"])
    if not os.path.exists(base + ".faint.csv"):
        return error
    import soundfile
    without = soundfile.read(base + ".faint.wav", dtype="float64", always_2d=True)[0]
    with open(base + ".faint.csv") as f:
        for row in csv.DictReader(f):
            s, e, c = int(row["start"]), int(row["end"]), int(row["channel"]) - 1
            other = (out[s:e, c] - without[s:e, c]) ** 2
            if other.sum() < error[s:e, c].sum():
                error[s:e, c] = other
    return error


def build_family(directory, family, role, small=False):
    """Writes the family's items for `role` into `directory`; returns the manifest."""
    corpus.ensure_samples()
    os.makedirs(directory, exist_ok=True)
    rng = np.random.default_rng(SEEDS[role] + {"long": 1, "stereo": 2, "crackle": 3, "clean": 4}[family])
    music = pieces(role, small)
    items = []
    if family == "long":
        for low, high in BANDS:
            for name, clean in music:
                dirty, rows = inject_long(clean, (low, high), rng)
                item = f"{name}-{low:g}-{high:g}ms"
                items.append(corpus.write_item(directory, item, "music", clean, dirty, rows) | {"band": [low, high]})
    elif family == "stereo":
        for k, (name, clean) in enumerate(music):
            other = music[(k + 1) % len(music)][1]
            kind = ("dual", "panned", "dual", "delayed")[k % 4]
            stereo = correlated_stereo(clean, other, kind, rng)
            dirty, rows = inject_one_channel(stereo, rng)
            items.append(corpus.write_item(directory, name + "-" + kind, "music", stereo, dirty, rows))
    elif family == "crackle":
        noise = surface_noise(role)
        for name, clean in music:
            if clean.shape[1] != noise.shape[1]:
                clean = np.repeat(clean[:, :1], noise.shape[1], axis=1)
            reference, dirty, rows, (without, faint) = crackle_item(clean, noise, rng)
            items.append(corpus.write_item(directory, name, "music", reference, dirty, rows))
            write_faint(directory, name, without, faint)
    else:
        for name, clean in music:
            items.append(corpus.write_item(directory, name, "clean", clean, clean, []))
        # Square and sawtooth notes that start and stop at full level: hard
        # onsets no click repair may smooth.
        bass = corpus.bass_piece(2, 3.0 if small else 10.0, rng)
        items.append(corpus.write_item(directory, "bass", "clean", bass, bass, []))
    manifest = {"items": items, "family": family, "role": role}
    with open(os.path.join(directory, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)
    return manifest


def read_rows(directory, item):
    with open(os.path.join(directory, item["name"] + ".clicks.csv")) as f:
        return list(csv.DictReader(f))
