/*
 * Applies a single-vector routine to each channel of a multichannel signal, or folds the
 * per-channel results into one value. The element-wise templates are one loop over c that passes
 * the channel's pointers on, so a channel count of 0 or less leaves the outputs untouched. The two
 * single-sided reductions both run through minimumAndMaximumOverChannels, which merges the
 * channels. The templates are defined here and not in the header, so the explicit instantiations
 * at the end decide which element types other sources can link against.
 */
#include "toolbox/multichannel_routines.h"

namespace varnoskel::toolbox::multichannel {

template <class T>
void copy(int32_t C, const T* const* src, T* const* dst, int32_t n)
{
    // The toolbox:: qualifier is what reaches the single-vector routine. An unqualified copy would
    // find the four-argument template of this namespace and the call would not compile. The same
    // holds for the other routines that share a name with their single-vector form.
    for (int32_t c = 0; c < C; ++c) toolbox::copy(src[c], dst[c], n);
}

template <class T>
void copyWithOffsets(int32_t C, const T* const* src, int32_t srcOffset, T* const* dst, int32_t dstOffset,
                     int32_t n)
{
    // One pair of offsets serves every channel. They are added to typed pointers, so srcOffset 4
    // skips 8 bytes of int16_t data and 32 bytes of double data.
    for (int32_t c = 0; c < C; ++c) toolbox::copy(src[c] + srcOffset, dst[c] + dstOffset, n);
}

template <class T>
void plainCopy(int32_t C, const T* const* src, T* const* dst, int32_t n)
{
    for (int32_t c = 0; c < C; ++c) toolbox::plainCopy(src[c], dst[c], n);
}

template <class T>
void plainCopyWithOffsets(int32_t C, const T* const* src, int32_t srcOffset, T* const* dst,
                          int32_t dstOffset, int32_t n)
{
    for (int32_t c = 0; c < C; ++c) toolbox::plainCopy(src[c] + srcOffset, dst[c] + dstOffset, n);
}

template <class T>
void set(int32_t C, T value, T* const* dst, int32_t n)
{
    for (int32_t c = 0; c < C; ++c) toolbox::set(value, dst[c], n);
}

template <class T>
void zero(int32_t C, T* const* dst, int32_t n)
{
    for (int32_t c = 0; c < C; ++c) toolbox::zero(dst[c], n);
}

template <class T>
void addValue(int32_t C, T value, const T* const* src, T* const* dst, int32_t n)
{
    for (int32_t c = 0; c < C; ++c) toolbox::addValue(value, src[c], dst[c], n);
}

template <class T>
void add2(int32_t C, const T* const* src, T* const* dst, int32_t n)
{
    for (int32_t c = 0; c < C; ++c) toolbox::add2(src[c], dst[c], n);
}

template <class T>
void add3(int32_t C, const T* const* src1, const T* const* src2, T* const* dst, int32_t n)
{
    for (int32_t c = 0; c < C; ++c) toolbox::add3(src1[c], src2[c], dst[c], n);
}

template <class T>
void sub2(int32_t C, const T* const* src, T* const* dst, int32_t n)
{
    for (int32_t c = 0; c < C; ++c) toolbox::sub2(src[c], dst[c], n);
}

template <class T>
void sub3(int32_t C, const T* const* src1, const T* const* src2, T* const* dst, int32_t n)
{
    for (int32_t c = 0; c < C; ++c) toolbox::sub3(src1[c], src2[c], dst[c], n);
}

template <class T>
void mpy2(int32_t C, const T* const* src, T* const* dst, int32_t n)
{
    for (int32_t c = 0; c < C; ++c) toolbox::mpy2(src[c], dst[c], n);
}

template <class T>
void mpy3(int32_t C, const T* const* src1, const T* const* src2, T* const* dst, int32_t n)
{
    for (int32_t c = 0; c < C; ++c) toolbox::mpy3(src1[c], src2[c], dst[c], n);
}

template <class T>
void scale(int32_t C, T value, const T* const* src, T* const* dst, int32_t n)
{
    for (int32_t c = 0; c < C; ++c) toolbox::scale(value, src[c], dst[c], n);
}

template <class T>
void linearCombination(int32_t C, T a, const T* const* src1, T b, const T* const* src2, T* const* dst,
                       int32_t n)
{
    // Both factors have type T, so exchanging a and b would still compile. Each is passed directly
    // before the source array it goes with.
    for (int32_t c = 0; c < C; ++c) toolbox::linearCombination(a, src1[c], b, src2[c], dst[c], n);
}

template <class T>
void linearCombinationInPlace(int32_t C, T a, const T* const* src, T b, T* const* dst, int32_t n)
{
    for (int32_t c = 0; c < C; ++c) toolbox::linearCombinationInPlace(a, src[c], b, dst[c], n);
}

template <class T>
void absoluteValueWithOffsets(int32_t C, const T* const* src, int32_t srcStart, T* const* dst,
                              int32_t dstStart, int32_t n)
{
    // The single-vector routine is given no offsets, so they are applied to the pointers first.
    // With srcStart 2 and n 3, elements 2 to 4 of each source channel are read.
    for (int32_t c = 0; c < C; ++c) toolbox::absoluteValue(src[c] + srcStart, dst[c] + dstStart, n);
}

template <class T>
T minimumOverChannels(int32_t C, const T* const* src, int32_t n)
{
    // Needs no initial value: the call below writes it whenever its address is given, and writes 0
    // when there are no channels.
    T smallest;
    // The null pointer is cast because T is also deduced from this argument, and a bare nullptr
    // would make the deduction fail.
    minimumAndMaximumOverChannels(C, src, n, &smallest, static_cast<T*>(nullptr));
    return smallest;
}

template <class T>
T maximumOverChannels(int32_t C, const T* const* src, int32_t n)
{
    T largest;
    minimumAndMaximumOverChannels(C, src, n, static_cast<T*>(nullptr), &largest);
    return largest;
}

// Each channel's extremes come from one minimum-and-maximum pass; they equal
// the separate minimum and maximum, since an element above the running
// maximum cannot be below the running minimum.
template <class T>
void minimumAndMaximumOverChannels(int32_t C, const T* const* src, int32_t n, T* minimum, T* maximum)
{
    // These zeros are the result only when the loop never runs; otherwise channel 0 replaces both.
    T smallest = T(0);
    T largest = T(0);
    for (int32_t c = 0; c < C; ++c) {
        T channelMinimum;
        T channelMaximum;
        toolbox::minimumAndMaximum(src[c], n, &channelMinimum, &channelMaximum);
        // Channel 0 is taken unconditionally so that the initial 0 does not compete with the data.
        // Channel minima of 3 and 5 give 3, where comparing against the starting 0 would give 0.
        // In the same way channel maxima of -4 and -2 give -2.
        if (c == 0 || channelMinimum < smallest) smallest = channelMinimum;
        if (c == 0 || channelMaximum > largest) largest = channelMaximum;
    }
    // The null checks let minimumOverChannels and maximumOverChannels each ask for only their own
    // half.
    if (minimum != nullptr) *minimum = smallest;
    if (maximum != nullptr) *maximum = largest;
}

template <class T>
int32_t largestDifferenceOverChannels(int32_t C, const T* const* src1, const T* const* src2, int32_t n,
                                      T* difference)
{
    // Here 0 does take part in the comparison, so the result is never negative and channel 0 needs
    // no special case. Channel differences of 0, 3 and 2 give 3.
    T largest = T(0);
    for (int32_t c = 0; c < C; ++c) {
        T channelDifference;
        toolbox::largestDifference(src1[c], src2[c], n, &channelDifference);
        if (channelDifference > largest) largest = channelDifference;
    }
    if (difference != nullptr) *difference = largest;
    // The comparison is exact, with no tolerance: a difference of 1e-9 in double data already
    // returns 0. Without channels the result is 1.
    return largest == T(0) ? 1 : 0;
}

// The element types of each routine.
#define VARNOSKEL_EVERY_TYPE(T)                                                                     \
    template void copy<T>(int32_t, const T* const*, T* const*, int32_t);                            \
    template void copyWithOffsets<T>(int32_t, const T* const*, int32_t, T* const*, int32_t, int32_t); \
    template void plainCopy<T>(int32_t, const T* const*, T* const*, int32_t);                       \
    template void plainCopyWithOffsets<T>(int32_t, const T* const*, int32_t, T* const*, int32_t,    \
                                          int32_t);                                                 \
    template void set<T>(int32_t, T, T* const*, int32_t);                                           \
    template void zero<T>(int32_t, T* const*, int32_t);                                             \
    template int32_t largestDifferenceOverChannels<T>(int32_t, const T* const*, const T* const*,    \
                                                      int32_t, T*);
#define VARNOSKEL_FLOATING(T)                                                                       \
    template void addValue<T>(int32_t, T, const T* const*, T* const*, int32_t);                     \
    template void add2<T>(int32_t, const T* const*, T* const*, int32_t);                            \
    template void add3<T>(int32_t, const T* const*, const T* const*, T* const*, int32_t);           \
    template void sub2<T>(int32_t, const T* const*, T* const*, int32_t);                            \
    template void sub3<T>(int32_t, const T* const*, const T* const*, T* const*, int32_t);           \
    template void mpy2<T>(int32_t, const T* const*, T* const*, int32_t);                            \
    template void mpy3<T>(int32_t, const T* const*, const T* const*, T* const*, int32_t);           \
    template void scale<T>(int32_t, T, const T* const*, T* const*, int32_t);                        \
    template void linearCombination<T>(int32_t, T, const T* const*, T, const T* const*, T* const*,  \
                                       int32_t);                                                    \
    template void linearCombinationInPlace<T>(int32_t, T, const T* const*, T, T* const*, int32_t);
// Kept apart from the floating-point group because int32_t is instantiated for these routines too,
// while int16_t is not.
#define VARNOSKEL_ORDERED(T)                                                                        \
    template void absoluteValueWithOffsets<T>(int32_t, const T* const*, int32_t, T* const*, int32_t, \
                                              int32_t);                                             \
    template T minimumOverChannels<T>(int32_t, const T* const*, int32_t);                           \
    template T maximumOverChannels<T>(int32_t, const T* const*, int32_t);                           \
    template void minimumAndMaximumOverChannels<T>(int32_t, const T* const*, int32_t, T*, T*);

// Instantiation has to follow the definitions above. A call with a type that is not listed
// compiles against the header's declaration but finds no definition at link time, so a new element
// type needs its line here.
VARNOSKEL_EVERY_TYPE(float)
VARNOSKEL_EVERY_TYPE(double)
VARNOSKEL_EVERY_TYPE(int32_t)
VARNOSKEL_EVERY_TYPE(int16_t)
VARNOSKEL_FLOATING(float)
VARNOSKEL_FLOATING(double)
VARNOSKEL_ORDERED(float)
VARNOSKEL_ORDERED(double)
VARNOSKEL_ORDERED(int32_t)
#undef VARNOSKEL_EVERY_TYPE
#undef VARNOSKEL_FLOATING
#undef VARNOSKEL_ORDERED

}  // namespace varnoskel::toolbox::multichannel
