#!/usr/bin/python3
"""Scores click detectors on the labelled corpus of quality/corpus.py.

Every method of the built command (`varnoskel detect --format csv`) at its
default and other settings, and ffmpeg's adeclick at two thresholds, on the
corpus's music with clicks and on the same music without them:

  recall           clicks found: an event on the click's channel overlaps it
                   within +-2 ms
  false alarms     events per minute on the click-free music
  recall +10..+20  recall of the clicks 10 dB or more above the local level
  bass             events per minute on the synthetic bass with hard edges

adeclick runs with overlap-save (m=s), whose output equals its input
wherever it repaired nothing, so its detections are the runs of samples it
changed (joined across gaps under 1 ms).

    python3 quality/detection.py [--corpus DIR] [--small] [--readme README.md]
                                 [--check] [--build build/native] [--only-predictive]

--readme writes the table between the README's quality markers. --check
fails (exit 1) when the predictive method at its default falls outside the
bounds stated for the corpus (CHECK_BOUNDS, for the full and the small one).
"""

import argparse
import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus as corpus_module  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PREDICTIVE = "0x501"
STRICT = ["--param", "Transient Rejection=100"]

# label, command arguments (None: adeclick with the given filter options).
DETECTORS = [
    ("0x101, Threshold 0.2 (default)", ["-m", "0x101"], None),
    ("0x101, Threshold 0.8", ["-m", "0x101", "--threshold", "0.8"], None),
    ("0x102, Threshold 0.2 (default)", ["-m", "0x102"], None),
    ("0x102, Threshold 0.8", ["-m", "0x102", "--threshold", "0.8"], None),
    ("0x103, Threshold 0.2 (default)", ["-m", "0x103"], None),
    ("0x103, Threshold 0.8", ["-m", "0x103", "--threshold", "0.8"], None),
    ("ffmpeg adeclick, t=8", None, "t=8"),
    ("ffmpeg adeclick, t=16", None, "t=16"),
    ("0x501 Predictive, default (Sensitivity 5, Transient Rejection 10)", ["-m", PREDICTIVE], None),
    ("0x501 Predictive, strict (Transient Rejection 100)", ["-m", PREDICTIVE] + STRICT,
     None),
]

# Bounds --check holds the predictive method's default to: (recall at
# least, false alarms per minute of clean music at most, recall of clicks
# +10..+20 dB at least), a little outside what it reaches now, so that a
# change that makes it worse fails. The small corpus is 8 s of music with 33
# clicks (11 of them +10..+20 dB): its figures move in steps of 3 and 9 per
# cent, and each false alarm is 7.5 per minute.
CHECK_BOUNDS = {
    "full": (0.78, 25.0, 0.93),
    "small": (0.70, 15.0, 0.85),
}

MARK_BEGIN = "<!-- quality table: begin (quality/detection.py --readme) -->"
MARK_END = "<!-- quality table: end -->"


def read_items(directory):
    with open(os.path.join(directory, "manifest.json")) as f:
        return json.load(f)["items"]


def read_clicks(directory, name):
    with open(os.path.join(directory, name + ".clicks.csv")) as f:
        return [(int(r["start"]), int(r["end"]), int(r["channel"]), float(r["level_db"]))
                for r in csv.DictReader(f)]


def command_events(command, arguments, paths):
    """{path: [(start, end, channel mask)]} from `varnoskel detect --format csv`."""
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "events.csv")
        subprocess.run([command, "detect", "--format", "csv", "--output", out] + arguments + paths,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        events = {path: [] for path in paths}
        with open(out) as f:
            for row in csv.DictReader(f):
                events[row["file"]].append((int(row["start"]), int(row["end"]),
                                            int(row["channel_mask"])))
    return events


def adeclick_events(options, path, channels, rate):
    """Runs of samples adeclick (overlap-save) changed, per channel."""
    import soundfile
    original, _ = soundfile.read(path, dtype="float32", always_2d=True)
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
    return events


def score(items, directory, found_events):
    """The row's figures from {(name, "clicks"|"clean"): events}."""
    total = found = loud_total = loud_found = 0
    music_seconds = bass_seconds = 0.0
    music_alarms = bass_alarms = 0
    for item in items:
        name, rate = item["name"], item["sample_rate"]
        seconds = item["frames"] / rate
        clean_events = found_events[(name, "clean")]
        if item["kind"] == "bass":
            bass_seconds += seconds
            bass_alarms += len(clean_events)
            continue
        music_seconds += seconds
        music_alarms += len(clean_events)
        tolerance = int(round(0.002 * rate))
        events = found_events[(name, "clicks")]
        for start, end, channel, level in read_clicks(directory, name):
            bit = 1 << (channel - 1)
            hit = any(mask & bit and s < end + tolerance and e > start - tolerance
                      for s, e, mask in events)
            total += 1
            found += hit
            if level >= 10.0:
                loud_total += 1
                loud_found += hit
    return {
        "recall": found / max(1, total),
        "false_alarms": music_alarms / music_seconds * 60.0,
        "recall_loud": loud_found / max(1, loud_total),
        "bass": bass_alarms / bass_seconds * 60.0 if bass_seconds > 0 else 0.0,
        "clicks": total,
        "minutes": music_seconds / 60.0,
    }


def run_detector(items, directory, command, arguments, adeclick):
    paths = {(item["name"], kind): os.path.join(directory, f"{item['name']}.{kind}.wav")
             for item in items for kind in ("clicks", "clean")}
    if adeclick is None:
        by_path = command_events(command, arguments, list(paths.values()))
        return {key: by_path[path] for key, path in paths.items()}
    found = {}
    for item in items:
        for kind in ("clicks", "clean"):
            found[(item["name"], kind)] = adeclick_events(
                adeclick, paths[(item["name"], kind)], item["channels"], item["sample_rate"])
    return found


def table(rows, clicks, minutes):
    lines = [f"{clicks} clicks in {minutes:.1f} minutes of music; false alarms per minute of the "
             "same music without clicks; bass: events per minute on the synthetic bass.", "",
             "| detector | recall | false alarms / min (clean music) | recall, clicks +10..+20 dB "
             "| bass, events / min |", "|---|---|---|---|---|"]
    for label, figures in rows:
        lines.append(f"| {label} | {figures['recall']:.3f} | {figures['false_alarms']:.1f} | "
                     f"{figures['recall_loud']:.3f} | {figures['bass']:.0f} |")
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
    parser.add_argument("--corpus", help="corpus folder (built there when it has no manifest)")
    parser.add_argument("--small", action="store_true", help="the small corpus (a few seconds)")
    parser.add_argument("--seed", type=int, default=corpus_module.DEFAULT_SEED,
                        help="seed of the clicks' places, lengths, levels and shapes")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "native"))
    parser.add_argument("--readme", help="write the table into this README")
    parser.add_argument("--check", action="store_true", help="fail outside CHECK_BOUNDS")
    parser.add_argument("--only-predictive", action="store_true",
                        help="score the predictive method only (no ffmpeg needed)")
    arguments = parser.parse_args()

    command = os.path.join(arguments.build, "tools", "varnoskel", "varnoskel")
    if not os.access(command, os.X_OK):
        sys.exit(f"detection: no command at {command}; build the native tree first")
    detectors = [d for d in DETECTORS
                 if not arguments.only_predictive or (d[1] is not None and PREDICTIVE in d[1])]
    if any(d[2] is not None for d in detectors) and shutil.which("ffmpeg") is None:
        sys.exit("detection: ffmpeg is missing (Debian's ffmpeg), or use --only-predictive")

    with tempfile.TemporaryDirectory() as scratch:
        directory = arguments.corpus or os.path.join(scratch, "corpus")
        if not os.path.exists(os.path.join(directory, "manifest.json")):
            corpus_module.build_corpus(directory, seed=arguments.seed, small=arguments.small)
        items = read_items(directory)
        rows = []
        for label, command_arguments, adeclick in detectors:
            figures = score(items, directory,
                            run_detector(items, directory, command, command_arguments, adeclick))
            rows.append((label, figures))
            print(f"{label:64s} recall {figures['recall']:.3f}  false alarms/min "
                  f"{figures['false_alarms']:7.1f}  recall +10..+20 dB {figures['recall_loud']:.3f}"
                  f"  bass/min {figures['bass']:.0f}", flush=True)
    text = table(rows, rows[0][1]["clicks"], rows[0][1]["minutes"])
    if arguments.readme:
        write_readme(arguments.readme, text)
    if arguments.check:
        low_recall, most_alarms, low_loud = CHECK_BOUNDS["small" if arguments.small else "full"]
        default = next(f for label, f in rows if label.startswith("0x501") and "default" in label)
        failures = []
        if default["recall"] < low_recall:
            failures.append(f"recall {default['recall']:.3f} < {low_recall}")
        if default["false_alarms"] > most_alarms:
            failures.append(f"false alarms {default['false_alarms']:.1f}/min > {most_alarms}")
        if default["recall_loud"] < low_loud:
            failures.append(f"recall +10..+20 dB {default['recall_loud']:.3f} < {low_loud}")
        if failures:
            print("detection: outside the bounds: " + "; ".join(failures), file=sys.stderr)
            sys.exit(1)
        print("detection: the predictive method's default is within its bounds")


if __name__ == "__main__":
    main()
