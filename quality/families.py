#!/usr/bin/python3
"""Detection corpus families, each built from a seed: one seed tunes, another is held out.

Every family is a folder of items laid out as quality/corpus.py lays them
(<name>.clean.wav, <name>.clicks.wav, <name>.clicks.csv, manifest.json), so
the same scorer reads them all. The music comes from Debian's
sonic-pi-samples; a seed chooses the order of the samples in a piece, where
in each sample it starts, and every place, length, level and shape of the
clicks, so a held-out seed is other music arrangements with other clicks.

  isolated  clicks every 150-400 ms, -10..+20 dB over the clean channel's
            RMS over the 20 ms around them, in seven shapes: the four of
            quality/corpus.py (impulse, step, bipolar, burst, 1-40 samples),
            rounded (a raised-cosine pulse of 0.2-1 ms), lowpassed (an
            impulse through a one-pole low-pass of 1-4 kHz, as a cartridge
            leaves it) and deemphasised (an impulse through the playback
            de-emphasis: poles at 50 Hz and 2.1 kHz, zero at 500 Hz)
  dense     clusters of 2-6 clicks 2-40 ms apart, +6..+20 dB, every
            0.25-0.6 s; the csv's `order` column numbers a click in its
            cluster from 0, `gap_ms` is the time since the one before
  crackle   real vinyl surface noise (vinyl_hiss: the first four seconds
            tune, the last four are held out) over music at -25..-5 dB
            under the music; truth is taken from the noise alone: a crackle
            is a stretch where the noise, high-passed at 2 kHz, stands 8
            robust scales (median absolute value / 0.6745 over 50 ms) out
            of the hiss; its level is its own height (the noise less the
            noise with the crackles interpolated away) over the local RMS of
            the music and that hiss
  rates     music with isolated clicks at 44.1 kHz and the same upsampled
            to 48, 96 and 192 kHz, through MP3 at 128 kbit/s (ffmpeg's
            libmp3lame, when there) and low-passed at 16 kHz; the manifest
            names each item's `base` (the 44.1 kHz original)
  clean     click-free music (other pieces) and the synthetic bass of
            quality/corpus.py: false alarms; the tuning seed draws the
            pieces four times over (12 min), the held-out seed once (3 min)
  silence   six spikes of 0.1-0.99 in digital silence, and clicks of 0.1-1
            ms at +10 dB over white noise (peak over the noise's RMS)

    python3 quality/families.py --out DIR [--family NAME] [--split tuning|held-out] [--small]
"""

import argparse
import csv
import json
import os
import shutil
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus  # noqa: E402

RATE = corpus.RATE
FAMILIES = ("isolated", "dense", "crackle", "rates", "clean", "silence")
SPLITS = ("tuning", "held-out")
# One seed per family and split; every constant or fit is chosen on the
# tuning seeds alone.
SEEDS = {"tuning": 101, "held-out": 202}
SHAPES = corpus.SHAPES + ("rounded", "lowpassed", "deemphasised")
RATES = (48000, 96000, 192000)
# The shortest excerpt of a sample in a piece, seconds (pieces of a few
# seconds hold a few samples, not a stutter of joins).
SHARE_SECONDS = 2.0
# Rounds of the click-free pieces on the tuning seed (3 min each): the bias
# set on one round landed within +-2.5 false alarms per minute of another
# draw of the same pools. The held-out seed keeps one round.
CLEAN_TUNING_ROUNDS = 4

# name, channels, the samples a piece is made of (a seed orders them).
POOL = [
    ("breaks", 2, ["loop_amen_full", "loop_breakbeat", "loop_compus", "loop_amen", "loop_perc1",
                   "loop_mehackit1", "loop_perc2", "loop_electric"]),
    ("pads", 2, ["ambi_glass_hum", "ambi_haunted_hum", "ambi_sauna", "ambi_lunar_land",
                 "ambi_drone", "ambi_dark_woosh", "ambi_glass_rub", "ambi_choir"]),
    ("guitar", 1, ["guit_em9", "guit_e_slide", "guit_harmonics", "guit_e_fifths"]),
    ("tabla", 1, ["loop_tabla", "tabla_ghe2", "tabla_tun1", "tabla_ghe5", "tabla_tun2",
                  "tabla_ghe6", "tabla_tun3", "drum_roll", "tabla_na", "tabla_re"]),
    ("grooves", 2, ["loop_garzul", "loop_mika", "loop_safari", "loop_weirdo", "loop_drone_g_97",
                    "loop_electric", "loop_mehackit2", "loop_industrial"]),
    ("bells", 1, ["perc_bell", "elec_chime", "perc_bell2", "ambi_piano", "perc_till",
                  "drum_splash_hard", "drum_cymbal_open", "guit_e_slide"]),
]
# Click-free pieces of other material, for false alarms.
CLEAN_POOL = [
    ("piano", 1, ["ambi_piano", "guit_harmonics", "ambi_glass_rub", "perc_bell"]),
    ("loops", 2, ["loop_3d_printer", "loop_industrial", "loop_mika", "loop_amen", "loop_garzul"]),
    ("drums", 2, ["drum_heavy_kick", "drum_snare_hard", "drum_cymbal_closed", "drum_tom_mid_hard",
                  "bd_haus", "sn_dolf", "drum_cymbal_pedal", "loop_breakbeat"]),
    ("synths", 2, ["bass_voxy_c", "elec_twang", "bass_woodsy_c", "ambi_soft_buzz", "elec_ping",
                   "bass_thick_c", "glitch_bass_g"]),
    ("pads", 2, ["ambi_choir", "ambi_drone", "ambi_lunar_land", "ambi_haunted_hum"]),
    ("tabla", 1, ["tabla_dhec", "tabla_ke1", "tabla_te1", "tabla_na_o", "loop_tabla"]),
]


def built(build, script, *parts):
    """The programs at `parts` (paths inside the build tree), or the script
    ends naming what is missing."""
    paths = [os.path.join(build, *part.split("/")) for part in parts]
    missing = [path for path in paths if not os.access(path, os.X_OK)]
    if missing:
        sys.exit(f"{script}: no {' or '.join(missing)}; build the native tree first")
    return paths


FEATURES = "plugins/predictive/tools/predictive_features"
COMMAND = "tools/varnoskel/varnoskel"


def seed_of(family, split):
    return SEEDS[split] * 100 + FAMILIES.index(family)


def piece(channels, seconds, names, rng):
    """Every sample of the pool, in an order the seed picks, each an excerpt
    of an equal share of `seconds` (at least SHARE_SECONDS) from a place it
    picks, faded over 5 ms at both ends; taken in turn again until `seconds`
    where samples are shorter than their share.

    Each seed draws the whole pool: with a sample's first part taken in
    turn until the piece was full, a seed held about half of a pool's long
    samples, and which half (the held-out pads had two ambient samples the
    tuning seed never held) moved a seed's figures more than the fit did."""
    frames = int(seconds * RATE)
    fade = int(0.005 * RATE)
    share = max(frames // len(names) + 1, int(SHARE_SECONDS * RATE))
    order = list(rng.permutation(len(names)))
    parts, total, k = [], 0, 0
    while total < frames:
        data = corpus.read_sample(names[order[k % len(order)]], channels)
        if len(data) > share:
            start = int(rng.integers(0, len(data) - share + 1))
            data = data[start:start + share]
        part = corpus.faded(data, fade)
        parts.append(part)
        total += len(part)
        k += 1
    return corpus.faded(np.concatenate(parts)[:frames], fade)


def one_pole(x, cutoff, rate):
    """y[n] = y[n-1] + g (x[n] - y[n-1]), g for the -3 dB point at `cutoff`."""
    from scipy.signal import lfilter
    g = 1.0 - np.exp(-2.0 * np.pi * cutoff / rate)
    return lfilter([g], [1.0, g - 1.0], x)


def deemphasis(x, rate):
    """The playback de-emphasis curve: poles at 50.05 Hz and 2122 Hz, zero at
    500.5 Hz (bilinear transform)."""
    from scipy.signal import bilinear, lfilter
    t1, t2, t3 = 3180e-6, 318e-6, 75e-6
    b, a = bilinear([t2, 1.0], np.polymul([t1, 1.0], [t3, 1.0]), fs=rate)
    return lfilter(b, a, x)


def shaped_click(shape, rng, rate=RATE):
    """A click of the given shape, peak 1, random sign."""
    if shape in corpus.SHAPES:
        length = int(round(np.exp(rng.uniform(0.0, np.log(40.0)))))
        return corpus.click_wave(shape, min(40, max(1, length)), rng)
    if shape == "rounded":
        length = max(3, int(round(rng.uniform(0.2, 1.0) * 1e-3 * rate)))
        k = np.arange(length)
        wave = 0.5 - 0.5 * np.cos(2.0 * np.pi * (k + 0.5) / length)
    else:
        impulse = np.zeros(int(0.004 * rate))
        impulse[0] = 1.0
        if shape == "lowpassed":
            wave = one_pole(one_pole(impulse, rng.uniform(1000.0, 4000.0), rate),
                            rng.uniform(1000.0, 4000.0), rate)
        else:
            wave = deemphasis(impulse, rate)
        # Cut where what is left is under 1% of the peak.
        keep = np.nonzero(np.abs(wave) >= 0.01 * np.max(np.abs(wave)))[0]
        wave = wave[:keep[-1] + 1]
    wave = wave / np.max(np.abs(wave))
    return wave * (1.0 if rng.random() < 0.5 else -1.0)


def add_click(clean, dirty, rows, position, wave, level_db, targets, extra=()):
    half = int(0.010 * RATE)
    for c in targets:
        rms = corpus.local_rms(clean[:, c], position + len(wave) // 2, half)
        if rms < 1e-4:
            continue
        end = min(len(dirty), position + len(wave))
        dirty[position:end, c] += rms * 10.0 ** (level_db / 20.0) * wave[:end - position]
        rows.append((position, end, c + 1, round(level_db, 2)) + tuple(extra))


def pick_channels(channels, rng):
    if channels == 1:
        return [0]
    pick = rng.random()
    return [0, 1] if pick < 0.2 else [0] if pick < 0.6 else [1]


def isolated_clicks(clean, rng):
    frames, channels = clean.shape
    dirty, rows = clean.copy(), []
    position = int(0.1 * RATE)
    while position < frames - int(0.1 * RATE):
        shape = SHAPES[int(rng.integers(len(SHAPES)))]
        wave = shaped_click(shape, rng)
        level = float(rng.uniform(-10.0, 20.0))
        add_click(clean, dirty, rows, position, wave, level, pick_channels(channels, rng), (shape,))
        position += int(rng.uniform(0.15, 0.40) * RATE)
    return dirty, rows


def dense_clicks(clean, rng):
    frames, channels = clean.shape
    dirty, rows = clean.copy(), []
    position = int(0.1 * RATE)
    while position < frames - int(0.3 * RATE):
        count = int(rng.integers(2, 7))
        targets = pick_channels(channels, rng)
        at, gap = position, 0.0
        for k in range(count):
            shape = SHAPES[int(rng.integers(len(SHAPES)))]
            wave = shaped_click(shape, rng)
            add_click(clean, dirty, rows, at, wave, float(rng.uniform(6.0, 20.0)), targets,
                      (shape, k, round(gap, 2)))
            gap = float(rng.uniform(2.0, 40.0))
            at += int(gap * 1e-3 * RATE)
        position = at + int(rng.uniform(0.25, 0.6) * RATE)
    return dirty, rows


def write(directory, name, kind, clean, dirty, rows, header, rate=RATE, **extra):
    import soundfile
    for suffix, data in (("clean", clean), ("clicks", dirty)):
        soundfile.write(os.path.join(directory, f"{name}.{suffix}.wav"), data.astype(np.float32),
                        rate, subtype="FLOAT")
    with open(os.path.join(directory, name + ".clicks.csv"), "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(header)
        writer.writerows(rows)
    item = {"name": name, "sample_rate": rate, "channels": int(clean.shape[1]),
            "frames": int(clean.shape[0]), "kind": kind}
    item.update(extra)
    return item


HEADER = ["start", "end", "channel", "level_db", "shape"]


def build_isolated(directory, rng, small):
    items = []
    for name, channels, names in (POOL[:2] if small else POOL):
        clean = piece(channels, 4.0 if small else 20.0, names, rng)
        dirty, rows = isolated_clicks(clean, rng)
        items.append(write(directory, name, "music", clean, dirty, rows, HEADER))
    return items


def build_dense(directory, rng, small):
    items = []
    for name, channels, names in (POOL[:2] if small else POOL[:5]):
        clean = piece(channels, 5.0 if small else 20.0, names, rng)
        dirty, rows = dense_clicks(clean, rng)
        items.append(write(directory, name, "music", clean, dirty, rows,
                           HEADER + ["order", "gap_ms"]))
    return items


# Samples either side of a crackle's stretch that its interpolation spans
# (as the repair's crackle family widens its crackles).
CRACKLE_WIDENING = 3


def crackle_truth(noise):
    """(start, end, peak) of each crackle of one channel of the noise: where
    it stands 8 robust scales out of the hiss once high-passed at 2 kHz,
    stretches closer than 1 ms joined."""
    from scipy.signal import butter, sosfiltfilt
    high = sosfiltfilt(butter(2, 2000.0, "high", fs=RATE, output="sos"), noise)
    block = int(0.05 * RATE)
    scale = np.empty_like(high)
    for s in range(0, len(high), block):
        scale[s:s + block] = np.median(np.abs(high[s:s + block])) / 0.6745
    above = np.nonzero(np.abs(high) > 8.0 * scale)[0]
    if len(above) == 0:
        return []
    breaks = np.nonzero(np.diff(above) > int(0.001 * RATE))[0]
    starts = np.concatenate([[above[0]], above[breaks + 1]])
    ends = np.concatenate([above[breaks], [above[-1]]]) + 1
    return [(int(s), int(e), float(np.max(np.abs(noise[s:e])))) for s, e in zip(starts, ends)]


def build_crackle(directory, rng, small, split):
    import soundfile
    from repair_families import lsar_fill
    noise, rate = soundfile.read(os.path.join(corpus.SAMPLES, "vinyl_hiss.flac"),
                                 dtype="float64", always_2d=True)
    assert rate == RATE
    half = len(noise) // 2
    noise = noise[:half] if split == "tuning" else noise[half:2 * half]
    items = []
    pool = POOL[:2] if small else POOL
    for name, channels, names in pool:
        layer = noise[:, :channels] if channels == 2 else noise[:, [int(rng.integers(2))]]
        if rng.random() < 0.5:
            layer = -layer
        if channels == 2 and rng.random() < 0.5:
            layer = layer[:, ::-1]
        seconds = len(layer) / RATE
        clean = piece(channels, seconds, names, rng)
        music_rms = np.sqrt(np.mean(clean ** 2))
        hiss_rms = np.sqrt(np.mean(layer ** 2))
        gain = music_rms / hiss_rms * 10.0 ** (rng.uniform(-25.0, -5.0) / 20.0)
        dirty = clean + gain * layer
        rows = []
        for c in range(channels):
            crackles = crackle_truth(layer[:, c])
            # A crackle's level is its own height: the noise less the noise
            # with every crackle interpolated away (as the repair's crackle
            # family measures it), over the local RMS of the music and that
            # hiss. (The noise's own peak would count the rumble under the
            # crackle, which holds most of the hiss's power, as crackle.)
            spans = [(max(0, s - CRACKLE_WIDENING), min(len(layer), e + CRACKLE_WIDENING)) for s, e, _ in crackles]
            hiss = lsar_fill(layer[:, c], spans)
            background = clean[:, c] + gain * hiss
            for (s, e, _), (lo, hi) in zip(crackles, spans):
                rms = corpus.local_rms(background, (s + e) // 2, int(0.010 * RATE))
                if rms < 1e-4:
                    continue
                peak = gain * np.max(np.abs(layer[lo:hi, c] - hiss[lo:hi]))
                rows.append((s, e, c + 1, round(20.0 * np.log10(max(peak, 1e-12) / rms), 2), "crackle"))
        rows.sort()
        items.append(write(directory, name, "music", clean, dirty, rows, HEADER))
    return items


def resample(data, rate):
    from scipy.signal import resample_poly
    g = np.gcd(rate, RATE)
    return resample_poly(data, rate // g, RATE // g, axis=0)


def through_mp3(directory, name, dirty):
    """The item through MP3 at 128 kbit/s and back, aligned to the input
    (by the cross-correlation's peak); None without ffmpeg's libmp3lame."""
    import soundfile
    if shutil.which("ffmpeg") is None:
        return None
    source = os.path.join(directory, name + ".mp3-source.wav")
    coded = os.path.join(directory, name + ".mp3")
    soundfile.write(source, dirty.astype(np.float32), RATE, subtype="FLOAT")
    try:
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source, "-c:a",
                        "libmp3lame", "-b:a", "128k", coded], check=True)
        raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", coded, "-f", "f32le",
                              "-acodec", "pcm_f32le", "-"], check=True,
                             stdout=subprocess.PIPE).stdout
    except subprocess.CalledProcessError:
        return None
    finally:
        for path in (source, coded):
            if os.path.exists(path):
                os.remove(path)
    decoded = np.frombuffer(raw, "<f4").reshape(-1, dirty.shape[1]).astype(np.float64)
    probe = min(len(dirty), len(decoded), 4 * RATE)
    lags = range(-3000, 3001)
    a, b = dirty[:probe, 0], decoded[:probe + 3000, 0]
    best = max(lags, key=lambda lag: float(np.dot(a[3000:probe - 3000],
                                                   b[3000 + lag:probe - 3000 + lag])))
    out = np.zeros_like(dirty)
    source_from = max(0, best)
    length = min(len(decoded) - source_from, len(dirty) - max(0, -best))
    out[max(0, -best):max(0, -best) + length] = decoded[source_from:source_from + length]
    return out


def build_rates(directory, rng, small):
    from scipy.signal import butter, sosfiltfilt
    items = []
    for name, channels, names in (POOL[:1] if small else [POOL[0], POOL[2], POOL[3], POOL[4]]):
        clean = piece(channels, 4.0 if small else 12.0, names, rng)
        dirty, rows = isolated_clicks(clean, rng)
        items.append(write(directory, name, "music", clean, dirty, rows, HEADER, base=name))
        for rate in RATES:
            scale = rate / RATE
            scaled = [(int(s * scale), max(int(s * scale) + 1, int(round(e * scale))), c, l, sh)
                      for s, e, c, l, sh in rows]
            items.append(write(directory, f"{name}-{rate}", "music", resample(clean, rate),
                               resample(dirty, rate), scaled, HEADER, rate, base=name))
        low = butter(8, 16000.0, "low", fs=RATE, output="sos")
        items.append(write(directory, f"{name}-lp16k", "music", sosfiltfilt(low, clean, axis=0),
                           sosfiltfilt(low, dirty, axis=0), rows, HEADER, base=name))
        mp3 = through_mp3(directory, name, dirty)
        if mp3 is not None:
            items.append(write(directory, f"{name}-mp3", "music", clean, mp3, rows, HEADER,
                               base=name))
    return items


def build_clean(directory, rng, small, split, seed):
    items = []
    for name, channels, names in (CLEAN_POOL[:2] if small else CLEAN_POOL):
        clean = piece(channels, 4.0 if small else 30.0, names, rng)
        items.append(write(directory, name, "music", clean, clean, [], HEADER))
    bass = corpus.bass_piece(2, 3.0 if small else 30.0, rng)
    items.append(write(directory, "bass", "bass", bass, bass, [], HEADER))
    if split == "tuning" and not small:
        # More pieces of the same pools, each drawn as the first ones are,
        # so that the decision's bias (candidates per minute of this music)
        # is set on more than one 30 s draw of each pool. Each round has a
        # generator of its own: the pieces above stay as they were.
        for round_ in range(1, CLEAN_TUNING_ROUNDS):
            extra = np.random.default_rng([seed, round_])
            for name, channels, names in CLEAN_POOL:
                clean = piece(channels, 30.0, names, extra)
                items.append(write(directory, f"{name}-{round_}", "music", clean, clean, [], HEADER))
    return items


def build_silence(directory, rng, small):
    frames = int((3.0 if small else 10.0) * RATE)
    quiet = np.zeros((frames, 2))
    dirty, rows = quiet.copy(), []
    for k in range(6):
        at = int((k + 0.5) * frames / 6)
        c = k % 2
        dirty[at, c] = float(rng.uniform(0.1, 0.99)) * (1.0 if rng.random() < 0.5 else -1.0)
        rows.append((at, at + 1, c + 1, 99.0, "spike"))
    items = [write(directory, "silence", "silence", quiet, dirty, rows, HEADER)]
    noise = rng.normal(0.0, 0.01, (frames, 1))
    dirty, rows = noise.copy(), []
    position = int(0.1 * RATE)
    while position < frames - int(0.1 * RATE):
        shape = ("rounded", "impulse", "bipolar", "burst")[int(rng.integers(4))]
        length = max(4, int(round(rng.uniform(0.1, 1.0) * 1e-3 * RATE)))
        wave = (corpus.click_wave(shape, length, rng) if shape != "rounded"
                else shaped_click("rounded", rng))
        dirty[position:position + len(wave), 0] += 0.01 * 10.0 ** 0.5 * wave
        rows.append((position, position + len(wave), 1, 10.0, shape))
        position += int(rng.uniform(0.15, 0.40) * RATE)
    items.append(write(directory, "noise", "noise", noise, dirty, rows, HEADER))
    return items


def build_family(family, directory, split="tuning", small=False):
    """Writes one family's items for one split into `directory` and returns
    the manifest."""
    corpus.ensure_samples()
    os.makedirs(directory, exist_ok=True)
    rng = np.random.default_rng(seed_of(family, split))
    if family == "isolated":
        items = build_isolated(directory, rng, small)
    elif family == "dense":
        items = build_dense(directory, rng, small)
    elif family == "crackle":
        items = build_crackle(directory, rng, small, split)
    elif family == "rates":
        items = build_rates(directory, rng, small)
    elif family == "clean":
        items = build_clean(directory, rng, small, split, seed_of(family, split))
    elif family == "silence":
        items = build_silence(directory, rng, small)
    else:
        raise ValueError(f"no family {family}")
    manifest = {"family": family, "split": split, "small": small, "items": items}
    with open(os.path.join(directory, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)
    return manifest


def family_folder(root, family, split, small):
    return os.path.join(root, f"{family}-{split}" + ("-small" if small else ""))


def ensure_family(root, family, split, small):
    """The family's folder under `root`, built when it has no manifest yet."""
    directory = family_folder(root, family, split, small)
    if not os.path.exists(os.path.join(directory, "manifest.json")):
        build_family(family, directory, split, small)
    return directory


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", required=True, help="folder to write the families into")
    parser.add_argument("--family", choices=FAMILIES, action="append")
    parser.add_argument("--split", choices=SPLITS, action="append")
    parser.add_argument("--small", action="store_true", help="a few seconds each, for CI")
    arguments = parser.parse_args()
    for family in arguments.family or FAMILIES:
        for split in arguments.split or SPLITS:
            directory = ensure_family(arguments.out, family, split, arguments.small)
            with open(os.path.join(directory, "manifest.json")) as f:
                items = json.load(f)["items"]
            print(f"{family} {split}: {len(items)} items in {directory}")


if __name__ == "__main__":
    main()
