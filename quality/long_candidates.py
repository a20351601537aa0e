#!/usr/bin/python3
"""What the predictive method makes of long damage (1-20 ms), damage by damage.

For the repair corpus's long family (quality/repair_families.py), every
candidate run that `predictive_features` reports is matched to the damage
it overlaps on its channel (a candidate of a stereo pair's difference: on
either channel). Each damage is then

  click      a candidate over it was decided a click (the repair can follow
             the damage from there)
  long       none was, but the long-damage stage (plugins/predictive/
             long_damage.h) decided an onset whose extent overlaps it long
             damage
  rejected   candidates formed over it, none decided a click
  none       no candidate formed over it (the statistic stayed under the
             candidate level, or its run was longer than the method looks at)

by length band and kind, with the median features of the candidates over
found and over rejected damage, so that one sees which features hold the
rejected back.

    python3 quality/long_candidates.py [--role tuning|held-out] [--corpus DIR] [--build build/native]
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
import families  # noqa: E402
import repair_families  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTCOMES = ("click", "long", "rejected", "none")


def outcome(candidates, onsets, start, end, channel, channels):
    """The damage's outcome and the candidates over it."""
    over = [c for c in candidates
            if int(c["start"]) < end and int(c["end"]) > start
            and (int(c["channel"]) == channel or int(c["channel"]) > channels)]
    if any(c["click"] == "1" for c in over):
        return "click", over
    if any(o["click"] == "1" and int(o["start"]) < end and int(o["end"]) > start and int(o["channel"]) == channel
           for o in onsets):
        return "long", over
    return ("rejected" if over else "none"), over


def items_with_candidates(tool, directory, options=()):
    """For each item of a family's folder: the item, its clicked file's path,
    every candidate `predictive_features` (given `options`) reports there,
    and its truth."""
    with open(os.path.join(directory, "manifest.json")) as f:
        items = json.load(f)["items"]
    for item in items:
        path = os.path.join(directory, item["name"] + ".clicks.wav")
        out = subprocess.run([tool, *options, path], check=True, stdout=subprocess.PIPE, text=True).stdout
        with open(os.path.join(directory, item["name"] + ".clicks.csv")) as f:
            truth = list(csv.DictReader(f))
        yield item, path, list(csv.DictReader(io.StringIO(out))), truth


def report(tool, directory, names):
    counts = collections.defaultdict(collections.Counter)
    features = collections.defaultdict(list)
    for item, path, candidates, truth in items_with_candidates(tool, directory):
        out = subprocess.run([tool, "--long", path], check=True, stdout=subprocess.PIPE, text=True).stdout
        onsets = list(csv.DictReader(io.StringIO(out)))
        band = "{:g}-{:g} ms".format(*item["band"])
        for row in truth:
            kind, over = outcome(candidates, onsets, int(row["start"]), int(row["end"]), int(row["channel"]),
                                 item["channels"])
            counts[band][kind] += 1
            counts[band + " " + row["shape"]][kind] += 1
            features[kind] += [[float(c[n]) for n in names] for c in over]
    return counts, features


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--role", default="tuning", choices=("tuning", "held-out"))
    parser.add_argument("--corpus", help="folder the family is kept in (built when missing)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "native"))
    arguments = parser.parse_args()
    tool, = families.built(arguments.build, "long_candidates", families.FEATURES)
    header = subprocess.run([tool], stdout=subprocess.PIPE, text=True).stdout.splitlines()[0].split(",")
    names = header[6:]
    with tempfile.TemporaryDirectory() as scratch:
        directory = os.path.join(arguments.corpus or scratch, "long-" + arguments.role)
        if not os.path.exists(os.path.join(directory, "manifest.json")):
            repair_families.build_family(directory, "long", arguments.role)
        counts, features = report(tool, directory, names)
    print(f"{'damage':18s}" + "".join(f"{k:>10s}" for k in OUTCOMES))
    for key in sorted(counts):
        total = sum(counts[key].values())
        print(f"{key:18s}" + "".join(f"{counts[key][k] / total:10.2f}" for k in OUTCOMES) + f"   of {total}")
    print("\nmedian features of the candidates over damage that was")
    shown = ("click", "long", "rejected")
    print(f"{'':12s}" + "".join(f"{k:>10s}" for k in shown))
    for k, name in enumerate(names):
        cells = [np.median([f[k] for f in features[o]]) if features[o] else float("nan") for o in shown]
        print(f"{name:12s}" + "".join(f"{c:10.3f}" for c in cells))


if __name__ == "__main__":
    main()
