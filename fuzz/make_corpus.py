#!/usr/bin/env python3
"""Writes the seed corpora of exports_fuzzer (fuzz/corpus/) and
predictive_fuzzer (fuzz/predictive-corpus/).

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


# predictive_fuzzer: indices into its tables and its kinds of signal.
P_RATES = [44100, 48000, 8000, 4000, 96000, 192000, 768000, 22050, 3999, 1]
P_BLOCKS = [4096, 1, 16384, 0, 512, 1000]
P_LEVELS = [1.0, 0.5, 1e-3, 1e-7, 1e-30, "max", "denormal", -1.0]
P_DEFAULT, P_LOW, P_HIGH, P_BELOW, P_ABOVE = range(5)
P_SILENCE, P_DC, P_SQUARE, P_TONE, P_CLICKS, P_DENORMAL, P_BURSTS, P_RAW = range(8)
P_WHOLE, P_SHORT, P_BEYOND = 1, 2, 3


def predictive_session(rate, channels, block_length, parameters, signals, blocks, start_index=0):
    """signals: (kind, level index, period) per channel; blocks: (how, frames)."""
    s = Seed()
    s.choose(1, 0, 15, 4)  # the plug-in's own method
    s.choose(P_RATES.index(rate), 0, len(P_RATES), 4)
    s.choose(channels, 1, 8, 4)
    s.choose(P_BLOCKS.index(block_length), 0, len(P_BLOCKS), 4)
    s.choose(start_index, 0, 3, 4)
    for p in parameters:
        s.choose(p, 0, 7, 4)
    for k in range(6 - len(parameters)):
        s.choose(0, *U32, 4)  # unused slots
    for kind, level, period in signals:
        s.choose(kind, 0, 7, 4).choose(level, 0, 7, 4).choose(period, 1, 400, 4)
    for how, frames in blocks:
        s.choose(how, 0, 3, 4)
        if how == P_SHORT:
            s.choose(frames, 0, block_length, 4)
        elif how == P_BEYOND:
            s.choose(frames - block_length, 1, 3 * block_length + 20, 4)
        else:
            frames = block_length if how == P_WHOLE else 0
        s.choose(1, 0, 7, 4)  # keep the signals
        for kind, _, _ in signals:
            if kind == P_RAW:
                for k in range(frames):
                    s.raw_float([0.25, -0.5, 1e-42, 0.75, float("inf"), float("nan")][k * 7 % 6])
        s.boolean(False)  # no range asked at random
    return s.data()


DEFAULTS = [P_DEFAULT] * 3
PREDICTIVE_SEEDS = {
    "clicks_44k": predictive_session(44100, 1, 4096, DEFAULTS, [(P_CLICKS, 0, 400)],
                                     [(P_WHOLE, 0)] * 24),
    "square_and_bursts_48k_stereo": predictive_session(
        48000, 2, 1000, [P_HIGH, P_LOW, P_HIGH], [(P_SQUARE, 0, 50), (P_BURSTS, 0, 397)],
        [(P_WHOLE, 0), (P_BEYOND, 2500), (0, 0), (P_SHORT, 333)] * 8),
    "dc_and_denormals_768k": predictive_session(768000, 2, 16384, DEFAULTS,
                                                [(P_DC, 1, 1), (P_DENORMAL, 0, 1)],
                                                [(P_WHOLE, 0)] * 4),
    "bytes_8k": predictive_session(8000, 1, 512, [P_LOW, P_HIGH, P_LOW], [(P_RAW, 0, 1)],
                                   [(P_WHOLE, 0), (P_SHORT, 100)] * 4),
    "one_sample_blocks_4k": predictive_session(4000, 3, 1, [P_HIGH, P_LOW, P_LOW],
                                               [(P_CLICKS, 2, 37), (P_SILENCE, 0, 1), (P_TONE, 4, 9)],
                                               [(P_BEYOND, 24)] * 300, start_index=3),
    "above_range_refused": predictive_session(44100, 1, 4096, [P_ABOVE, P_DEFAULT, P_DEFAULT],
                                              [(P_TONE, 0, 50)], [(P_WHOLE, 0)]),
}


def write(folder, seeds):
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), folder)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def main():
    write("corpus", SEEDS)
    write("predictive-corpus", PREDICTIVE_SEEDS)


if __name__ == "__main__":
    main()
