#!/usr/bin/python3
"""Fits the predictive method's one decision on the tuning seeds.

The data: every candidate run that `predictive_features` (built beside the
plug-in) reports on the tuning split of the corpus families
(quality/families.py), with its named features. A candidate is a click when
it overlaps a true click on its channel within 2 ms (a candidate of a
stereo pair's difference: on either channel); it is music when it overlaps
none, in every family but the crackle one, whose faint crackles have no
truth (its candidates count only as clicks).

The fit: logistic regression on the features and their products two by
two (how much one counts may depend on another), with a small L2 penalty
(Newton's method on the terms standardised; the clicks of each family weigh
alike, all clicks as much as all music, and the click-free family's several
draws of music as much as one), each feature held to its
0.5-99.5% range over the values the measures give (not the ratios over
silence at a double's limits) before the products are formed; every
click's candidate is added once more with its peak, fall and contrast at
the top of their ranges (weighing a tenth of a family), so that the
boundary does not bend back where the strongest clicks lie. Then the bias is lowered or
raised so that the click-free music of the tuning seed has at most
FALSE_ALARMS_PER_MINUTE candidates at even odds. The coefficients go, in
the features' own units, into plugins/predictive/decision_coefficients.h.

    python3 quality/fit_decision.py [--corpus DIR] [--build build/native] [--keep CSV] [--leave-one-out]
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import families  # noqa: E402
import repair_families  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUT = os.path.join(ROOT, "plugins", "predictive", "decision_coefficients.h")
TRAINING = ("isolated", "dense", "crackle", "rates", "clean", "silence")
# Candidates at even odds per minute of the tuning seed's click-free music
# (12 min, four draws of its pools): the most that leaves its events
# (clicks as users read them, the long-damage stage's with them) within the
# target of 15 per minute (23 gives 13.8 on the 12 min, 10.3-16.7 on each
# draw of 3 min; 25 gives 15.2 on the 12 min). The periodicity and the
# recurrence hang on which clicks were decided before a candidate, so the
# fit reads features its own last coefficients shaped: run it (and
# fit_long_decision.py) until the figures settle, three or four times from
# another decision's.
FALSE_ALARMS_PER_MINUTE = 23.0
PENALTY = 1e-4
# How much each family's clicks weigh against another's (1 where not named;
# --with-long sets the long damage's). "strongest": the clicks' candidates
# again with the features that say how far a click stands out (peak, fall,
# contrast) at the top of their ranges (`strongest`).
SHARE = {"strongest": 0.1}
STRONGEST = ("peak", "fall", "contrast")
# How much each candidate of a family's music weighs against another's. The
# click-free family's tuning seed holds several draws of its pools so that
# the bias is set on more music; in the fit its music weighs as one draw's
# did, so the boundary is drawn on the balance of music it was drawn on
# before (with every draw at full weight, the click-free music's synthesiser
# glitches were two thirds of the music, the fit leant on the periodicity,
# and clicks alike to the one before were lost).
MUSIC_SHARE = {"clean": 1.0 / families.CLEAN_TUNING_ROUNDS}


def candidates(tool, paths):
    out = subprocess.run([tool] + paths, check=True, stdout=subprocess.PIPE, text=True).stdout
    return list(csv.DictReader(io.StringIO(out)))


def long_family(root):
    """The repair corpus's long damage (1-20 ms) on its tuning seed, so that
    the decision learns the candidates such damage gives."""
    directory = os.path.join(root, "long-tuning")
    if not os.path.exists(os.path.join(directory, "manifest.json")):
        repair_families.build_family(directory, "long", "tuning")
    return directory


def gather(tool, root, training=TRAINING):
    """(features, labels, names, clean minutes, clean rows, families, pieces)
    over the tuning split; a row's piece is its item's name without the rate
    or copy (the rates family's "breaks-96000" is "breaks")."""
    rows, labels, clean_rows, tags, pieces = [], [], [], [], []
    minutes = 0.0
    for family in training:
        directory = long_family(root) if family == "long" else families.ensure_family(root, family, "tuning", False)
        with open(os.path.join(directory, "manifest.json")) as f:
            items = json.load(f)["items"]
        kind = "clean" if family == "clean" else "clicks"
        paths = {os.path.join(directory, f"{i['name']}.{kind}.wav"): i for i in items}
        found = candidates(tool, list(paths))
        truth = {}
        for path, item in paths.items():
            with open(os.path.join(directory, item["name"] + ".clicks.csv")) as f:
                truth[path] = [(int(r["start"]), int(r["end"]), int(r["channel"]))
                               for r in csv.DictReader(f)]
            if family == "clean" and item["kind"] == "music":
                minutes += item["frames"] / item["sample_rate"] / 60.0
        for row in found:
            item = paths[row["file"]]
            tolerance = int(round(0.002 * item["sample_rate"]))
            start, end, channel = int(row["start"]), int(row["end"]), int(row["channel"])
            is_click = any(s < end + tolerance and e > start - tolerance and
                           (channel > item["channels"] or channel == c)
                           for s, e, c in truth[row["file"]])
            if family == "crackle" and not is_click:
                continue
            rows.append(row)
            tags.append(family)
            pieces.append(item["name"].split("-")[0])
            labels.append(1.0 if is_click else 0.0)
            if family == "clean" and item["kind"] == "music":
                clean_rows.append(len(rows) - 1)
    names = list(rows[0].keys())[6:]
    x = np.array([[float(r[n]) for n in names] for r in rows])
    return x, np.array(labels), names, minutes, clean_rows, np.array(tags), np.array(pieces)


def fit(x, y, tags):
    """Weights and bias of the logistic model on standardised x: the clicks
    of each family weigh alike in all, and so do all clicks and all music."""
    mean, scale = x.mean(axis=0), x.std(axis=0)
    scale[scale == 0.0] = 1.0
    z = np.hstack([(x - mean) / scale, np.ones((len(x), 1))])
    # Music weighs by its family's share (MUSIC_SHARE, 1 where not named).
    share = np.array([MUSIC_SHARE.get(tag, 1.0) for tag in tags])
    weight = np.where(y > 0, 0.0, 0.5 * share / np.sum(share[y <= 0]))
    clicked = sorted(set(tags[y > 0]))
    for family in clicked:
        chosen = (y > 0) & (tags == family)
        weight[chosen] = 0.5 * SHARE.get(family, 1.0) / sum(SHARE.get(f, 1.0) for f in clicked) / chosen.sum()
    w = np.zeros(z.shape[1])
    for _ in range(50):
        p = 1.0 / (1.0 + np.exp(-z @ w))
        gradient = z.T @ (weight * (p - y)) + PENALTY * np.r_[w[:-1], 0.0]
        hessian = (z * (weight * p * (1 - p))[:, None]).T @ z + PENALTY * np.diag(np.r_[np.ones(len(w) - 1), 0.0])
        step = np.linalg.solve(hessian, gradient)
        w -= step
        if np.max(np.abs(step)) < 1e-9:
            break
    weights = w[:-1] / scale
    bias = w[-1] - np.sum(w[:-1] * mean / scale)
    return weights, bias


def feature_ranges(x):
    """Each feature's 0.5-99.5% range over the values the measures give,
    leaving out the ratios over silence that stand at the largest double's
    log (690) or the smallest's (-745): counted in, they stretch a ratio's
    range so far that its useful part weighs nothing in the fit."""
    low, high = np.zeros(x.shape[1]), np.zeros(x.shape[1])
    for k in range(x.shape[1]):
        values = x[:, k][(x[:, k] > -700.0) & (x[:, k] < 600.0)]
        if len(values) == 0:
            values = x[:, k]
        low[k], high[k] = np.percentile(values, 0.5), np.percentile(values, 99.5)
    return low, high


def strongest(x, y, tags, names, high):
    """The data with every click's candidate added once more, its peak, fall
    and contrast at the top of their ranges, as a click: a candidate that
    stands out, frees and contrasts by the most the data know is a click
    whatever else it shows. Without them the quadratic boundary was free to
    bend back at that corner, where no candidate of the data lies, and a
    full-scale spike in a quiet tone (peak, fall and contrast far past
    their ranges) came out under the bar."""
    added = x[y > 0].copy()
    for name in STRONGEST:
        k = names.index(name)
        added[:, k] = high[k]
    return (np.vstack([x, added]), np.r_[y, np.ones(len(added))],
            np.r_[tags, np.array(["strongest"] * len(added))])


def pairs_of(x):
    """The products of every pair of features (i <= j), in row order."""
    n = x.shape[1]
    return np.stack([x[:, i] * x[:, j] for i in range(n) for j in range(i, n)], axis=1)


def expanded(x):
    return np.hstack([x, pairs_of(x)])


def write_header(weights, pair_weights, bias, low, high, names, note):
    def listed(values):
        return "{" + ", ".join(f"{v:.17g}" for v in values) + "}"
    n = len(weights)
    matrix = np.zeros((n, n))
    k = 0
    for i in range(n):
        for j in range(i, n):
            matrix[i, j] = pair_weights[k]
            k += 1
    pair_rows = ",\n".join("    " + listed(row) for row in matrix)
    text = f"""// Generated by quality/fit_decision.py: do not edit.
// {note}
// Features, in order: {", ".join(names)}.
#pragma once

#include "candidate_features.h"

namespace predictive {{

constexpr double kDecisionBias = {bias:.17g};
constexpr double kDecisionWeights[kFeatureCount] = {listed(weights)};
// The products of features i <= j, row by row: kDecisionPairs[i][j].
constexpr double kDecisionPairs[kFeatureCount][kFeatureCount] = {{
{pair_rows}
}};
constexpr double kFeatureLow[kFeatureCount] = {listed(low)};
constexpr double kFeatureHigh[kFeatureCount] = {listed(high)};

}}  // namespace predictive
"""
    with open(OUTPUT, "w") as f:
        f.write(text)


def fitted(x, y, tags, names, high, clean_rows, minutes):
    """(weights of the features and their pairs, bias, click-free candidates
    allowed, their log-odds before the bias moved) of the decision fitted on
    x (clipped), the bias set so that the click-free music has at most
    FALSE_ALARMS_PER_MINUTE candidates at even odds."""
    fitted_x, fitted_y, fitted_tags = strongest(x, y, tags, names, high)
    all_weights, bias = fit(expanded(fitted_x), fitted_y, fitted_tags)
    clean = np.sort(expanded(x[clean_rows]) @ all_weights + bias)[::-1]
    allowed = int(FALSE_ALARMS_PER_MINUTE * minutes)
    if len(clean) > allowed:
        bias -= 0.5 * (clean[allowed] + clean[allowed - 1]) if allowed > 0 else clean[0] + 1e-6
    return all_weights, bias, allowed, clean


def leave_one_piece_out(x, y, tags, pieces, names, high, clean_rows, minutes):
    """For each piece with clicks, the share of its click candidates that pass
    the decision fitted on every row, and the decision fitted without that
    piece's rows in any family (the click-free music, which sets the bias,
    stays): how much a piece gains from being in the fit."""
    all_weights, bias, _, _ = fitted(x, y, tags, names, high, clean_rows, minutes)
    passing = expanded(x) @ all_weights + bias >= 0.0
    clean = np.zeros(len(y), dtype=bool)
    clean[clean_rows] = True
    kept = clean | np.isin(tags, ("clean", "silence"))
    totals = np.zeros(2)
    print(f"{'piece':10s} {'clicks':>7s} {'in the fit':>11s} {'left out':>9s}")
    for piece in sorted(set(pieces[(y > 0) & ~kept])):
        out = (pieces == piece) & ~kept
        inside = np.flatnonzero(~out)
        weights, left_bias, _, _ = fitted(x[inside], y[inside], tags[inside], names, high,
                                          np.flatnonzero(clean[inside]), minutes)
        alone = expanded(x[out & (y > 0)]) @ weights + left_bias >= 0.0
        print(f"{piece:10s} {alone.size:7d} {passing[out & (y > 0)].mean():11.3f} {alone.mean():9.3f}")
        totals += (passing[out & (y > 0)].sum(), alone.sum())
    clicks = int(((y > 0) & ~kept).sum())
    print(f"{'all':10s} {clicks:7d} {totals[0] / clicks:11.3f} {totals[1] / clicks:9.3f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--corpus", help="folder the families are kept in (built when missing)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "native"))
    parser.add_argument("--keep", help="also write the data to this .npz file")
    parser.add_argument("--with-long", type=float, metavar="SHARE",
                        help="also fit on the repair corpus's long damage (tuning seed), its clicks "
                             "weighing SHARE times another family's (tried, not kept: see "
                             "docs/predictive-detection.md)")
    parser.add_argument("--leave-one-out", action="store_true",
                        help="print how much each piece's clicks lose when the piece is left out of "
                             "the fit, and write nothing")
    arguments = parser.parse_args()
    tool, = families.built(arguments.build, "fit_decision", families.FEATURES)
    with tempfile.TemporaryDirectory() as scratch:
        training = TRAINING
        if arguments.with_long is not None:
            training = TRAINING + ("long",)
            SHARE["long"] = arguments.with_long
        x, y, names, minutes, clean_rows, tags, pieces = gather(tool, arguments.corpus or scratch, training)
    if arguments.keep:
        np.savez(arguments.keep, x=x, y=y, names=names, minutes=minutes, clean=clean_rows, tags=tags)
    low, high = feature_ranges(x)
    x = np.clip(x, low, high)
    n = x.shape[1]
    if arguments.leave_one_out:
        leave_one_piece_out(x, y, tags, pieces, names, high, clean_rows, minutes)
        return
    all_weights, bias, allowed, clean = fitted(x, y, tags, names, high, clean_rows, minutes)
    weights, pair_weights = all_weights[:n], all_weights[n:]
    found = expanded(x[y > 0]) @ all_weights + bias >= 0.0
    note = (f"{int(y.sum())} clicks and {int(len(y) - y.sum())} music candidates of the tuning "
            f"seeds; at the bias, {found.mean():.3f} of the clicks' candidates pass, "
            f"{allowed} of {len(clean)} on {minutes:.1f} min of click-free music.")
    write_header(weights, pair_weights, bias, low, high, names, note)
    print(note)
    for name, weight in zip(names, weights):
        print(f"  {name:12s} {weight:+.4f}")
    print(f"  {'bias':12s} {bias:+.4f}")


if __name__ == "__main__":
    main()
