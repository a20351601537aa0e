// The multichannel layer of the vector routines: a single-vector routine
// (vector_routines.h) applied to every channel, or a reduction over all
// channels. C is the channel count; every pointer array has C entries, one
// per channel; offsets and counts are in elements. Where the single-vector
// routine forwards to the vector library, so does its multichannel form.
#pragma once

#include <cstdint>

#include "toolbox/vector_routines.h"

namespace varnoskel::toolbox::multichannel {

/// float, double, int16_t (through the library), int32_t (own): copies channel c.
template <class T>
void copy(int32_t C, const T* const* src, T* const* dst, int32_t n);
/// As copy, from src[c] + srcOffset to dst[c] + dstOffset.
template <class T>
void copyWithOffsets(int32_t C, const T* const* src, int32_t srcOffset, T* const* dst, int32_t dstOffset,
                     int32_t n);
/// float, double, int32_t, int16_t: the raw-memory copy of channel c.
template <class T>
void plainCopy(int32_t C, const T* const* src, T* const* dst, int32_t n);
template <class T>
void plainCopyWithOffsets(int32_t C, const T* const* src, int32_t srcOffset, T* const* dst,
                          int32_t dstOffset, int32_t n);
/// float, double (through the library), int32_t, int16_t (own): sets every
/// element of channel c to value, or to 0.
template <class T>
void set(int32_t C, T value, T* const* dst, int32_t n);
template <class T>
void zero(int32_t C, T* const* dst, int32_t n);

// float, double: the single-vector routine of the same name on channel c.
template <class T>
void addValue(int32_t C, T value, const T* const* src, T* const* dst, int32_t n);
template <class T>
void add2(int32_t C, const T* const* src, T* const* dst, int32_t n);
template <class T>
void add3(int32_t C, const T* const* src1, const T* const* src2, T* const* dst, int32_t n);
template <class T>
void sub2(int32_t C, const T* const* src, T* const* dst, int32_t n);
template <class T>
void sub3(int32_t C, const T* const* src1, const T* const* src2, T* const* dst, int32_t n);
template <class T>
void mpy2(int32_t C, const T* const* src, T* const* dst, int32_t n);
template <class T>
void mpy3(int32_t C, const T* const* src1, const T* const* src2, T* const* dst, int32_t n);
template <class T>
void scale(int32_t C, T value, const T* const* src, T* const* dst, int32_t n);
template <class T>
void linearCombination(int32_t C, T a, const T* const* src1, T b, const T* const* src2, T* const* dst,
                       int32_t n);
template <class T>
void linearCombinationInPlace(int32_t C, T a, const T* const* src, T b, T* const* dst, int32_t n);

/// float, double, int32_t: dst[c][dstStart + k] = |src[c][srcStart + k]|.
template <class T>
void absoluteValueWithOffsets(int32_t C, const T* const* src, int32_t srcStart, T* const* dst,
                              int32_t dstStart, int32_t n);

// Reductions, float, double, int32_t. Each channel must hold at least one
// element (n <= 0 takes element 0 of every channel); no channels (C < 1)
// gives 0.

/// The smallest channel minimum.
template <class T>
T minimumOverChannels(int32_t C, const T* const* src, int32_t n);
/// The largest channel maximum.
template <class T>
T maximumOverChannels(int32_t C, const T* const* src, int32_t n);
/// The smallest channel minimum and the largest channel maximum, each
/// written when its output is given.
template <class T>
void minimumAndMaximumOverChannels(int32_t C, const T* const* src, int32_t n, T* minimum, T* maximum);

/// float, double, int32_t, int16_t: the largest of the channels' largest
/// differences (0 without channels), written when `difference` is given;
/// returns 1 when it is 0, else 0.
template <class T>
int32_t largestDifferenceOverChannels(int32_t C, const T* const* src1, const T* const* src2, int32_t n,
                                      T* difference);

}  // namespace varnoskel::toolbox::multichannel
