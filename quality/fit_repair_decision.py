#!/usr/bin/python3
"""Refits the repair decision on the current detector's runs, tuning seeds only.

    python3 quality/fit_repair_decision.py [--build build/native] [--refit] [--cross-validate]

One command, to rerun whenever the detector or the repair changes what runs
reach the decision. It

1. builds the command and the predictive plug-in in --build, repairs the
   tuning seeds of every quality/repair.py family with strength 100 (every
   candidate replaced, whatever its score) and writes each run the decision
   weighed (not those copied from an identical channel) to
   quality/data/repair_decision_runs.csv: its features as the report gives
   them, `error_change`, how much replacing it changed the squared error
   against the undamaged reference over the samples it replaced (negative:
   better), `near_change`, the same within 2 ms of the labelled damage, and
   its file's error left unrepaired, overall and near (0 for click-free
   music);
2. fits the logistic decision to the error it leaves: the coefficients that
   make the summed nepers of error of the tuning files (overall, and
   NEAR_WEIGHT times near the damage), with each run replaced in proportion
   to its odds, smallest; a crackle file short of CRACKLE_GAIN_DB + MARGIN
   over left in costs SHORTFALL_WEIGHT more per dB, the click-free music's
   added error counts against the mean crackle file's CLEAN_WEIGHT times
   over, and a ridge of RIDGE holds the weights (not the bias); the search
   starts from a convex logistic fit of which runs help;
3. writes src/repair/repair_decision_coefficients.cpp, rebuilds, and
   chooses the bar (the bias, the default strength's) on the tuning seeds by
   repairing them at strengths around it: the bar holds, and holds at
   MARGIN nepers either side, the click-free music changing at most
   CLEAN_CHANGED of its samples (and staying CLEAN_SNR_DB over its own
   error) and every crackle file ending CRACKLE_GAIN_DB better than left
   in; of those bars, the one whose isolated and crackle SNR add up highest.
   The coefficients are written again with that bias and the tree rebuilt.

--refit skips step 1 and fits the runs file already in the tree;
--cross-validate first prints how each tuning piece fares when the fit is
made without it (the summed error change of the runs it would replace), the
best guide on the tuning seeds to how the fit carries to new music. Every step
is deterministic: the corpus is built from fixed seeds, the repair gives the
same bits every run, and the fit's start is itself a deterministic fit.
Compare the held-out table (python3 quality/repair.py) before keeping what it
writes: on the runs of the detector this was written with, its coefficients
met the bar on the tuning seeds but fell on the held-out ones, and were not
kept (docs/repair.md).
"""

import argparse
import csv
import os
import subprocess
import sys
import tempfile
import shutil

import numpy as np
from scipy.optimize import minimize
from scipy.special import expit

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import repair  # noqa: E402

TARGET = os.path.join(ROOT, "src", "repair", "repair_decision_coefficients.cpp")
RUNS = os.path.join(HERE, "data", "repair_decision_runs.csv")
FEATURES = ("change_ratio", "error_ratio", "error_excess", "continuity", "samples", "level_step", "sides_ratio",
            "error_step")
RATE = 44100
# The ridge, the shortfall's weight and the near error's were chosen by
# leaving each tuning piece (breaks, guitar, pads, bells, ...) out of the fit
# in turn (--cross-validate): a ridge of 0.03 or 0.1, the shortfall at 0 or
# 3, or the near error at 0 or 3 left some piece left out further under
# left in; at a ridge of 1 the fit repaired almost nothing.
RIDGE = 0.3
# Click-free music has no error of its own to measure against: what a run
# adds there weighs as this many times that error on the mean crackle file.
CLEAN_WEIGHT = 10.0
SHORTFALL_WEIGHT = 10.0
SHORTFALL_SOFTNESS = 0.3  # dB: how smoothly the shortfall sets in
NEAR_WEIGHT = 1.0
CLEAN_CHANGED = 1e-5
CLEAN_SNR_DB = 55.0
CRACKLE_GAIN_DB = 1.0
MARGIN = 0.5
# The bars tried, as nepers added to the fitted bias.
SHIFTS = [0.25 * k for k in range(-12, 13)]


def bounded_log(x):
    return np.log(np.clip(x, 1e-13, 1e13))


def features(rows):
    """The decision's inputs as repair_decision.cpp forms them, with a 1 for the bias."""
    x = np.array([[bounded_log(float(r["change_ratio"])), bounded_log(float(r["error_ratio"])),
                   bounded_log(float(r["error_excess"])), np.clip(float(r["continuity"]), -30, 30),
                   bounded_log(int(r["samples"]) / (RATE / 1000.0)), min(60.0, float(r["level_step"])),
                   bounded_log(float(r["sides_ratio"])), min(60.0, float(r["error_step"]))] for r in rows])
    return np.hstack([np.ones((len(rows), 1)), x])


def build_tree(build):
    result = subprocess.run(["cmake", "--build", build, "--target", "varnoskel-cli", "predictive_detection"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.exit(f"fit_repair_decision: the build failed:\n{result.stdout}")


def command(build):
    return os.path.join(build, "tools", "varnoskel", "varnoskel")


def gather(build, work):
    """Every run the decision weighed on the tuning seeds, repaired at strength 100."""
    ours = dict((name, process) for name, _, process in repair.conditions(command(build), 100))["ours"]
    rows = []
    for family in repair.FAMILIES:
        directory = os.path.join(work, family)
        manifest = repair.build(directory, family, "tuning", False)
        for item in manifest["items"]:
            base = os.path.join(directory, item["name"])
            clean = repair.read(base + ".clean.wav")
            damaged = repair.read(base + ".clicks.wav")
            target = os.path.join(work, f"{family}.{item['name']}.wav")
            ours(base + ".clicks.wav", target, None)
            out = repair.read(target)[:clean.shape[0]]
            # The error as quality/repair.py counts it (a faint crackle the
            # reference keeps may be left or taken out).
            left_error = repair.repair_families.faint_error(directory, item, damaged, clean)
            out_error = repair.repair_families.faint_error(directory, item, out, clean)
            left = float(np.sum(left_error))
            near = repair.near_mask(clean.shape, repair.near_rows(family, repair.repair_families.read_rows(directory, item)),
                                    item["sample_rate"])
            near_left = float(np.sum(left_error[near]))
            with open(target + ".csv") as f:
                decided = list(csv.DictReader(f))
            for r in decided:
                # Runs the decision did not weigh (copied from an identical
                # channel) carry no features.
                if r["repaired"] != "yes" or (float(r["change_ratio"]) == 0.0 and float(r["error_ratio"]) == 0.0):
                    continue
                c = repair.channel_of(r) - 1
                s, e = int(r["repaired_start"]), int(r["repaired_end"])
                added = out_error[s:e, c] - left_error[s:e, c]
                change = float(np.sum(added))
                near_change = float(np.sum(added[near[s:e, c]]))
                rows.append({"family": family, "item": item["name"], "channel": c + 1, "start": s, "end": e,
                             "samples": e - s} | {k: r[k] for k in FEATURES if k != "samples"} |
                            {"error_change": repr(change), "file_error": repr(left),
                             "near_change": repr(near_change), "file_near_error": repr(near_left)})
    with open(RUNS, "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(rows[0].keys()))
        writer.writeheader()
        writer.writerows(rows)
    print(f"{len(rows)} runs written to {os.path.relpath(RUNS, ROOT)}")


def fit(rows):
    """The coefficients that make the tuning files' summed log error smallest,
    a crackle file short of CRACKLE_GAIN_DB + MARGIN dB of gain counting more."""
    x = features(rows)
    change = np.array([float(r["error_change"]) for r in rows])
    near_change = np.array([float(r["near_change"]) for r in rows])
    files = sorted({(r["family"], r["item"]) for r in rows})
    index = {f: i for i, f in enumerate(files)}
    which = np.array([index[(r["family"], r["item"])] for r in rows])
    left = np.zeros(len(files))
    near_left = np.zeros(len(files))
    for r in rows:
        left[index[(r["family"], r["item"])]] = float(r["file_error"])
        near_left[index[(r["family"], r["item"])]] = float(r["file_near_error"])
    has_near = near_left > 0.0
    crackle = [left[i] for i, f in enumerate(files) if f[0] == "crackle"]
    clean = left == 0.0
    clean_scale = CLEAN_WEIGHT / (np.mean(crackle) if crackle else 1.0)
    ridge = np.full(x.shape[1], RIDGE)
    ridge[0] = 0.0

    is_crackle = np.array([f[0] == "crackle" for f in files])
    decibels = 10.0 / np.log(10.0)

    def objective(beta):
        p = expit(x @ beta)
        added = np.bincount(which, weights=p * change, minlength=len(files))
        total = np.where(clean, 1.0, left + added)
        nepers = np.log(total / np.where(clean, 1.0, left))
        # How far a crackle file falls short of the gain aimed at, smoothly
        # (SHORTFALL_SOFTNESS dB wide).
        short = (CRACKLE_GAIN_DB + MARGIN + decibels * nepers) / SHORTFALL_SOFTNESS
        shortfall = SHORTFALL_SOFTNESS * np.logaddexp(0.0, short)
        near_added = np.bincount(which, weights=p * near_change, minlength=len(files))
        near_total = np.where(has_near, near_left + near_added, 1.0)
        near_nepers = np.log(near_total / np.where(has_near, near_left, 1.0))
        value = (np.sum(nepers[~clean]) + clean_scale * np.sum(added[clean]) +
                 SHORTFALL_WEIGHT * np.sum(shortfall[is_crackle]) + NEAR_WEIGHT * np.sum(near_nepers[has_near]))
        pressure = np.where(is_crackle, SHORTFALL_WEIGHT * decibels / (1.0 + np.exp(-short)), 0.0)
        slope = np.where(clean, clean_scale, (1.0 + pressure) / total)
        near_slope = np.where(has_near, NEAR_WEIGHT / near_total, 0.0)
        gradient = (x.T @ (p * (1.0 - p) * (change * slope[which] + near_change * near_slope[which])) +
                    2.0 * ridge * beta)
        return value + np.sum(ridge * beta * beta), gradient

    # The objective has many local minima; it starts from a convex fit of
    # whether each run helps, weighted by its error change against its
    # file's (from zero, the piece left out of the fit in turn fell under
    # left in, tuning).
    start = logistic_start(x, change, left[which], np.mean(crackle) if crackle else 1.0)
    result = minimize(objective, start, jac=True, method="BFGS", options={"maxiter": 10000, "gtol": 1e-9})
    return result.x


def logistic_start(x, change, file_error, crackle_error):
    """Weighted logistic regression by Newton's method of whether replacing a
    run lowers the error, each run weighing the square root of its error
    change over its file's error (click-free music's over a tenth of the mean
    crackle file's), a small ridge off the bias."""
    scale = np.where(file_error > 0.0, file_error, crackle_error / CLEAN_WEIGHT)
    w = np.sqrt(np.abs(change) / scale)
    w = w / np.mean(w)
    y = (change < 0.0).astype(float)
    beta = np.zeros(x.shape[1])
    ridge = np.full(x.shape[1], 1e-3)
    ridge[0] = 0.0
    for _ in range(200):
        p = expit(x @ beta)
        gradient = x.T @ (w * (y - p)) - ridge * beta
        hessian = (x * (w * p * (1.0 - p))[:, None]).T @ x + np.diag(ridge)
        step = np.linalg.solve(hessian, gradient)
        beta += step
        if np.max(np.abs(step)) < 1e-10:
            break
    return beta


def pieces_left_out(rows):
    """Each tuning piece (breaks, guitar, ...; the runs of every family on its
    music) left out of the fit in turn and judged by the fit of the others:
    the gain over left in of each of its files, dB, were the runs decided
    alone (the repair's own results differ where runs meet). How far the
    fit carries to music it has not seen."""
    piece = [r["item"].split("-")[0] for r in rows]
    gains = {}
    for left_out in sorted(set(piece)):
        beta = fit([r for r, p in zip(rows, piece) if p != left_out])
        held = [r for r, p in zip(rows, piece) if p == left_out]
        kept = features(held) @ beta >= 0.0
        for name in sorted({(r["family"], r["item"]) for r in held}):
            mine = [(r, k) for r, k in zip(held, kept) if (r["family"], r["item"]) == name]
            left = float(mine[0][0]["file_error"])
            added = sum(float(r["error_change"]) for r, k in mine if k)
            if left > 0.0:
                gains[name] = -10.0 * np.log10((left + added) / left)
            else:
                gains[name] = float("-inf") if added > 0.0 else 0.0
    for family in ("isolated", "crackle", "clean"):
        values = [f"{name[1]} {gain:+.2f}" for name, gain in sorted(gains.items()) if name[0] == family]
        print(f"  {family}, each piece left out of the fit: " + ", ".join(values))


def write(beta):
    values = ", ".join(f"{b:.6g}" for b in beta)
    with open(TARGET, "w") as f:
        f.write(f"""// Generated by quality/fit_repair_decision.py from
// quality/data/repair_decision_runs.csv (the tuning seeds): do not edit.
#include "repair_decision_coefficients.h"

namespace varnoskel::repair {{

// bias, then ln(change over expected error), ln(error ratio), ln(excess),
// continuity (nepers), ln(milliseconds replaced), level step (nepers),
// ln(change over the disagreement of the two sides' predictions), error
// step (nepers).
const DecisionCoefficients kDecision = {{{values}}};

}}  // namespace varnoskel::repair
""")


BAR_FAMILIES = ("isolated", "crackle", "clean")


def tuning_figures(build, work, manifests, strength):
    """Our repair's tuning figures at `strength` for the families the bar is chosen on."""
    ours = dict((name, process) for name, _, process in repair.conditions(command(build), strength))["ours"]
    figures = {}
    for family in BAR_FAMILIES:
        directory = os.path.join(work, family)
        figures[family], _ = repair.measure(directory, manifests[family], family, "ours", ours, work)
    return figures


def acceptable(f):
    clean = f["clean"]
    return (clean["changed"] <= CLEAN_CHANGED and (clean["changed"] == 0.0 or clean["overall"] >= CLEAN_SNR_DB)
            and f["crackle"]["worst"] >= CRACKLE_GAIN_DB)


def choose_bar(build, work):
    """The shift of the bias, in nepers, by the tuning seeds (see the module's text)."""
    manifests = {family: repair.build(os.path.join(work, family), family, "tuning", False) for family in BAR_FAMILIES}
    measured = {}
    for shift in SHIFTS:
        f = tuning_figures(build, work, manifests, f"{np.exp(shift):.6g}")
        measured[shift] = f
        print(f"  bar {shift:+.2f}: isolated {f['isolated']['overall']:.2f} / {f['isolated']['near']:.2f}, "
              f"crackle {f['crackle']['overall']:.2f} / {f['crackle']['near']:.2f} (worst file {f['crackle']['worst']:+.2f}), "
              f"click-free changed {f['clean']['changed']:.2e}" + ("" if acceptable(f) else "  (fails)"))
    steps = int(round(MARGIN / (SHIFTS[1] - SHIFTS[0])))
    held = [s for i, s in enumerate(SHIFTS)
            if all(0 <= j < len(SHIFTS) and acceptable(measured[SHIFTS[j]]) for j in range(i - steps, i + steps + 1))]
    if not held:
        held = [s for s in SHIFTS if acceptable(measured[s])]
        print("fit_repair_decision: no bar holds with the margin" + ("" if held else ", nor without it"))
    if not held:
        held = [max(SHIFTS, key=lambda s: (measured[s]["clean"]["changed"] <= CLEAN_CHANGED, measured[s]["crackle"]["worst"]))]
    return max(held, key=lambda s: measured[s]["isolated"]["overall"] + measured[s]["crackle"]["overall"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "native"))
    parser.add_argument("--refit", action="store_true", help="fit the runs file in the tree, gather nothing")
    parser.add_argument("--cross-validate", action="store_true",
                        help="first print how each tuning piece fares when left out of the fit")
    arguments = parser.parse_args()
    work = tempfile.mkdtemp(prefix="varnoskel-repair-fit-")
    try:
        build_tree(arguments.build)
        if not arguments.refit:
            gather(arguments.build, work)
        with open(RUNS) as f:
            rows = list(csv.DictReader(f))
        if arguments.cross_validate:
            pieces_left_out(rows)
        beta = fit(rows)
        print("fitted: " + ", ".join(f"{b:.4f}" for b in beta))
        write(beta)
        build_tree(arguments.build)
        shift = choose_bar(arguments.build, work)
        beta[0] += shift
        print(f"bar: {shift:+.2f} nepers on the fitted bias")
        write(beta)
        build_tree(arguments.build)
        print(f"wrote {os.path.relpath(TARGET, ROOT)}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
