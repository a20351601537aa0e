#!/usr/bin/python3
"""Scores click detectors on the corpus families of quality/families.py.

Each family is built from its tuning seed or its held-out seed (--split);
every constant and fit of the predictive method is chosen on the tuning
seeds, and the README's table gives the held-out ones. Per family:

  isolated  recall (an event on the click's channel overlaps it within
            +-2 ms), recall of the clicks +10..+20 dB, and the least such
            recall of any one shape
  clean     false alarms: events per minute of click-free music; bass:
            events per minute of the synthetic bass with hard edges
  dense     recall of the first click of each cluster, of a click under
            10 ms after another, and of one 10-40 ms after another
  crackle   recall of the real crackles 10 dB or more over the music's
            local RMS, and of those 0..10 dB
  rates     the share of events that agree with the 44.1 kHz original's
            within 0.25 ms, both ways (the lesser of the two shares), at 48,
            96 and 192 kHz; the share of the original's events the MP3 and
            the 16 kHz low-passed copies give (within 2 ms)
  silence   spikes found in digital silence; recall of clicks +10 dB over
            white noise, and events per minute there that are no click

Detectors: the built command (`varnoskel detect --format csv`, one event's
channels from its `channels` column) and ffmpeg's adeclick, with
overlap-save (m=s), whose output equals its input wherever it repaired
nothing: its events are the runs of samples it changed (joined across gaps
under 1 ms).

    python3 quality/detection.py [--corpus DIR] [--split held-out|tuning] [--small]
                                 [--family NAME]... [--only-predictive] [--json OUT]
                                 [--readme README.md] [--check] [--build build/native]

--corpus keeps the families there (built when missing; else in a temporary
folder). --readme writes the held-out table between the README's quality
markers. --check fails (exit 1) when the predictive method's figures fall
outside CHECK_BOUNDS (the full and the small corpus each have theirs).
"""

import argparse
import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import families  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PREDICTIVE = "0x501"

# label, command arguments (None: adeclick with the given filter options).
DETECTORS = [
    ("0x501 Predictive (default)", ["-m", PREDICTIVE], None),
    ("0x501, Transient Rejection 100", ["-m", PREDICTIVE, "--param", "Transient Rejection=100"],
     None),
    ("0x101 (default)", ["-m", "0x101"], None),
    ("0x102 (default)", ["-m", "0x102"], None),
    ("ffmpeg adeclick, t=8", None, "t=8"),
]

# The figures of each family, as (key, label, target or None, higher is better).
FIGURES = {
    "isolated": [("recall", "recall", 0.85, True),
                 ("recall_loud", "recall +10..+20 dB", 0.97, True),
                 ("worst_shape_loud", "least recall +10..+20 dB of a shape", 0.97, True)],
    "clean": [("false_alarms", "false alarms / min of music", 15.0, False),
              ("bass", "events / min of hard-edged bass", None, False)],
    "dense": [("first", "recall, first of a cluster", 0.95, True),
              ("after_short", "recall, under 10 ms after another", 0.95, True),
              ("after_long", "recall, 10-40 ms after another", 0.95, True)],
    "crackle": [("loud", "recall, crackles +10 dB and more", 0.95, True),
                ("middle", "recall, crackles 0..+10 dB", 0.75, True)],
    "rates": [("agree_48000", "events agreeing with 44.1 kHz, 48 kHz", 0.90, True),
              ("agree_96000", "events agreeing with 44.1 kHz, 96 kHz", 0.90, True),
              ("agree_192000", "events agreeing with 44.1 kHz, 192 kHz", 0.90, True),
              ("share_mp3", "44.1 kHz events the MP3 gives", 0.80, True),
              ("share_lp16k", "44.1 kHz events the 16 kHz low-pass gives", 0.80, True)],
    "silence": [("spikes", "spikes found in digital silence", 1.0, True),
                ("noise", "recall, clicks +10 dB over white noise", None, True),
                ("noise_alarms", "other events / min in white noise", None, False)],
}

# Bounds --check holds the predictive method to, per corpus size: a little
# outside what it reaches on the tuning seeds, so that a change that makes
# it worse fails. The small families are a few seconds each: their
# figures move in steps of several per cent (the small rates family has
# nine events at 44.1 kHz, so one event is 0.11 of its agreement).
CHECK_BOUNDS = {
    "full": {("isolated", "recall"): (0.62, True), ("isolated", "recall_loud"): (0.78, True),
             ("clean", "false_alarms"): (55.0, False), ("dense", "first"): (0.78, True),
             ("dense", "after_short"): (0.70, True), ("rates", "agree_96000"): (0.78, True),
             ("rates", "agree_192000"): (0.78, True), ("rates", "share_lp16k"): (0.80, True),
             ("silence", "spikes"): (1.0, True)},
    # (The small corpus has 18 loud isolated clicks: 0.85 lets two go.)
    "small": {("isolated", "recall"): (0.65, True), ("isolated", "recall_loud"): (0.85, True),
              ("clean", "false_alarms"): (15.0, False), ("dense", "first"): (0.55, True),
              ("rates", "agree_96000"): (0.50, True), ("rates", "agree_192000"): (0.50, True),
              ("silence", "spikes"): (1.0, True)},
}

MARK_BEGIN = "<!-- quality table: begin (quality/detection.py --readme) -->"
MARK_END = "<!-- quality table: end -->"


def read_clicks(directory, name):
    with open(os.path.join(directory, name + ".clicks.csv")) as f:
        return list(csv.DictReader(f))


def command_events(command, arguments, paths):
    """{path: [(start, end, channel mask)]} from `varnoskel detect --format csv`."""
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "events.csv")
        subprocess.run([command, "detect", "--jobs", "4", "--format", "csv", "--output", out]
                       + arguments + paths, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        events = {path: [] for path in paths}
        with open(out) as f:
            for row in csv.DictReader(f):
                mask = 0
                for channel in row["channels"].split(";"):
                    mask |= 1 << (int(channel) - 1)
                events[row["file"]].append((int(row["start"]), int(row["end"]), mask))
    return events


def adeclick_events(options, path):
    """Runs of samples adeclick (overlap-save, one thread) changed, per channel."""
    import soundfile
    original, rate = soundfile.read(path, dtype="float32", always_2d=True)
    channels = original.shape[1]
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path, "-af",
                          f"adeclick={options}:m=s", "-f", "f32le", "-acodec", "pcm_f32le", "-"],
                         check=True, stdout=subprocess.PIPE).stdout
    repaired = np.frombuffer(raw, "<f4").reshape(-1, channels)[:len(original)]
    gap = int(0.001 * rate)
    events = []
    for c in range(channels):
        changed = np.nonzero(repaired[:, c] != original[:len(repaired), c])[0]
        if len(changed) == 0:
            continue
        breaks = np.nonzero(np.diff(changed) > gap)[0]
        starts = np.concatenate([[changed[0]], changed[breaks + 1]])
        ends = np.concatenate([changed[breaks], [changed[-1]]]) + 1
        events += [(int(s), int(e), 1 << c) for s, e in zip(starts, ends)]
    return sorted(events)


def hit(events, start, end, channel, tolerance):
    bit = 1 << (channel - 1)
    return any(mask & bit and s < end + tolerance and e > start - tolerance
               for s, e, mask in events)


def share(part, whole):
    return part / whole if whole else float("nan")


def agreement(a, rate_a, b, rate_b, seconds):
    """The share of events of `a` that some event of `b` on a shared channel
    overlaps within `seconds` (times compared in seconds)."""
    if not a:
        return float("nan")
    b_times = [(s / rate_b, e / rate_b, m) for s, e, m in b]
    agreed = 0
    for s, e, m in a:
        s, e = s / rate_a, e / rate_a
        agreed += any(mb & m and sb < e + seconds and eb > s - seconds for sb, eb, mb in b_times)
    return agreed / len(a)


def family_figures(family, items, directory, events):
    """The family's figures from {item name: events} (clicks.wav; clean.wav
    for the clean family)."""
    out = {}
    if family == "clean":
        music = [i for i in items if i["kind"] == "music"]
        bass = [i for i in items if i["kind"] == "bass"]
        minutes = sum(i["frames"] / i["sample_rate"] for i in music) / 60.0
        out["false_alarms"] = sum(len(events[i["name"]]) for i in music) / minutes
        out["minutes"] = minutes
        bass_minutes = sum(i["frames"] / i["sample_rate"] for i in bass) / 60.0
        out["bass"] = sum(len(events[i["name"]]) for i in bass) / bass_minutes
        return out
    if family == "rates":
        by_name = {i["name"]: i for i in items}
        agree = {}
        for item in items:
            name, base = item["name"], item["base"]
            if name == base:
                continue
            reference, rate = events[base], by_name[base]["sample_rate"]
            copy = events[name]
            variant = name[len(base) + 1:]
            if variant.isdigit():
                both = min(agreement(reference, rate, copy, item["sample_rate"], 0.00025),
                           agreement(copy, item["sample_rate"], reference, rate, 0.00025))
                agree.setdefault("agree_" + variant, []).append((both, len(reference)))
            else:
                agree.setdefault("share_" + variant, []).append(
                    (agreement(reference, rate, copy, item["sample_rate"], 0.002), len(reference)))
        for key, values in agree.items():
            weight = sum(n for _, n in values)
            out[key] = (sum(v * n for v, n in values if n) / weight) if weight else float("nan")
        return out
    counts = {}

    def count(key, found):
        total, got = counts.get(key, (0, 0))
        counts[key] = (total + 1, got + found)

    alarms, minutes = 0, 0.0
    for item in items:
        name, rate = item["name"], item["sample_rate"]
        tolerance = int(round(0.002 * rate))
        found_events = events[name]
        clicks = read_clicks(directory, name)
        for row in clicks:
            start, end, channel = int(row["start"]), int(row["end"]), int(row["channel"])
            level = float(row["level_db"])
            found = hit(found_events, start, end, channel, tolerance)
            if family == "isolated":
                count("recall", found)
                if level >= 10.0:
                    count("recall_loud", found)
                    count("loud_" + row["shape"], found)
            elif family == "dense":
                count("recall", found)
                if int(row["order"]) == 0:
                    count("first", found)
                elif float(row["gap_ms"]) < 10.0:
                    count("after_short", found)
                else:
                    count("after_long", found)
            elif family == "crackle":
                if level >= 10.0:
                    count("loud", found)
                elif level >= 0.0:
                    count("middle", found)
            elif family == "silence":
                count("spikes" if item["kind"] == "silence" else "noise", found)
        if family == "silence" and item["kind"] == "noise":
            minutes += item["frames"] / rate / 60.0
            for s, e, mask in found_events:
                alarms += not any(int(r["start"]) < e + tolerance and int(r["end"]) > s - tolerance
                                  for r in clicks)
    for key, (total, got) in counts.items():
        out[key] = got / total
        out[key + "_count"] = total
    if family == "isolated":
        out["worst_shape_loud"] = min(v for k, v in out.items()
                                      if k.startswith("loud_") and not k.endswith("_count"))
    if family == "silence":
        out["noise_alarms"] = alarms / minutes if minutes else 0.0
    return out


def run_detector(command, detector, items, directory, family):
    label, arguments, adeclick = detector
    kind = "clean" if family == "clean" else "clicks"
    paths = {i["name"]: os.path.join(directory, f"{i['name']}.{kind}.wav") for i in items}
    if adeclick is None:
        by_path = command_events(command, arguments, list(paths.values()))
        return {name: by_path[path] for name, path in paths.items()}
    with ThreadPoolExecutor(max_workers=4) as pool:
        found = dict(zip(paths, pool.map(lambda p: adeclick_events(adeclick, p), paths.values())))
    return found


def format_figure(value, key):
    if value != value:  # NaN: nothing to compare
        return "-"
    if key in ("false_alarms", "bass", "noise_alarms"):
        return f"{value:.1f}"
    return f"{value:.3f}"


def table(results, split, labels):
    """One row per family figure, one column per detector."""
    lines = [f"Seeds: {split}. " + "; ".join(
        f"{family}: {results[labels[0]][family].get('minutes', 0):.1f} min"
        for family in ("clean",) if family in results[labels[0]]), "",
        "| family | figure | target | " + " | ".join(labels) + " |",
        "|---|---|---|" + "---|" * len(labels)]
    for family, figures in FIGURES.items():
        if family not in results[labels[0]]:
            continue
        for key, text, target, higher in figures:
            goal = "" if target is None else ("≥ " if higher else "≤ ") + format_figure(target, key)
            cells = []
            for label in labels:
                value = results[label][family].get(key, float("nan"))
                cell = format_figure(value, key)
                if label == labels[0] and target is not None and value == value and (
                        value < target if higher else value > target):
                    cell += " (missed)"
                cells.append(cell)
            lines.append(f"| {family} | {text} | {goal} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def write_readme(path, text):
    with open(path) as f:
        readme = f.read()
    begin, end = readme.find(MARK_BEGIN), readme.find(MARK_END)
    if begin < 0 or end < begin:
        sys.exit(f"detection: {path} has no quality markers")
    readme = readme[:begin + len(MARK_BEGIN)] + "\n" + text + "\n" + readme[end:]
    with open(path, "w") as f:
        f.write(readme)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--corpus", help="folder the families are kept in (built when missing)")
    parser.add_argument("--small", action="store_true", help="the small families (a few seconds)")
    parser.add_argument("--split", choices=families.SPLITS, default="held-out")
    parser.add_argument("--family", choices=families.FAMILIES, action="append")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "native"))
    parser.add_argument("--readme", help="write the table into this README")
    parser.add_argument("--json", help="write every figure into this file")
    parser.add_argument("--baseline", help="a --json file of before, shown as a column")
    parser.add_argument("--check", action="store_true", help="fail outside CHECK_BOUNDS")
    parser.add_argument("--only-predictive", action="store_true",
                        help="score the predictive method only (no ffmpeg needed)")
    arguments = parser.parse_args()

    command = os.path.join(arguments.build, "tools", "varnoskel", "varnoskel")
    if not os.access(command, os.X_OK):
        sys.exit(f"detection: no command at {command}; build the native tree first")
    detectors = [d for d in DETECTORS if not arguments.only_predictive or d is DETECTORS[0]]
    if any(d[2] is not None for d in detectors) and shutil.which("ffmpeg") is None:
        sys.exit("detection: ffmpeg is missing (Debian's ffmpeg), or use --only-predictive")

    results = {label: {} for label, _, _ in detectors}
    with tempfile.TemporaryDirectory() as scratch:
        root = arguments.corpus or scratch
        for family in arguments.family or families.FAMILIES:
            directory = families.ensure_family(root, family, arguments.split, arguments.small)
            with open(os.path.join(directory, "manifest.json")) as f:
                items = json.load(f)["items"]
            for detector in detectors:
                events = run_detector(command, detector, items, directory, family)
                figures = family_figures(family, items, directory, events)
                results[detector[0]][family] = figures
                shown = ", ".join(f"{k} {format_figure(v, k)}" for k, v in figures.items()
                                  if not k.endswith("_count") and k != "minutes")
                print(f"{family:9s} {detector[0]:28s} {shown}", flush=True)
    labels = [d[0] for d in detectors]
    if arguments.baseline:
        with open(arguments.baseline) as f:
            before = json.load(f)
        results["0x501 before"] = before[labels[0]]
        labels.insert(1, "0x501 before")
    if arguments.json:
        with open(arguments.json, "w") as f:
            json.dump(results, f, indent=1)
    text = table(results, arguments.split, labels)
    print(text)
    if arguments.readme:
        write_readme(arguments.readme, text)
    if arguments.check:
        bounds = CHECK_BOUNDS["small" if arguments.small else "full"]
        figures = results[labels[0]]
        failures = []
        for (family, key), (bound, higher) in bounds.items():
            value = figures.get(family, {}).get(key)
            if value is None:
                continue
            if value != value or (value < bound if higher else value > bound):
                failures.append(f"{family} {key} {value:.3f} {'<' if higher else '>'} {bound}")
        if failures:
            print("detection: outside the bounds: " + "; ".join(failures), file=sys.stderr)
            sys.exit(1)
        print("detection: the predictive method is within its bounds")


if __name__ == "__main__":
    main()
