#!/usr/bin/python3
"""Where the repair's error near the damage comes from.

For the isolated-click and crackle families (quality/repair.py's corpora and
measure), each labelled click's neighbourhood (the click +-2 ms, on its
channel) is put in one of three classes by our repair's report:

  missed     no detected run overlaps the click on its channel
  left       a run overlaps it, but the decision left every such run alone
  repaired   a run over it was replaced: what error remains

and the squared error against the reference within those neighbourhoods is
summed by class, as a share of the family's near error. A neighbourhood
shared by two clicks counts once, under the first click's class in the order
repaired, left, missed: error near a repaired click is the repair's.

    python3 quality/near_error.py [--role tuning|held-out] [--families isolated,crackle]
                                  [--build build/native] [--strength S]
"""

import argparse
import csv
import os
import shutil
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import repair  # noqa: E402
import repair_families  # noqa: E402

CLASSES = ("missed", "left", "repaired")


def classify(row, decided):
    start, end, channel = int(row["start"]), int(row["end"]), int(row["channel"])
    over = [r for r in decided
            if repair.channel_of(r) == channel and int(r["start"]) < end and int(r["end"]) > start]
    if not over:
        return "missed"
    return "repaired" if any(r["repaired"] == "yes" for r in over) else "left"


def attribute(directory, manifest, family, varnoskel, strength, work):
    shares = dict.fromkeys(CLASSES, 0.0)
    counts = dict.fromkeys(CLASSES, 0)
    ours = dict(((name, process) for name, _, process in repair.conditions(varnoskel, strength)))["ours"]
    for item in manifest["items"]:
        base = os.path.join(directory, item["name"])
        clean = repair.read(base + ".clean.wav")
        target = os.path.join(work, item["name"] + ".ours.wav")
        ours(base + ".clicks.wav", target, base + ".clicks.csv")
        out = repair.read(target)[:clean.shape[0]]
        with open(target + ".csv") as f:
            decided = list(csv.DictReader(f))
        error = repair_families.faint_error(directory, item, out, clean)
        rows = repair.near_rows(family, repair_families.read_rows(directory, item))
        taken = np.zeros(clean.shape, dtype=bool)
        classified = [(classify(r, decided), r) for r in rows]
        for kind in reversed(CLASSES):
            for k, r in classified:
                if k != kind:
                    continue
                mask = repair.near_mask(clean.shape, [r], item["sample_rate"]) & ~taken
                shares[kind] += float(np.sum(error[mask]))
                counts[kind] += 1
                taken |= mask
    return shares, counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--role", default="held-out", choices=("held-out", "tuning"))
    parser.add_argument("--families", default="isolated,crackle")
    parser.add_argument("--strength", help="our repair's --strength (default: the command's)")
    parser.add_argument("--build", default=os.path.join(repair.ROOT, "build", "native"))
    arguments = parser.parse_args()
    varnoskel = os.path.join(arguments.build, "tools", "varnoskel", "varnoskel")
    if not os.access(varnoskel, os.X_OK):
        sys.exit(f"near error: {varnoskel} not found; build the native tree first")
    work = tempfile.mkdtemp(prefix="varnoskel-near-error-")
    try:
        print("| family | " + " | ".join(CLASSES) + " |")
        print("|---|" + "---|" * len(CLASSES))
        for family in arguments.families.split(","):
            directory = os.path.join(work, family)
            manifest = repair.build(directory, family, arguments.role, False)
            shares, counts = attribute(directory, manifest, family, varnoskel, arguments.strength, work)
            total = sum(shares.values()) or 1.0
            cells = [f"{100 * shares[k] / total:.0f}% ({counts[k]} clicks)" for k in CLASSES]
            print(f"| {family}, {arguments.role} | " + " | ".join(cells) + " |")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
