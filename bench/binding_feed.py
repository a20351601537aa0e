#!/usr/bin/env python3
"""Cost of one Detector.feed() call of the Python binding, for feeds of a few
frames (one, by default), stereo 44.1 kHz music from tests/data.

    PYTHONPATH=python VARNOSKEL_LIBRARY=build/native/src/libvarnoskel.so \\
        /usr/bin/python3 bench/binding_feed.py [--frames 1] [--feeds 88200] [--method 0x103] [--runs 3]

Prints the fastest run's microseconds per feed, with and without the time of
close() (which analyses the blocks still queued and the mirrored end).
"""

import argparse
import time
from pathlib import Path

import numpy as np

import varnoskel

EXCERPT = Path(__file__).resolve().parents[1] / "tests" / "data" / "demo_excerpt.s16"


def run(samples, frames, method):
    pieces = [samples[first:first + frames] for first in range(0, samples.shape[0], frames)]
    detector = varnoskel.Detector(44100, samples.shape[1], method=method)
    began = time.perf_counter()
    for piece in pieces:
        detector.feed(piece)
    fed = time.perf_counter()
    detector.close()
    closed = time.perf_counter()
    return (fed - began) / len(pieces), (closed - began) / len(pieces)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=1, help="frames per feed")
    parser.add_argument("--feeds", type=int, default=88200, help="feeds per run")
    parser.add_argument("--method", type=lambda text: int(text, 0), default=0x103)
    parser.add_argument("--runs", type=int, default=3)
    arguments = parser.parse_args()
    excerpt = np.fromfile(EXCERPT, dtype="<i2").reshape(-1, 2)
    repeats = -(-arguments.feeds * arguments.frames // excerpt.shape[0])
    samples = np.tile(excerpt, (repeats, 1))[:arguments.feeds * arguments.frames]
    best = min(run(samples, arguments.frames, arguments.method) for _ in range(arguments.runs))
    print(f"{arguments.feeds} feeds of {arguments.frames} frame(s), method 0x{arguments.method:X}: "
          f"{best[0] * 1e6:.2f} us per feed, {best[1] * 1e6:.2f} us with close()")


if __name__ == "__main__":
    main()
