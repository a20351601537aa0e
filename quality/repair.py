#!/usr/bin/python3
"""Measures `varnoskel repair` on a labelled click corpus (quality/corpus.py).

For each condition (the clicks left in, ffmpeg's adeclick with its defaults
when ffmpeg is installed, our repair with its default method, our repair of
the true click positions through --runs) it measures against the click-free
original:

  overall      SNR over all samples of the music items
  near clicks  SNR over the samples within 2 ms of a click
  clean input  the same process run on the click-free music and bass: SNR
               and the fraction of samples it changed
  worst file   the smallest gain over leaving the clicks in, any music item
  near, by fate  for our repair with its default method, the SNR near the
               clicks that each kind of click alone leaves (missed by the
               detector, found and left alone, repaired): which part of the
               error the detector decides and which the repair does

and writes the table into README.md between its repair-quality markers.

    python3 quality/repair.py [--small] [--check] [--build build/native] [--keep DIR]

--check fails (exit 1) when a figure of our repair is outside the bounds
below; with --small they are those of the small corpus CI builds.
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

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
NEAR_SECONDS = 0.002
BEGIN = "<!-- repair-quality:begin -->"
END = "<!-- repair-quality:end -->"

# Bounds --check holds our repair to. Full corpus: the targets (overall SNR
# 35 dB, 18 dB within 2 ms of the clicks, click-free input 45 dB with at most
# 0.05% of its samples changed, no file worse than with the clicks left in).
# Small corpus (CI: 8 s of music, 2 items): what the default method reaches
# there less 2 dB, and the targets for the true click positions.
BOUNDS = {
    False: {
        "ours": {"overall": 35.0, "near": 18.0, "clean_snr": 45.0, "clean_changed": 0.0005, "worst_gain": 0.0},
        "true": {"overall": 35.0, "near": 18.0, "worst_gain": 0.0},
    },
    True: {
        "ours": {"overall": 35.0, "near": 14.0, "clean_snr": 45.0, "clean_changed": 0.0005, "worst_gain": 0.0},
        "true": {"overall": 35.0, "near": 18.0, "worst_gain": 0.0},
    },
}


def read(path):
    import soundfile
    data, _ = soundfile.read(path, dtype="float64", always_2d=True)
    return data


def snr(clean, other, mask=None):
    error = other - clean
    if mask is not None:
        clean, error = clean[mask], error[mask]
    noise = float(np.sum(error ** 2))
    signal = float(np.sum(clean ** 2))
    return float("inf") if noise == 0.0 else 10.0 * np.log10(signal / noise)


def near_mask(shape, rows, rate):
    mask = np.zeros(shape, dtype=bool)
    reach = int(round(NEAR_SECONDS * rate))
    for row in rows:
        start, end, channel = int(row["start"]), int(row["end"]), int(row["channel"]) - 1
        mask[max(0, start - reach):min(shape[0], end + reach), channel] = True
    return mask


def fates(rows, decided, clean, out, rate):
    """Squared error within 2 ms of each labelled click, summed by what
    became of it: "missed" (no detected run on its channel overlaps that
    reach), "left" (every such run left alone) or "repaired"."""
    reach = int(round(NEAR_SECONDS * rate))
    error = {"missed": 0.0, "left": 0.0, "repaired": 0.0}
    for row in rows:
        start, end, channel = int(row["start"]), int(row["end"]), int(row["channel"]) - 1
        first, last = max(0, start - reach), min(clean.shape[0], end + reach)
        runs = [r for r in decided if int(r["channel_mask"]) >> channel & 1 and
                int(r["start"]) < last and int(r["end"]) > first]
        fate = "missed" if not runs else "repaired" if any(r["repaired"] == "yes" for r in runs) else "left"
        error[fate] += float(np.sum((out[first:last, channel] - clean[first:last, channel]) ** 2))
    return error


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit(f"repair quality: {' '.join(command)} failed:\n{result.stderr}")


def conditions(varnoskel):
    def ours(source, target, runs):
        run([varnoskel, "repair", source, "--output", target, "--jobs", "1", "--report", target + ".csv"])

    def true_positions(source, target, runs):
        run([varnoskel, "repair", source, "--output", target, "--runs", runs])

    def adeclick(source, target, runs):
        run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-threads", "1", "-i", source,
             "-af", "adeclick", "-c:a", "pcm_f32le", target])

    found = [("left", "clicks left in", None)]
    if shutil.which("ffmpeg"):
        found.append(("adeclick", "ffmpeg adeclick, defaults", adeclick))
    found.append(("ours", "`varnoskel repair`, default method", ours))
    found.append(("true", "`varnoskel repair --runs` on the true click positions", true_positions))
    return found


def measure(directory, manifest, name, process, work):
    music = [i for i in manifest["items"] if i["kind"] == "music"]
    clean_all, out_all, near_clean, near_out, gains = [], [], [], [], []
    near_signal, fate_error = 0.0, {}
    for item in music:
        base = os.path.join(directory, item["name"])
        clean = read(base + ".clean.wav")
        if process is None:
            out = read(base + ".clicks.wav")
        else:
            target = os.path.join(work, item["name"] + ".repaired.wav")
            process(base + ".clicks.wav", target, base + ".clicks.csv")
            out = read(target)[:clean.shape[0]]
        with open(base + ".clicks.csv") as f:
            rows = list(csv.DictReader(f))
        mask = near_mask(clean.shape, rows, item["sample_rate"])
        clean_all.append(clean.ravel())
        out_all.append(out.ravel())
        near_clean.append(clean[mask])
        near_out.append(out[mask])
        gains.append(snr(clean, out) - snr(clean, read(base + ".clicks.wav")))
        if name == "ours":
            near_signal += float(np.sum(clean[mask] ** 2))
            with open(target + ".csv") as f:
                decided = list(csv.DictReader(f))
            for fate, error in fates(rows, decided, clean, out, item["sample_rate"]).items():
                fate_error[fate] = fate_error.get(fate, 0.0) + error
    figures = {
        "overall": snr(np.concatenate(clean_all), np.concatenate(out_all)),
        "near": snr(np.concatenate(near_clean), np.concatenate(near_out)),
        "worst_gain": min(gains),
    }
    for fate, error in fate_error.items():
        figures["near_" + fate] = float("inf") if error == 0.0 else 10.0 * np.log10(near_signal / error)
    if process is not None and name != "true":
        # The same process on click-free input: what it damages.
        clean_in, clean_out, changed, total = [], [], 0, 0
        for item in manifest["items"]:
            base = os.path.join(directory, item["name"])
            clean = read(base + ".clean.wav")
            target = os.path.join(work, item["name"] + ".clean-repaired.wav")
            process(base + ".clean.wav", target, None)
            out = read(target)[:clean.shape[0]]
            clean_in.append(clean.ravel())
            clean_out.append(out.ravel())
            changed += int(np.count_nonzero(out != clean))
            total += clean.size
        figures["clean_snr"] = snr(np.concatenate(clean_in), np.concatenate(clean_out))
        figures["clean_changed"] = changed / total
    return figures


def table(rows, manifest):
    music = [i for i in manifest["items"] if i["kind"] == "music"]
    seconds = sum(i["frames"] for i in music) / corpus.RATE
    lines = [
        f"On {seconds / 60:.1f} minutes of music ({len(music)} items) with "
        f"{rows[0][2]} synthetic clicks, and the same music and {manifest['bass_seconds']:.0f} s of bass "
        "without clicks (`python3 quality/repair.py`; SNR against the click-free original):",
        "",
        "| condition | overall SNR | SNR within ±2 ms of clicks | worst file vs clicks left in "
        "| click-free input: SNR | click-free input: samples changed |",
        "|---|---|---|---|---|---|",
    ]

    def db(value):
        return "∞" if value == float("inf") else f"{value:.1f} dB"

    for label, figures, _ in rows:
        worst = "–" if label == "clicks left in" else f"{figures['worst_gain']:+.1f} dB"
        clean_snr = db(figures["clean_snr"]) if "clean_snr" in figures else "–"
        changed = f"{100 * figures['clean_changed']:.3f}%" if "clean_changed" in figures else "–"
        lines.append(f"| {label} | {db(figures['overall'])} | {db(figures['near'])} | {worst} "
                     f"| {clean_snr} | {changed} |")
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
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "native"))
    parser.add_argument("--keep", help="build the corpus and outputs in this folder and keep them")
    parser.add_argument("--no-readme", action="store_true", help="do not write the table into README.md")
    arguments = parser.parse_args()
    varnoskel = os.path.join(arguments.build, "tools", "varnoskel", "varnoskel")
    if not os.access(varnoskel, os.X_OK):
        sys.exit(f"repair quality: {varnoskel} not found; build the native tree first")

    work = arguments.keep or tempfile.mkdtemp(prefix="varnoskel-repair-quality-")
    try:
        directory = os.path.join(work, "corpus")
        manifest = corpus.build_corpus(directory, small=arguments.small)
        bass = [i for i in manifest["items"] if i["kind"] == "bass"]
        manifest["bass_seconds"] = sum(i["frames"] for i in bass) / corpus.RATE
        clicks = 0
        for item in manifest["items"]:
            with open(os.path.join(directory, item["name"] + ".clicks.csv")) as f:
                clicks += sum(1 for _ in csv.DictReader(f))
        rows, measured = [], {}
        for name, label, process in conditions(varnoskel):
            began = time.monotonic()
            figures = measure(directory, manifest, name, process, work)
            rows.append((label, figures, clicks))
            measured[name] = figures
            print(f"{label}: " + ", ".join(f"{k} {v:.4g}" for k, v in figures.items()) +
                  f" ({time.monotonic() - began:.1f} s)")
        text = table(rows, manifest)
        print(text)
        if not arguments.small and not arguments.no_readme:
            write_readme(text)
        if arguments.check:
            failures = []
            for name, bounds in BOUNDS[arguments.small].items():
                for key, bound in bounds.items():
                    value = measured[name][key]
                    fine = value <= bound if key == "clean_changed" else value >= bound
                    if not fine:
                        failures.append(f"{name} {key} {value:.4g} (bound {bound})")
            if failures:
                sys.exit("repair quality: outside the bounds: " + "; ".join(failures))
            print("repair quality: within the bounds " + json.dumps(BOUNDS[arguments.small]))
    finally:
        if not arguments.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
