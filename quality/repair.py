#!/usr/bin/python3
"""Measures `varnoskel repair` on labelled corpus families, tuning and held-out.

Families (quality/corpus.py and quality/repair_families.py build them):

  isolated  corpus.py's clicks of many shapes, -10..+20 dB over the local level
  crackle   real vinyl surface noise over music (near: crackles 6 dB or more
            over the local level; over a faint crackle the reference keeps,
            the smaller of the errors with and without it counts)
  long      damage of 1-3, 3-8 and 8-20 ms (found and SNR by length)
  stereo    clicks in one channel of strongly related stereo music
  clean     click-free music: SNR and the samples each process changes

For each, beside our repair (default method and strength): the damage left
in, ffmpeg's adeclick with its defaults (when ffmpeg is installed) and our
repair of the true spans (--runs); for the stereo family also both with
--channels-apart (the same detection and decision, no channel repaired from
another). SNR is against the undamaged reference,
overall and within 2 ms of the damage; "worst" is the smallest gain of our
repair over leaving the damage in, any file.

    python3 quality/repair.py [--small] [--check] [--role held-out|tuning]
                              [--build build/native] [--keep DIR] [--features CSV]

The README's repair table takes the held-out figures of the full corpus.
--check fails (exit 1) when a held-out figure of our repair is outside
BOUNDS. --features CSV writes, for the tuning role, every candidate run with
its features and how much replacing it changed the error against the
reference, relative to the local power (quality/fit_repair_decision.py
gathers its own runs, with the absolute change and each file's error).
"""

import argparse
import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus  # noqa: E402
import repair_families  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
NEAR_SECONDS = 0.002
BEGIN = "<!-- repair-quality:begin -->"
END = "<!-- repair-quality:end -->"
FAMILIES = ("isolated", "crackle", "long", "stereo", "clean")
ISOLATED_SEEDS = {"tuning": corpus.DEFAULT_SEED, "held-out": 20270303}
CRACKLE_NEAR_DB = 6.0

# Held-out bounds --check holds our repair to, full corpus and small: what
# it reaches there less about 2 dB (a regression guard; "worst" is the
# smallest per-file gain over leaving the damage in). The issues' targets
# stand beside the figures in the README, met or not.
BOUNDS = {
    False: {"isolated": {"overall": 30.0, "near": 10.0}, "crackle": {"worst": -3.5},
            "long": {"worst": -0.5}, "stereo": {"worst": 0.0}, "clean": {"changed": 0.0001}},
    True: {"isolated": {"overall": 42.0, "near": 20.0}, "crackle": {"worst": 1.0},
           "long": {"worst": -0.5}, "stereo": {"worst": 0.0}, "clean": {"changed": 0.00001}},
}


def read(path):
    import soundfile
    data, _ = soundfile.read(path, dtype="float64", always_2d=True)
    return data


def snr_of(signal, noise):
    return float("inf") if noise == 0.0 else 10.0 * np.log10(signal / noise) if signal > 0 else float("-inf")


def near_mask(shape, rows, rate):
    mask = np.zeros(shape, dtype=bool)
    reach = int(round(NEAR_SECONDS * rate))
    for row in rows:
        start, end, channel = int(row["start"]), int(row["end"]), int(row["channel"]) - 1
        mask[max(0, start - reach):min(shape[0], end + reach), channel] = True
    return mask


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit(f"repair quality: {' '.join(command)} failed:\n{result.stderr}")


def conditions(varnoskel, strength=None):
    def ours(source, target, runs):
        extra = ["--strength", str(strength)] if strength is not None else []
        run([varnoskel, "repair", source, "--output", target, "--jobs", "1", "--report", target + ".csv"] + extra)

    def true_spans(source, target, runs):
        run([varnoskel, "repair", source, "--output", target, "--runs", runs])

    def adeclick(source, target, runs):
        run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-threads", "1", "-i", source,
             "-af", "adeclick", "-c:a", "pcm_f32le", target])

    def apart(source, target, runs):
        # The same detection and decision, but no run repaired from another
        # channel.
        extra = ["--strength", str(strength)] if strength is not None else []
        run([varnoskel, "repair", source, "--output", target, "--jobs", "1", "--channels-apart",
             "--report", target + ".csv"] + extra)

    found = [("left", "left in", None)]
    if shutil.which("ffmpeg"):
        found.append(("adeclick", "adeclick", adeclick))
    found.append(("ours", "ours", ours))
    found.append(("true", "true spans", true_spans))
    found.append(("apart", "ours, channels apart", apart))
    found.append(("true_apart", "true spans, channels apart",
                  lambda source, target, runs: run([varnoskel, "repair", source, "--output", target, "--runs", runs,
                                                    "--channels-apart"])))
    return found


def build(directory, family, role, small):
    if family == "isolated":
        manifest = corpus.build_corpus(directory, seed=ISOLATED_SEEDS[role], small=small)
        manifest["items"] = [i for i in manifest["items"] if i["kind"] == "music"]
        return manifest
    return repair_families.build_family(directory, family, role, small=small)


def near_rows(family, rows):
    if family == "crackle":
        return [r for r in rows if float(r["level_db"]) >= CRACKLE_NEAR_DB]
    return rows


def channel_of(r):
    """A report row's channel, from 1 (reports before the channels column give a mask)."""
    if "channels" in r:
        return int(r["channels"])
    return int(r["channel_mask"]).bit_length()


def found_fraction(rows, decided):
    """Truth rows overlapped by a detected run on their channel."""
    hit = 0
    for row in rows:
        start, end, channel = int(row["start"]), int(row["end"]), int(row["channel"])
        hit += any(channel_of(r) == channel and int(r["start"]) < end and int(r["end"]) > start for r in decided)
    return hit, len(rows)


def run_features(decided, clean, damaged, out):
    """Each repaired run of our report with the change in squared error its
    repair made over its replaced span (negative: better)."""
    rows = []
    for r in decided:
        if r["repaired"] != "yes":
            continue
        if "score" not in r:
            return []
        c = channel_of(r) - 1
        s, e = int(r["repaired_start"]), int(r["repaired_end"])
        before = float(np.sum((damaged[s:e, c] - clean[s:e, c]) ** 2))
        after = float(np.sum((out[s:e, c] - clean[s:e, c]) ** 2))
        level = float(np.mean(clean[max(0, s - 441):e + 441, c] ** 2)) * (e - s) + 1e-30
        rows.append({k: r[k] for k in ("score", "error_ratio", "error_excess", "change_ratio", "continuity", "level_step", "sides_ratio")} |
                    {"samples": e - s, "delta": (after - before) / level, "start": s, "end": e})
    return rows


def measure(directory, manifest, family, name, process, work):
    """Figures of one process over one family's items."""
    sums = {"signal": 0.0, "noise": 0.0, "near_signal": 0.0, "near_noise": 0.0}
    bands, gains, changed, total, hits, features = {}, [], 0, 0, [0, 0], []
    for item in manifest["items"]:
        base = os.path.join(directory, item["name"])
        clean = read(base + ".clean.wav")
        damaged = read(base + ".clicks.wav")
        if process is None:
            out = damaged
        else:
            target = os.path.join(work, item["name"] + "." + name + ".wav")
            process(base + ".clicks.wav", target, base + ".clicks.csv")
            out = read(target)[:clean.shape[0]]
        rows = repair_families.read_rows(directory, item)
        mask = near_mask(clean.shape, near_rows(family, rows), item["sample_rate"])
        error = repair_families.faint_error(directory, item, out, clean)
        noise = float(np.sum(error))
        signal = float(np.sum(clean ** 2))
        sums["signal"] += signal
        sums["noise"] += noise
        near_signal, near_noise = float(np.sum(clean[mask] ** 2)), float(np.sum(error[mask]))
        sums["near_signal"] += near_signal
        sums["near_noise"] += near_noise
        gains.append(snr_of(signal, noise) - snr_of(signal, float(np.sum(repair_families.faint_error(directory, item, damaged, clean)))))
        changed += int(np.count_nonzero(out != damaged))
        total += out.size
        if "band" in item:
            band = bands.setdefault(tuple(item["band"]), {"signal": 0.0, "noise": 0.0, "hit": 0, "rows": 0})
            band["signal"] += near_signal
            band["noise"] += near_noise
        if name == "ours":
            with open(target + ".csv") as f:
                decided = list(csv.DictReader(f))
            h, n = found_fraction(rows, decided)
            hits[0] += h
            hits[1] += n
            if "band" in item:
                band["hit"] += h
                band["rows"] += n
            features += [f | {"family": family, "item": item["name"]} for f in run_features(decided, clean, damaged, out)]
    figures = {"overall": snr_of(sums["signal"], sums["noise"]),
               "near": snr_of(sums["near_signal"], sums["near_noise"]),
               "worst": min(gains) if gains else 0.0, "changed": changed / max(1, total)}
    if hits[1]:
        figures["found"] = hits[0] / hits[1]
    for (low, high), band in sorted(bands.items()):
        figures[f"near {low:g}-{high:g} ms"] = snr_of(band["signal"], band["noise"])
        if band["rows"]:
            figures[f"found {low:g}-{high:g} ms"] = band["hit"] / band["rows"]
    return figures, features


def db(value):
    return "∞" if value == float("inf") else f"{value:.1f}"


def table(results, seconds):
    """The README's table: one row per held-out family (per length band for long damage)."""
    names = [n for n in ("left", "adeclick", "ours", "true") if n in results["isolated"]]
    labels = {"left": "left in", "adeclick": "adeclick", "ours": "**ours**", "true": "true spans"}
    lines = [
        f"Held-out seeds ({seconds / 60:.1f} minutes of music in all; `python3 quality/repair.py`). "
        "Each cell: SNR against the undamaged music overall / within ±2 ms of the damage, dB; "
        "click-free music: SNR / samples changed.",
        "",
        "| family | " + " | ".join(labels[n] for n in names) + " | ours: worst file vs left in | ours: found | target |",
        "|---|" + "---|" * (len(names) + 3),
    ]
    targets = {
        "isolated": "≥ 38 / ≥ 20",
        "crackle": "≥ 1 dB over left in on every file; ≥ 15 near",
        "stereo": "near ≥ 3 dB over the same repair without the other channel",
    }
    for family in ("isolated", "crackle", "stereo"):
        r = results[family]
        cells = [f"{db(r[n]['overall'])} / {db(r[n]['near'])}" for n in names]
        found = f"{r['ours'].get('found', 0):.2f}"
        target = targets[family]
        if "apart" in r:
            target += f" (channels apart: {db(r['apart']['overall'])} / {db(r['apart']['near'])}"
            if "true_apart" in r:
                target += f"; true spans apart {db(r['true_apart']['overall'])} / {db(r['true_apart']['near'])}"
            target += ")"
        lines.append(f"| {family} | " + " | ".join(cells) + f" | {r['ours']['worst']:+.1f} | {found} | {target} |")
    r = results["long"]
    band_targets = {"1-3": "found ≥ 0.95, near ≥ 13", "3-8": "found ≥ 0.95, near ≥ 8", "8-20": "found ≥ 0.95, near ≥ 5"}
    for band, target in band_targets.items():
        cells = [f"– / {db(r[n][f'near {band} ms'])}" for n in names]
        found = f"{r['ours'].get(f'found {band} ms', 0):.2f}"
        lines.append(f"| long damage {band} ms | " + " | ".join(cells) + f" | – | {found} | {target} |")
    r = results["clean"]
    cells = ["–" if n in ("left", "true") else f"{db(r[n]['overall'])} / {100 * r[n]['changed']:.4f}%" for n in names]
    lines.append("| click-free music | " + " | ".join(cells) + " | – | – | ≥ 55 dB, ≤ 0.001% changed |")
    return "\n".join(lines)


def write_readme(text):
    path = os.path.join(ROOT, "README.md")
    with open(path) as f:
        readme = f.read()
    if BEGIN not in readme or END not in readme:
        print(f"repair quality: README.md has no {BEGIN} ... {END} markers; table not written")
        return
    head, rest = readme.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    with open(path, "w") as f:
        f.write(head + BEGIN + "\n" + text + "\n" + END + tail)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--small", action="store_true", help="the small corpus, for CI")
    parser.add_argument("--check", action="store_true", help="fail outside the bounds")
    parser.add_argument("--role", default="held-out", choices=("held-out", "tuning"))
    parser.add_argument("--families", default=",".join(FAMILIES))
    parser.add_argument("--strength", help="our repair's --strength (default: the command's)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "native"))
    parser.add_argument("--keep", help="build the corpus and outputs in this folder and keep them")
    parser.add_argument("--features", help="write every repaired run's features and error change here")
    parser.add_argument("--no-readme", action="store_true", help="do not write the table into README.md")
    arguments = parser.parse_args()
    varnoskel = os.path.join(arguments.build, "tools", "varnoskel", "varnoskel")
    if not os.access(varnoskel, os.X_OK):
        sys.exit(f"repair quality: {varnoskel} not found; build the native tree first")
    families = arguments.families.split(",")

    work = arguments.keep or tempfile.mkdtemp(prefix="varnoskel-repair-quality-")
    try:
        results, features, seconds = {}, [], 0.0
        for family in families:
            directory = os.path.join(work, arguments.role, family)
            manifest = build(directory, family, arguments.role, arguments.small)
            seconds += sum(i["frames"] for i in manifest["items"]) / corpus.RATE
            results[family] = {}
            for name, label, process in conditions(varnoskel, arguments.strength):
                if (family == "clean" and name == "true") or (family != "stereo" and name in ("apart", "true_apart")):
                    continue
                began = time.monotonic()
                figures, found = measure(directory, manifest, family, name, process, work)
                results[family][name] = figures
                features += found
                print(f"{arguments.role} {family} {label}: " +
                      ", ".join(f"{k} {v:.4g}" for k, v in figures.items()) + f" ({time.monotonic() - began:.1f} s)")
        if arguments.features:
            with open(arguments.features, "w", newline="") as f:
                writer = csv.DictWriter(f, fieldnames=list(features[0].keys()) if features else ["delta"])
                writer.writeheader()
                writer.writerows(features)
        if set(FAMILIES) <= set(results) and arguments.role == "held-out":
            text = table(results, seconds)
            print(text)
            if not arguments.small and not arguments.no_readme:
                write_readme(text)
        if arguments.check:
            failures = []
            for family, bounds in BOUNDS[arguments.small].items():
                if family not in results:
                    continue
                for key, bound in bounds.items():
                    value = results[family]["ours"][key]
                    fine = value <= bound if key == "changed" else value >= bound
                    if not fine:
                        failures.append(f"{family} {key} {value:.4g} (bound {bound})")
            if failures:
                sys.exit("repair quality: outside the bounds: " + "; ".join(failures))
            print("repair quality: within the bounds " + json.dumps(BOUNDS[arguments.small]))
    finally:
        if not arguments.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
