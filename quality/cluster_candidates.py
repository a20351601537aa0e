#!/usr/bin/python3
"""What the predictive method makes of clicks in clusters and of real crackle, click by click.

Every true click of the dense family (quality/families.py) is

  found     an event of `varnoskel detect` on its channel overlaps it within
            2 ms (as quality/detection.py scores it)
  dropped   a candidate over it was decided a click, yet no event is there
            (a quarter-view click where the full view had one, or a stereo
            pair's difference's click given to the other channel)
  rejected  candidates formed over it, none decided a click
  none      no candidate formed over it (the statistic stayed under the
            candidate level, or its run was longer than the method looks at)

by its place in its cluster (the first, under 10 ms after another, 10-40 ms
after another). The same clicks are then laid out alone: the k-th click of
every cluster goes into a k-th copy of the music, so that each stands where
it stood with no neighbour within a quarter of a second, and is scored the
same way. What a click alone and in its cluster come to, side by side, says
what the cluster costs; the share found alone and in the clusters by the
click's shape, level and piece of music says where the clicks lost alone
lie; the median features of the candidates over the
clicks found alone and lost in their clusters say what the neighbours move.
For the crackle family (real vinyl crackle over music) the outcomes are
given by level (+10 dB and more, 0..10 dB).

    python3 quality/cluster_candidates.py [--split tuning|held-out] [--corpus DIR] [--build build/native]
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
import detection  # noqa: E402
import families  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTCOMES = ("found", "dropped", "rejected", "none")
PLACES = ("first", "under 10 ms after", "10-40 ms after", "+10 dB and more", "0..10 dB")


def feature_names(tool):
    """The feature tool's feature columns, in order (after log_odds)."""
    return subprocess.run([tool], stdout=subprocess.PIPE, text=True).stdout.splitlines()[0].split(",")[5:]


def place(row):
    if "order" not in row:
        return "+10 dB and more" if float(row["level_db"]) >= 10.0 else "0..10 dB"
    if int(row["order"]) == 0:
        return "first"
    return "under 10 ms after" if float(row["gap_ms"]) < 10.0 else "10-40 ms after"


def outcomes(tool, command, directory, items):
    """{(item, start, channel): (place, outcome, features of the candidates over it, the truth's row)}."""
    paths = [os.path.join(directory, i["name"] + ".clicks.wav") for i in items]
    events = detection.command_events(command, ["-m", detection.PREDICTIVE], paths)
    out = {}
    for item, path in zip(items, paths):
        tolerance = int(round(0.002 * item["sample_rate"]))
        text = subprocess.run([tool, path], check=True, stdout=subprocess.PIPE, text=True).stdout
        candidates = list(csv.DictReader(io.StringIO(text)))
        for row in detection.read_clicks(directory, item["name"]):
            if "order" not in row and float(row["level_db"]) < 0.0:
                continue
            start, end, channel = int(row["start"]), int(row["end"]), int(row["channel"])
            over = [c for c in candidates
                    if int(c["start"]) < end + tolerance and int(c["end"]) > start - tolerance
                    and (int(c["channel"]) == channel or int(c["channel"]) > item["channels"])]
            if detection.hit(events[path], start, end, channel, tolerance):
                kind = "found"
            elif any(c["click"] == "1" for c in over):
                kind = "dropped"
            else:
                kind = "rejected" if over else "none"
            key = (item.get("cluster_of", item["name"]), start, channel)
            out[key] = (place(row), kind, over, row)
    return out


def spread(directory, into, items):
    """The dense family's clicks laid out alone (module docstring); its items."""
    import soundfile
    spread_items = []
    for item in items:
        clean, rate = soundfile.read(os.path.join(directory, item["name"] + ".clean.wav"),
                                     dtype="float32", always_2d=True)
        dirty, _ = soundfile.read(os.path.join(directory, item["name"] + ".clicks.wav"),
                                  dtype="float32", always_2d=True)
        with open(os.path.join(directory, item["name"] + ".clicks.csv")) as f:
            rows = list(csv.DictReader(f))
        for k in sorted({int(r["order"]) for r in rows}):
            chosen = [r for r in rows if int(r["order"]) == k]
            alone = clean.copy()
            for r in chosen:
                s, e, c = int(r["start"]), int(r["end"]), int(r["channel"]) - 1
                alone[s:e, c] = dirty[s:e, c]
            name = f"{item['name']}-{k}"
            soundfile.write(os.path.join(into, name + ".clicks.wav"), alone, rate, subtype="FLOAT")
            with open(os.path.join(into, name + ".clicks.csv"), "w", newline="") as f:
                writer = csv.DictWriter(f, fieldnames=list(rows[0].keys()))
                writer.writeheader()
                writer.writerows(chosen)
            spread_items.append(dict(item, name=name, cluster_of=item["name"]))
    return spread_items


def table(title, results):
    counts = collections.defaultdict(collections.Counter)
    for where, kind, _, _ in results.values():
        counts[where][kind] += 1
    print(title)
    print(f"{'':20s}" + "".join(f"{k:>10s}" for k in OUTCOMES))
    for where in (p for p in PLACES if p in counts):
        counter = counts[where]
        total = sum(counter.values())
        print(f"{where:20s}" + "".join(f"{counter[k] / total:10.3f}" for k in OUTCOMES) + f"   of {total}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--split", default="tuning", choices=families.SPLITS)
    parser.add_argument("--corpus", help="folder the families are kept in (built when missing)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "native"))
    arguments = parser.parse_args()
    tool, command = families.built(arguments.build, "cluster_candidates", families.FEATURES, families.COMMAND)
    names = feature_names(tool)
    with tempfile.TemporaryDirectory() as scratch:
        root = arguments.corpus or scratch
        for family in ("dense", "crackle"):
            directory = families.ensure_family(root, family, arguments.split, False)
            with open(os.path.join(directory, "manifest.json")) as f:
                items = json.load(f)["items"]
            together = outcomes(tool, command, directory, items)
            table(f"{family}, {arguments.split} seed", together)
            if family != "dense":
                continue
            alone_directory = os.path.join(scratch, "alone")
            os.makedirs(alone_directory, exist_ok=True)
            alone = outcomes(tool, command, alone_directory, spread(directory, alone_directory, items))
            table("\nthe same clicks, each alone", alone)
            moves = collections.Counter((together[k][0], alone[k][1], together[k][1]) for k in together)
            print("\nalone -> in the cluster, clicks that changed")
            for (where, before, after), n in sorted(moves.items(), key=lambda m: (PLACES.index(m[0][0]), m[0][1:])):
                if before != after:
                    print(f"  {where:20s} {before:>9s} -> {after:9s} {n}")
            print("\nfound alone / in the cluster")
            # Each grouping: its title, and a click's group (sorted as given)
            # from its key and its row of the truth.
            groupings = (("shape", lambda key, row: row["shape"]),
                         ("level, dB from", lambda key, row: 2 * int(float(row["level_db"]) // 2)),
                         ("piece", lambda key, row: key[0]))
            for title, group_of in groupings:
                print(f"  by {title}")
                groups = collections.defaultdict(list)
                for k in together:
                    groups[group_of(k, together[k][3])].append(k)
                for group in sorted(groups):
                    keys = groups[group]
                    share = [sum(r[k][1] == "found" for k in keys) / len(keys) for r in (alone, together)]
                    print(f"    {str(group):14s}{share[0]:8.3f}{share[1]:8.3f}   of {len(keys)}")
            lost = [k for k in together if alone[k][1] == "found" and together[k][1] != "found"]
            print("\nmedian features of the candidates over clicks found alone and lost in their clusters")
            print(f"{'':12s}{'alone':>10s}{'cluster':>10s}")
            for n, name in enumerate(names):
                cells = []
                for results in (alone, together):
                    values = [float(c[name]) for k in lost for c in results[k][2]]
                    cells.append(np.median(values) if values else float("nan"))
                print(f"{name:12s}" + "".join(f"{c:10.3f}" for c in cells))
            print()


if __name__ == "__main__":
    main()
