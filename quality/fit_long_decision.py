#!/usr/bin/python3
"""Fits the predictive method's long-damage decision on the tuning seeds.

The data: every onset the long-damage stage decides (`predictive_features
--long`, plugins/predictive/long_damage.h), with its named features, on

  - the repair corpus's long family (quality/repair_families.py), tuning
    seed: an onset within 2 ms of a damage's start on its channel, whose
    extent overlaps the damage, is damage; one that overlaps none within
    2 ms is music (an onset inside a damage is left out);
  - click-free music: the detection corpus's clean family and the repair
    corpus's clean family, tuning seeds (every onset is music);
  - the music between the clicks of the detection corpus's isolated, dense
    and rates families, tuning seeds (onsets within 2 ms of a click are left
    out: a click found there is no false alarm, nor is it long damage).

The fit, for each view (the full one and the quarter-rate one) on its own
onsets: logistic regression on the features and their products two by two
(quality/fit_decision.py's: Newton's method on the terms standardised, a
small L2 penalty, all damage weighing as much as all music, each feature
held to its 0.5-99.5% range). The bias is then set so that the click-free
music, and all the music (between the clicks and damage too), have at most
CLICKS_PER_MINUTE onsets a minute at even odds: every click of this stage
there is a false alarm the detector did not make before. The
coefficients go, in the features' own units, into
plugins/predictive/long_decision_coefficients.h.

    python3 quality/fit_long_decision.py [--corpus DIR] [--build build/native] [--keep NPZ]
"""

import argparse
import csv
import io
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
import soundfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import families  # noqa: E402
import fit_decision  # noqa: E402
import repair_families  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUT = os.path.join(ROOT, "plugins", "predictive", "long_decision_coefficients.h")
CLICKS_PER_MINUTE = 1.0
QUARTER_CLICKS_PER_MINUTE = 0.5
STEP_CLICKS_PER_MINUTE = 0.2
FIRST_FEATURE = 8  # file, onset, start, end, channel, view, click, log_odds


def onsets(tool, paths):
    out = subprocess.run([tool, "--long"] + paths, check=True, stdout=subprocess.PIPE, text=True).stdout
    return list(csv.DictReader(io.StringIO(out)))


def read_truth(directory, item):
    with open(os.path.join(directory, item["name"] + ".clicks.csv")) as f:
        return [(int(r["start"]), int(r["end"]), int(r["channel"])) for r in csv.DictReader(f)]


def sources(root):
    """(tag, directory, file kind, whether its music is click-free) of every source."""
    long_dir = os.path.join(root, "long-tuning")
    if not os.path.exists(os.path.join(long_dir, "manifest.json")):
        repair_families.build_family(long_dir, "long", "tuning")
    repair_clean = os.path.join(root, "repair-clean-tuning")
    if not os.path.exists(os.path.join(repair_clean, "manifest.json")):
        repair_families.build_family(repair_clean, "clean", "tuning")
    listed = [("long", long_dir, "clicks", False), ("repair-clean", repair_clean, "clicks", True)]
    for family in ("clean", "isolated", "dense", "rates"):
        directory = families.ensure_family(root, family, "tuning", False)
        listed.append((family, directory, "clean" if family == "clean" else "clicks", family == "clean"))
    return listed


def gather(tool, root):
    """(features, labels, tags, click-free flags, views, minutes of click-free music, minutes of
    all the music, names, each onset's file and the minutes of each file)."""
    rows, labels, tags, free, views, files, places = [], [], [], [], [], [], []
    lengths = {}
    minutes = everything = 0.0
    names = None
    for tag, directory, kind, clean in sources(root):
        with open(os.path.join(directory, "manifest.json")) as f:
            items = json.load(f)["items"]
        paths = {os.path.join(directory, f"{i['name']}.{kind}.wav"): i for i in items}
        found = onsets(tool, list(paths))
        if names is None:
            names = list(found[0].keys())[FIRST_FEATURE:] if found else []
        truth = {path: ([] if clean else read_truth(directory, item)) for path, item in paths.items()}
        for path in paths:
            lengths[path] = soundfile.info(path).duration / 60.0
        duration = sum(lengths[path] for path in paths)
        everything += duration
        if clean:
            minutes += duration
        rates = {path: soundfile.info(path).samplerate for path in paths}
        for row in found:
            rate = rates[row["file"]]
            tolerance = int(round(0.002 * rate))
            start, end, channel = int(row["start"]), int(row["end"]), int(row["channel"])
            touched = [(s, e) for s, e, c in truth[row["file"]]
                       if c == channel and s < end and e > start]
            near = any(s < end + tolerance and e > start - tolerance and c == channel
                       for s, e, c in truth[row["file"]])
            if tag == "long":
                # Damage where the onset is the damage's (within 2 ms of its
                # start); an onset inside a damage is neither: its context
                # before holds the damage.
                onset = int(row["onset"])
                at_start = any(abs(onset - s) <= tolerance for s, e in touched)
                if (touched or near) and not at_start:
                    continue
                label = 1.0 if at_start else 0.0
            else:
                if near:
                    continue
                label = 0.0
            rows.append([float(row[n]) for n in names])
            labels.append(label)
            tags.append(tag)
            free.append(clean)
            views.append(int(row["view"]))
            files.append(os.path.relpath(row["file"], root))
            places.append((int(row["onset"]), start, end, channel))
    return (np.array(rows), np.array(labels), np.array(tags), np.array(free), np.array(views), minutes, everything,
            names, np.array(files), {os.path.relpath(p, root): m for p, m in lengths.items()}, np.array(places))


def write_header(fits, names, notes):
    """fits: per view (full, quarter), (weights, pair weights, bias, low, high)."""
    def listed(values):
        return "{" + ", ".join(f"{v:.17g}" for v in values) + "}"

    def pairs(pair_weights):
        # The products i <= j come row by row (fit_decision.pairs_of).
        matrix = np.zeros((len(names), len(names)))
        matrix[np.triu_indices(len(names))] = pair_weights
        return "{\n" + ",\n".join("        " + listed(row) for row in matrix) + "}"

    def views(part):
        return "{\n" + ",\n".join("    " + part(fit) for fit in fits) + "}"

    comment = "\n".join(f"// {note}" for note in notes)
    text = f"""// Generated by quality/fit_long_decision.py: do not edit.
{comment}
// Features, in order: {", ".join(names)}. Decisions: the full view's, the quarter-rate view's, its level steps'.
#pragma once

#include "long_damage.h"

namespace predictive {{

constexpr double kLongDecisionBias[kLongDecisionCount] = {listed([fit[2] for fit in fits])};
constexpr double kLongDecisionWeights[kLongDecisionCount][kLongFeatureCount] = {views(lambda fit: listed(fit[0]))};
// The products of features i <= j, row by row: kLongDecisionPairs[view][i][j].
constexpr double kLongDecisionPairs[kLongDecisionCount][kLongFeatureCount][kLongFeatureCount] = {views(lambda fit: pairs(fit[1]))};
constexpr double kLongFeatureLow[kLongDecisionCount][kLongFeatureCount] = {views(lambda fit: listed(fit[3]))};
constexpr double kLongFeatureHigh[kLongDecisionCount][kLongFeatureCount] = {views(lambda fit: listed(fit[4]))};

}}  // namespace predictive
"""
    with open(OUTPUT, "w") as f:
        f.write(text)


def fit_view(x, y, tags, free, minutes, everything, per_minute, unused=()):
    """The view's decision: (weights, pair weights, bias, low, high) and a note. The features at the
    indices `unused` are left out (held to 0, so that they weigh nothing)."""
    low, high = fit_decision.feature_ranges(x)
    x = np.clip(x, low, high)
    for k in unused:
        x[:, k] = low[k] = high[k] = 0.0
    n = x.shape[1]
    all_weights, bias = fit_decision.fit(fit_decision.expanded(x), y, tags)
    # The bias at which at most per_minute onsets a minute pass, of the
    # click-free music and of all the music (the music between the clicks
    # of the other families too, at several rates and band limits): the
    # stricter of the two.
    def bias_for(music, minutes_of):
        odds = np.sort(fit_decision.expanded(x[music]) @ all_weights + bias)[::-1]
        allowed = int(per_minute * minutes_of)
        if len(odds) <= allowed:
            return bias
        return bias - (0.5 * (odds[allowed] + odds[allowed - 1]) if allowed > 0 else odds[0] + 1e-6)
    bias = min(bias_for(free, minutes), bias_for(y == 0, everything))
    odds = fit_decision.expanded(x) @ all_weights + bias
    damage = y > 0
    music = (y == 0) & ~free
    note = (f"{int(damage.sum())} onsets at a damage's start and {int((y == 0).sum())} of music; at the bias, "
            f"{np.mean(odds[damage] >= 0):.3f} of the damage's pass, {int(np.sum(odds[free] >= 0))} of "
            f"{int(free.sum())} on {minutes:.1f} min of click-free music, {int(np.sum(odds[music] >= 0))} of "
            f"{int(music.sum())} in the music between clicks ({everything:.1f} min of music in all).")
    return (all_weights[:n], all_weights[n:], bias, low, high), note


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--corpus", help="folder the families are kept in (built when missing)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "native"))
    parser.add_argument("--keep", help="also write the data to this .npz file")
    parser.add_argument("--per-minute", type=float, default=CLICKS_PER_MINUTE,
                        help="onsets of click-free music each view may pass at even odds, per minute")
    parser.add_argument("--quarter-per-minute", type=float, default=QUARTER_CLICKS_PER_MINUTE,
                        help="the same for the quarter-rate view's onsets of its main path")
    parser.add_argument("--step-per-minute", type=float, default=STEP_CLICKS_PER_MINUTE,
                        help="the same for the onsets of the level steps")
    arguments = parser.parse_args()
    tool, = families.built(arguments.build, "fit_long_decision", families.FEATURES)
    with tempfile.TemporaryDirectory() as scratch:
        x, y, tags, free, views, minutes, everything, names, files, lengths, places = gather(tool, arguments.corpus or scratch)
    if arguments.keep:
        np.savez(arguments.keep, x=x, y=y, tags=tags, free=free, views=views, minutes=minutes, everything=everything,
                 names=names, files=files, file_names=np.array(list(lengths)),
                 file_minutes=np.array(list(lengths.values())), places=places)
    fits, notes = [], []
    # The quarter-rate view's level steps (a step feature over 0) have a
    # decision of their own: none of the main path's measures.
    decisions = np.where(x[:, names.index("step")] > 0.0, 2, views)
    budgets = (arguments.per_minute, arguments.quarter_per_minute, arguments.step_per_minute)
    # The full view's onsets without the one-sidedness: its damage's onsets
    # are mostly bursts', and with it fewer of the tuning pieces' damage that
    # the main path misses passed when each piece was left out of the fit
    # in turn (13 against 17 of 60), the other two decisions more with it
    # (14 against 8 each).
    unused = ([names.index("sided")], [], [])
    for view, label in enumerate(("full view", "quarter-rate view", "level steps")):
        chosen = decisions == view
        fit, note = fit_view(x[chosen], y[chosen], tags[chosen], free[chosen], minutes, everything, budgets[view],
                             unused[view])
        fits.append(fit)
        notes.append(f"{label}: {note}")
        print(notes[-1])
        for name, weight in zip(names, fit[0]):
            print(f"  {name:12s} {weight:+.4f}")
        print(f"  {'bias':12s} {fit[2]:+.4f}")
    write_header(fits, names, notes)


if __name__ == "__main__":
    main()
