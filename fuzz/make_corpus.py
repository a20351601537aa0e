#!/usr/bin/env python3
"""Writes the seed corpus of exports_fuzzer into fuzz/corpus/.

Each seed is a stream the harness decodes with FuzzedDataProvider: the
harness takes every choice from the end of the input backwards, a choice in
[lo, hi] as the fewest bytes that cover hi - lo, most significant byte
first. This script writes the choices of a few host sessions in that
encoding, so that fuzzing starts from streams that reach each method, long
and empty blocks and the special values. Run it again after changing the
order in which the harness consumes its choices.
"""
import os
import struct

INT = (-(2**31), 2**31 - 1)
INT64 = (-(2**63), 2**63 - 1)
U32 = (0, 2**32 - 1)


class Seed:
    def __init__(self):
        self.tail = []  # bytes in the order the harness consumes them

    def choose(self, value, lo, hi, width):
        """A choice of `value` in [lo, hi] for an integer of `width` bytes."""
        span, offset = hi - lo, value - lo
        assert 0 <= offset <= span
        count = 0
        while count < width and (span >> (8 * count)) > 0:
            count += 1
        for k in reversed(range(count)):
            self.tail.append((offset >> (8 * k)) & 0xFF)
        return self

    def boolean(self, value):
        return self.choose(1 if value else 0, 0, 255, 1)

    def pick(self, index, size):
        return self.choose(index, 0, size - 1, 8)

    def raw_float(self, value):
        return self.choose(struct.unpack("<I", struct.pack("<f", value))[0], *U32, 4)

    def value(self, special=None, raw=None):
        """A parameter or level: an entry of the special table, or raw bits."""
        if special is not None:
            return self.boolean(True).pick(special, SPECIAL_COUNT)
        return self.boolean(False).raw_float(raw)

    def data(self):
        return bytes(reversed(self.tail))


# Indices into the harness's table of special values.
SPECIAL_COUNT = 28
ZERO, POINT_TWO, HALF, ONE, MINUS_ONE = 0, 2, 3, 4, 5
FLT_MAX, DENORMAL, INFINITY, NAN = 15, 18, 21, 23
RATES = [44100, 48000, 96000, 192000, 32000, 22050, 16000, 8000, 1, 0, -44100, 2147483647]
POSITIONS = [0, 1, -1, 1000, 2**32, 2**32 + 0x80000001, 2**40, -(2**40)]
SILENCE, CONSTANT, SQUARE, TONE, NOISE, DROPPED, RAW = range(7)


def session(method, block_length, channels, rate, position, values, signals, blocks,
            listing_index=0):
    s = Seed()
    s.choose(listing_index, *INT, 4)
    if method in (0x101, 0x102, 0x103):
        s.choose(method - 0x101, 0, 4, 4)
    else:
        s.choose(4, 0, 4, 4).choose(method, *INT, 4)
    s.choose(block_length, 0, 16384, 4)
    s.choose(channels, 1, 40, 4)
    s.boolean(True).pick(RATES.index(rate), len(RATES))
    s.boolean(True).pick(POSITIONS.index(position), len(POSITIONS))
    for v in values:
        s.value(special=v)
    for c in range(channels):
        kind, level, period = signals[c % len(signals)]
        s.choose(kind, 0, 6, 4)
        s.boolean(level is None)
        if level is not None:
            s.value(special=level)
        s.choose(period, 1, 400, 4)
        s.choose(12345 + c, *U32, 4)
    for frames in blocks:
        if frames == 0:
            s.choose(0, 0, 7, 4)
        elif frames == block_length:
            s.choose(2, 0, 7, 4)
        elif frames > block_length:
            s.choose(4, 0, 7, 4).choose(frames - block_length, 1, 3 * block_length + 20, 4)
        else:
            s.choose(5, 0, 7, 4).choose(frames, 0, block_length, 4)
        s.choose(1, 0, 15, 4)  # keep the signals
        for c in range(channels):
            kind = signals[c % len(signals)][0]
            if kind == RAW:
                for k in range(frames):
                    s.raw_float([0.5, -1.0, 1e-42, float("inf")][k % 4])
            s.choose(1 if frames else 0, 0, 3, 4)
            if frames:
                s.choose(frames // 2, 0, frames - 1, 4).pick(NAN, SPECIAL_COUNT)
    return s.data()


SEEDS = {
    "digital_clicks": session(0x103, 256, 1, 44100, 1000, [POINT_TWO] * 6,
                              [(TONE, HALF, 40)], [256, 256, 0, 600, 100, 256]),
    "click1_stereo_beyond_32_bits": session(0x101, 4096, 2, 44100, 2**32 + 0x80000001,
                                            [POINT_TWO, HALF, HALF, ZERO, ZERO, ZERO],
                                            [(TONE, ONE, 100), (NOISE, None, 3)],
                                            [4096, 4096, 4096, 1000, 4096]),
    "click2_square_waves": session(0x102, 3000, 3, 48000, 2**40,
                                   [POINT_TWO, HALF, HALF, ZERO, ZERO, ZERO],
                                   [(SQUARE, None, 7), (SQUARE, ONE, 64), (DROPPED, DENORMAL, 9)],
                                   [3000, 9000, 0, 3000, 1000]),
    "click2_not_a_number": session(0x102, 512, 2, 44100, 0,
                                   [NAN, INFINITY, HALF, ZERO, ZERO, ZERO],
                                   [(TONE, HALF, 20)], [512]),
    "unknown_method": session(0x104, 512, 1, 44100, 0, [POINT_TWO] * 6, [(SILENCE, None, 1)],
                              [512], listing_index=3),
    "digital_many_channels_no_block_length": session(
        0x103, 0, 40, 8000, -(2**40), [MINUS_ONE] * 6, [(RAW, None, 1), (CONSTANT, FLT_MAX, 1)],
        [0, 16, 3]),
    "click1_low_rate": session(0x101, 2048, 1, 8000, 0, [MINUS_ONE, ONE, ZERO, ZERO, ZERO, ZERO],
                               [(TONE, FLT_MAX, 13)], [2048, 2048, 2048, 2048, 5000]),
}


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
