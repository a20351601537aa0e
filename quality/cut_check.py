#!/usr/bin/env python3
"""Lists the WAV files under a folder whose 0x501 events (spans and scores)
change with the block length the stream is cut into.

    cut_check.py VARNOSKEL FOLDER [--blocks 333,1000,4096,65536] [--jobs 3]

Every file is detected once per block length (`detect -f csv --block N`);
a file is cut-dependent where any two of those event lists differ. Prints
one line per such file and the count.
"""
import argparse
import concurrent.futures
import pathlib
import subprocess
import sys


def events(varnoskel, path, block):
    out = subprocess.run([varnoskel, "detect", str(path), "-f", "csv", "--block", str(block)],
                         capture_output=True, text=True)
    if out.returncode != 0:
        return None
    rows = out.stdout.splitlines()[1:]
    # Drop the file's name: the rest is what detection found.
    return tuple(row.split(",", 1)[1] for row in rows)


def check(varnoskel, path, blocks):
    found = [events(varnoskel, path, block) for block in blocks]
    return path, found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("varnoskel")
    parser.add_argument("folder")
    parser.add_argument("--blocks", default="333,1000,4096,65536")
    parser.add_argument("--jobs", type=int, default=3)
    args = parser.parse_args()
    blocks = [int(b) for b in args.blocks.split(",")]
    files = sorted(pathlib.Path(args.folder).rglob("*.wav"))
    differing = 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for path, found in pool.map(lambda p: check(args.varnoskel, p, blocks), files):
            if any(f is None for f in found):
                print(f"failed: {path}")
                continue
            if len(set(found)) > 1:
                differing += 1
                counts = " ".join(f"{b}:{len(f)}" for b, f in zip(blocks, found))
                print(f"differs: {path} (events per block {counts})")
    print(f"{differing} of {len(files)} files depend on the cut")
    return 0


if __name__ == "__main__":
    sys.exit(main())
