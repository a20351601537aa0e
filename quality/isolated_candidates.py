#!/usr/bin/python3
"""What the predictive method makes of each isolated click, by shape and level.

For the isolated family of quality/families.py (tuning seed unless told),
every candidate run that `predictive_features` reports is matched to the
clicks it overlaps on their channel within 2 ms (a candidate of a stereo
pair's difference: on either channel). Each click is then

  found      an event of `varnoskel detect` on its channel overlaps it
             within 2 ms (as quality/detection.py counts it)
  rejected   candidates formed over it, none made an event there
  none       no candidate formed over it (the statistic stayed under the
             candidate level in both views, or its run was longer than the
             method looks at)

by shape, with the median features of the best candidate (the highest
log-odds) over each rejected click, so that one sees which features hold
them back. With --misses, every click not found as well: its piece, shape,
level and width, and each candidate over it (which view, the verdict's
log-odds, the features that tell most); with --sensitivity S the candidates
are those of Sensitivity S (50 / S robust scales), to see how far under the
candidate level a click that formed none stood.

    python3 quality/isolated_candidates.py [--split tuning|held-out] [--levels LOW HIGH]
                                           [--misses] [--sensitivity S]
                                           [--corpus DIR] [--build build/native]
"""

import argparse
import collections
import csv
import io
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import families  # noqa: E402
from long_candidates import items_with_candidates, outcome  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTCOMES = ("found", "rejected", "none")


def events(command, path):
    out = subprocess.run([command, "detect", "-m", "0x501", "--format", "csv", path], check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    return [(int(r["start"]), int(r["end"]), r["channels"].split(";"))
            for r in csv.DictReader(io.StringIO(out))]


def view(candidate):
    if candidate["difference"] == "1":
        return "quarter, difference" if candidate["quarter"] == "1" else "full, difference"
    return "quarter" if candidate["quarter"] == "1" else "full"


def describe_miss(item, row, kind, over):
    print(f"{item['name']:10s} {row['shape']:13s} {float(row['level_db']):+5.1f} dB  sample {row['start']} "
          f"({int(row['end']) - int(row['start'])} long) channel {row['channel']}: {kind}")
    for c in sorted(over, key=lambda c: -float(c["log_odds"])):
        print(f"    {view(c):19s} {c['start']}-{c['end']}  log-odds {float(c['log_odds']):+6.2f}  "
              + "  ".join(f"{n} {float(c[n]):+.2f}" for n in ("peak", "fall", "contrast", "tail", "balance",
                                                               "length")))


def report(tool, command, directory, names, low, high, misses=False, sensitivity=None):
    counts = collections.defaultdict(collections.Counter)
    rejected = collections.defaultdict(list)
    options = [] if sensitivity is None else ["--sensitivity", f"{sensitivity:g}"]
    for item, path, candidates, truth in items_with_candidates(tool, directory, options):
        found = events(command, path)
        tolerance = int(round(0.002 * item["sample_rate"]))
        for row in truth:
            if not low <= float(row["level_db"]) < high:
                continue
            start, end, channel = int(row["start"]), int(row["end"]), int(row["channel"])
            _, over = outcome(candidates, [], start - tolerance, end + tolerance, channel, item["channels"])
            if any(s < end + tolerance and e > start - tolerance and str(channel) in c for s, e, c in found):
                kind = "found"
            else:
                kind = "rejected" if over else "none"
            counts[row["shape"]][kind] += 1
            if misses and kind != "found":
                describe_miss(item, row, kind, over)
            if kind == "rejected":
                best = max(over, key=lambda c: float(c["log_odds"]))
                rejected[row["shape"]].append([float(best["log_odds"])] + [float(best[n]) for n in names])
    return counts, rejected


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--split", default="tuning", choices=families.SPLITS)
    parser.add_argument("--levels", nargs=2, type=float, default=(10.0, 20.0), metavar=("LOW", "HIGH"),
                        help="clicks LOW <= dB over the local level < HIGH (default the loud ones, 10 20)")
    parser.add_argument("--misses", action="store_true", help="list every click not found, with its candidates")
    parser.add_argument("--sensitivity", type=float,
                        help="candidates of this Sensitivity (the events stay the default's)")
    parser.add_argument("--corpus", help="folder the family is kept in (built when missing)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "native"))
    arguments = parser.parse_args()
    tool, command = families.built(arguments.build, "isolated_candidates", families.FEATURES, families.COMMAND)
    header = subprocess.run([tool], stdout=subprocess.PIPE, text=True).stdout.splitlines()[0].split(",")
    names = header[6:]
    low, high = arguments.levels
    # The loud clicks' top level is included.
    high = high + 1e-9
    with tempfile.TemporaryDirectory() as scratch:
        directory = families.ensure_family(arguments.corpus or scratch, "isolated", arguments.split, False)
        counts, rejected = report(tool, command, directory, names, low, high, arguments.misses,
                                  arguments.sensitivity)
        if arguments.misses:
            print()
    print(f"{'shape':14s}" + "".join(f"{k:>10s}" for k in OUTCOMES))
    for shape in sorted(counts):
        print(f"{shape:14s}" + "".join(f"{counts[shape][k]:10d}" for k in OUTCOMES))
    if rejected:
        print("\nmedian features of the best candidate over the rejected clicks")
        print(f"{'shape':14s}" + "".join(f"{n[:9]:>10s}" for n in ["log_odds"] + names))
        for shape in sorted(rejected):
            print(f"{shape:14s}" + "".join(f"{v:10.2f}" for v in np.median(np.array(rejected[shape]), axis=0)))


if __name__ == "__main__":
    main()
