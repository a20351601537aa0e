#!/usr/bin/python3
"""What the predictive method makes of each real crackle, and how far each stands out.

For the crackle family of quality/families.py (real vinyl crackle over music;
tuning seed unless told), every crackle 0 dB or more over its local level is
found, dropped, rejected or none, as quality/cluster_candidates.py counts
them (none: no candidate formed over it). Beside that, for each crackle:

  sub-peak   the statistic's peak over it, in robust scales, from the feature
             tool run with candidates from 2.5 robust scales (Sensitivity 20)
             instead of 10: how far under the candidate level a crackle
             without a candidate stays
  band       its peak in the band over 2 kHz (where the family's truth finds
             it) over the RMS of the music and the hiss there, the 20 ms
             around it, dB: what a detector has to see it by

It prints the outcomes by level, the medians of those by outcome, the
features of the best candidate (the highest log-odds) of the crackles
turned away against those found, and with --list every crackle.

    python3 quality/crackle_candidates.py [--split tuning|held-out] [--list]
                                          [--corpus DIR] [--build build/native]
"""

import argparse
import collections
import csv
import io
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster_candidates  # noqa: E402
import corpus  # noqa: E402
import detection  # noqa: E402
import families  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BANDS = (("+10 dB and more", 10.0, 1e9), ("5..10 dB", 5.0, 10.0), ("0..5 dB", 0.0, 5.0))


def high_passed(x, cutoff, rate):
    from scipy.signal import butter, sosfiltfilt
    return sosfiltfilt(butter(2, cutoff, "high", fs=rate, output="sos"), x, axis=0)


def band_standing(directory, item, rows):
    """{(start, channel): the crackle's peak over 2 kHz over the RMS there of
    the music and the hiss, the 20 ms around it, dB}."""
    import soundfile
    dirty, rate = soundfile.read(os.path.join(directory, item["name"] + ".clicks.wav"),
                                 dtype="float64", always_2d=True)
    clean, _ = soundfile.read(os.path.join(directory, item["name"] + ".clean.wav"),
                              dtype="float64", always_2d=True)
    band_noise, band_dirty = high_passed(dirty - clean, 2000.0, rate), high_passed(dirty, 2000.0, rate)
    half = int(0.010 * rate)
    out = {}
    for row in rows:
        s, e, c = int(row["start"]), int(row["end"]), int(row["channel"]) - 1
        band_rms = corpus.local_rms(band_dirty[:, c], (s + e) // 2, half)
        out[(s, c + 1)] = 20.0 * np.log10(np.max(np.abs(band_noise[s:e, c])) / band_rms)
    return out


def sub_peaks(tool, directory, item, rows):
    """{(start, channel): the statistic's highest peak over the crackle at
    Sensitivity 20, natural log of robust scales (nan: none even there)}."""
    path = os.path.join(directory, item["name"] + ".clicks.wav")
    text = subprocess.run([tool, "--sensitivity", "20", path], check=True, stdout=subprocess.PIPE,
                          text=True).stdout
    candidates = list(csv.DictReader(io.StringIO(text)))
    tolerance = int(round(0.002 * item["sample_rate"]))
    out = {}
    for row in rows:
        s, e, channel = int(row["start"]), int(row["end"]), int(row["channel"])
        peaks = [float(c["peak"]) for c in candidates
                 if int(c["start"]) < e + tolerance and int(c["end"]) > s - tolerance
                 and (int(c["channel"]) == channel or int(c["channel"]) > item["channels"])]
        out[(s, channel)] = max(peaks) if peaks else float("nan")
    return out


def families_items(directory):
    with open(os.path.join(directory, "manifest.json")) as f:
        return json.load(f)["items"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--split", default="tuning", choices=families.SPLITS)
    parser.add_argument("--list", action="store_true", help="print every crackle")
    parser.add_argument("--corpus", help="folder the families are kept in (built when missing)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "native"))
    arguments = parser.parse_args()
    tool, command = families.built(arguments.build, "crackle_candidates", families.FEATURES, families.COMMAND)
    names = cluster_candidates.feature_names(tool)
    with tempfile.TemporaryDirectory() as scratch:
        directory = families.ensure_family(arguments.corpus or scratch, "crackle", arguments.split, False)
        items = families_items(directory)
        results = cluster_candidates.outcomes(tool, command, directory, items)
        crackles = []
        for item in items:
            rows = [r for r in detection.read_clicks(directory, item["name"]) if float(r["level_db"]) >= 0.0]
            band = band_standing(directory, item, rows)
            peaks = sub_peaks(tool, directory, item, rows)
            for row in rows:
                key = (int(row["start"]), int(row["channel"]))
                _, kind, over = results[(item["name"], key[0], key[1])]
                crackles.append(dict(item=item["name"], start=key[0], channel=key[1],
                                     length=int(row["end"]) - key[0], level=float(row["level_db"]),
                                     kind=kind, over=over, sub_peak=peaks[key], band=band[key]))
    print(f"crackle, {arguments.split} seed: outcomes by the family's level")
    print(f"{'':18s}" + "".join(f"{k:>10s}" for k in cluster_candidates.OUTCOMES))
    for label, low, high in BANDS:
        chosen = [c for c in crackles if low <= c["level"] < high]
        counter = collections.Counter(c["kind"] for c in chosen)
        print(f"{label:18s}" + "".join(f"{counter[k] / len(chosen):10.3f}" for k in cluster_candidates.OUTCOMES)
              + f"   of {len(chosen)}")
    print("\nmedians by outcome (0..10 dB and +10 dB and more together)")
    print(f"{'':10s}{'count':>7s}{'length':>8s}{'level':>8s}{'band':>8s}{'sub-peak':>10s}")
    for kind in cluster_candidates.OUTCOMES:
        chosen = [c for c in crackles if c["kind"] == kind]
        if not chosen:
            continue
        cells = [np.median([c[k] for c in chosen]) for k in ("length", "level", "band")]
        peaks = [c["sub_peak"] for c in chosen if c["sub_peak"] == c["sub_peak"]]
        cells.append(np.exp(np.median(peaks)) if peaks else float("nan"))
        print(f"{kind:10s}{len(chosen):7d}" + "".join(f"{v:8.1f}" for v in cells[:3]) + f"{cells[3]:10.1f}")
    print("\nmedian features of the best candidate, crackles found and turned away")
    print(f"{'':12s}{'found':>10s}{'rejected':>10s}")
    best = {kind: [max(c["over"], key=lambda x: float(x["log_odds"])) for c in crackles
                   if c["kind"] == kind and c["over"]] for kind in ("found", "rejected")}
    for name in names:
        cells = [np.median([float(b[name]) for b in best[kind]]) if best[kind] else float("nan")
                 for kind in ("found", "rejected")]
        print(f"{name:12s}" + "".join(f"{v:10.3f}" for v in cells))
    if arguments.list:
        print("\nitem,start,channel,length,level,band,sub_peak,outcome,best_log_odds")
        for c in crackles:
            top = max((float(x["log_odds"]) for x in c["over"]), default=float("nan"))
            print(f"{c['item']},{c['start']},{c['channel']},{c['length']},{c['level']:.1f},"
                  f"{c['band']:.1f},{np.exp(c['sub_peak']):.1f},{c['kind']},{top:.2f}")


if __name__ == "__main__":
    main()
