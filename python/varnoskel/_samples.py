"""Sample arrays to the 32-bit floats the library analyses, scaled as libsndfile
scales integer formats when it reads them as floats (full scale is 1.0)."""

import warnings

import numpy as np


def as_frames(samples, channels=None):
    """A (frames, channels) array of float32 from `samples`, shape (frames,) or
    (frames, channels), of any float or integer dtype:
    signed integers of b bits are divided by 2**(b - 1), unsigned ones are
    first offset by 2**(b - 1) (uint8: (x - 128) / 128), floats are rounded to
    float32. Samples that are not finite numbers become 0.0, as the command
    analyses them, with a warning. Raises ValueError for other shapes or
    dtypes, or when `channels` is given and differs."""
    array = np.asarray(samples)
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

    kind = array.dtype.kind
    if kind == "f":
        converted = array.astype(np.float32)
    elif kind in "iu":
        bits = array.dtype.itemsize * 8
        # Exact in float64 up to 32-bit samples; the one rounding is to float32.
        wide = array.astype(np.float64) if bits <= 32 else array.astype(np.longdouble)
        if kind == "u":
            wide = wide - 2.0 ** (bits - 1)
        converted = (wide * 2.0 ** -(bits - 1)).astype(np.float32)
    else:
        raise ValueError(f"samples must be of a float or integer dtype, not {array.dtype}")

    if kind == "f":
        finite = np.isfinite(converted)
        if not finite.all():
            bad = int(converted.size - np.count_nonzero(finite))
            warnings.warn(f"{bad} samples are not a finite number; analysed as 0.0", RuntimeWarning, stacklevel=3)
            converted = np.where(finite, converted, np.float32(0.0))
    return converted
