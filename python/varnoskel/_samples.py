"""Sample arrays to the 32-bit floats the library analyses, scaled as libsndfile
scales integer formats when it reads them as floats (full scale is 1.0)."""

import warnings

import numpy as np

# Integer samples are read by the range of their dtype; 64-bit integers have
# no audio format behind them (numpy makes them of every list of Python
# ints), and read by their range any recording is silence.
_WIDEST_INTEGER_BYTES = 4


def check_dtype(array, given=None):
    """Raises TypeError unless `array` (np.asarray of `given`, the caller's
    object) has a float dtype or an integer one of 8 to 32 bits."""
    kind = array.dtype.kind
    if kind == "f" or (kind in "iu" and array.dtype.itemsize <= _WIDEST_INTEGER_BYTES):
        return
    if kind in "iu":
        where = ("a list of Python ints becomes int64, numpy's default integer" if isinstance(given, (list, tuple))
                 else f"{array.dtype} is wider than any audio sample format")
        raise TypeError(
            f"samples of dtype {array.dtype} have no full scale to read them by ({where}); give them as "
            f"np.int16 or np.int32 samples (np.asarray(x, dtype=np.int16)) or as floats with full scale 1.0")
    raise TypeError(f"samples must be of a float or integer dtype of at most 32 bits, not {array.dtype}")


def as_frames(samples, channels=None):
    """A (frames, channels) array of float32 from `samples`, shape (frames,) or
    (frames, channels), of a float dtype or an integer one of 8 to 32 bits:
    signed integers of b bits are divided by 2**(b - 1), unsigned ones are
    first offset by 2**(b - 1) (uint8: (x - 128) / 128), floats are rounded to
    float32. Samples that are not finite numbers become 0.0, as the command
    analyses them, with a warning. Raises TypeError for any other dtype
    (64-bit integers among them, what a list of Python ints becomes),
    ValueError for other shapes, or when `channels` is given and differs."""
    array = np.asarray(samples)
    check_dtype(array, samples)
    kind = array.dtype.kind
    if array.ndim == 1:
        array = array.reshape(-1, 1)
    if array.ndim != 2:
        raise ValueError(
            f"samples must have shape (frames,) or (frames, channels), not {np.shape(samples)}"
        )
    if array.shape[1] < 1:
        raise ValueError(f"samples have no channel (shape {array.shape})")
    if channels is not None and array.shape[1] != channels:
        raise ValueError(f"samples have {array.shape[1]} channels; the detector has {channels}")

    if kind == "f":
        converted = array.astype(np.float32)
    else:
        bits = array.dtype.itemsize * 8
        # Exact in float64 for samples of up to 32 bits; the one rounding is to float32.
        wide = array.astype(np.float64)
        if kind == "u":
            wide = wide - 2.0 ** (bits - 1)
        converted = (wide * 2.0 ** -(bits - 1)).astype(np.float32)

    if kind == "f":
        finite = np.isfinite(converted)
        if not finite.all():
            bad = int(converted.size - np.count_nonzero(finite))
            warnings.warn(f"{bad} samples are not a finite number; analysed as 0.0", RuntimeWarning, stacklevel=3)
            converted = np.where(finite, converted, np.float32(0.0))
    return converted
