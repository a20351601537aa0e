// The toolbox's single-vector routines over one array of n elements.
// Forwarding routines take the arguments of the vector library function
// they call (see vector_library.h for its semantics) and pass them on
// unchanged through activeVectorLibrary(); the guarded ones do nothing when
// n is 0. The toolbox's own routines are templates instantiated for the
// element types listed with each. None allocates or keeps state.
#pragma once

#include <cstdint>

#include "toolbox/vector_library.h"

namespace varnoskel::toolbox {

using std::int16_t;
using std::int32_t;

// ---- Forwarding, guarded (nothing when n == 0) ----

void copy(const float* src, float* dst, int32_t n);                  ///< nspsbCopy
void copy(const double* src, double* dst, int32_t n);                ///< nspdbCopy
void copy(const int16_t* src, int16_t* dst, int32_t n);              ///< nspwbCopy
void copy(const ComplexFloat* src, ComplexFloat* dst, int32_t n);    ///< nspcbCopy
void copy(const ComplexDouble* src, ComplexDouble* dst, int32_t n);  ///< nspzbCopy
void set(float value, float* dst, int32_t n);                        ///< nspsbSet
void set(double value, double* dst, int32_t n);                      ///< nspdbSet
void zero(float* dst, int32_t n);                                    ///< nspsbZero
void zero(double* dst, int32_t n);                                   ///< nspdbZero
void add2(const float* src, float* dst, int32_t n);                  ///< nspsbAdd2
void add2(const double* src, double* dst, int32_t n);                ///< nspdbAdd2
void add3(const float* src1, const float* src2, float* dst, int32_t n);     ///< nspsbAdd3
void add3(const double* src1, const double* src2, double* dst, int32_t n);  ///< nspdbAdd3
void sub2(const float* src, float* dst, int32_t n);                         ///< nspsbSub2
void sub2(const double* src, double* dst, int32_t n);                       ///< nspdbSub2
void sub3(const float* src1, const float* src2, float* dst, int32_t n);     ///< nspsbSub3
void sub3(const double* src1, const double* src2, double* dst, int32_t n);  ///< nspdbSub3
void mpy2(const float* src, float* dst, int32_t n);                         ///< nspsbMpy2
void mpy2(const double* src, double* dst, int32_t n);                       ///< nspdbMpy2
void mpy3(const float* src1, const float* src2, float* dst, int32_t n);     ///< nspsbMpy3
void mpy3(const double* src1, const double* src2, double* dst, int32_t n);  ///< nspdbMpy3
void real(const ComplexFloat* src, float* dst, int32_t n);                  ///< nspcbReal
void real(const ComplexDouble* src, double* dst, int32_t n);                ///< nspzbReal
void imag(const ComplexFloat* src, float* dst, int32_t n);                  ///< nspcbImag
void imag(const ComplexDouble* src, double* dst, int32_t n);                ///< nspzbImag
void complexToTwoReal(const ComplexFloat* src, float* re, float* im, int32_t n);     ///< nspcbCplxTo2Real
void complexToTwoReal(const ComplexDouble* src, double* re, double* im, int32_t n);  ///< nspzbCplxTo2Real
void twoRealToComplex(const float* re, const float* im, ComplexFloat* dst, int32_t n);     ///< nspcb2RealToCplx
void twoRealToComplex(const double* re, const double* im, ComplexDouble* dst, int32_t n);  ///< nspzb2RealToCplx

// ---- Forwarding, always calling (also with n == 0) ----

void add1(ComplexFloat value, ComplexFloat* dst, int32_t n);                   ///< nspcbAdd1
void add1(ComplexDouble value, ComplexDouble* dst, int32_t n);                 ///< nspzbAdd1
void add2(const ComplexFloat* src, ComplexFloat* dst, int32_t n);              ///< nspcbAdd2
void add2(const ComplexDouble* src, ComplexDouble* dst, int32_t n);            ///< nspzbAdd2
void add3(const ComplexFloat* src1, const ComplexFloat* src2, ComplexFloat* dst, int32_t n);      ///< nspcbAdd3
void add3(const ComplexDouble* src1, const ComplexDouble* src2, ComplexDouble* dst, int32_t n);   ///< nspzbAdd3
void mpy1(ComplexFloat value, ComplexFloat* dst, int32_t n);                   ///< nspcbMpy1
void mpy1(ComplexDouble value, ComplexDouble* dst, int32_t n);                 ///< nspzbMpy1
void mpy2(const ComplexFloat* src, ComplexFloat* dst, int32_t n);              ///< nspcbMpy2
void mpy2(const ComplexDouble* src, ComplexDouble* dst, int32_t n);            ///< nspzbMpy2
void mpy3(const ComplexFloat* src1, const ComplexFloat* src2, ComplexFloat* dst, int32_t n);      ///< nspcbMpy3
void mpy3(const ComplexDouble* src1, const ComplexDouble* src2, ComplexDouble* dst, int32_t n);   ///< nspzbMpy3
void cartToPolar(const ComplexFloat* src, float* magnitude, float* phase, int32_t n);     ///< nspcbCartToPolar
void cartToPolar(const ComplexDouble* src, double* magnitude, double* phase, int32_t n);  ///< nspzbCartToPolar
void polarToCart(const float* magnitude, const float* phase, ComplexFloat* dst, int32_t n);     ///< nspcbPolarToCart
void polarToCart(const double* magnitude, const double* phase, ComplexDouble* dst, int32_t n);  ///< nspzbPolarToCart
void magnitude(const ComplexFloat* src, float* magnitude, int32_t n);          ///< nspcbMag
void magnitude(const ComplexDouble* src, double* magnitude, int32_t n);        ///< nspzbMag
void phase(const ComplexFloat* src, float* phase, int32_t n);                  ///< nspcbPhase
void phase(const ComplexDouble* src, double* phase, int32_t n);                ///< nspzbPhase
void phase(const float* re, const float* im, float* phase, int32_t n);         ///< nspsbrPhase
void phase(const double* re, const double* im, double* phase, int32_t n);      ///< nspdbrPhase
void powerSpectrum(const ComplexFloat* src, float* spectrum, int32_t n);       ///< nspcbPowerSpectr
void powerSpectrum(const ComplexDouble* src, double* spectrum, int32_t n);     ///< nspzbPowerSpectr
void powerSpectrum(const float* re, const float* im, float* spectrum, int32_t n);     ///< nspsbrPowerSpectr
void powerSpectrum(const double* re, const double* im, double* spectrum, int32_t n);  ///< nspdbrPowerSpectr
void threshold1(float* vec, int32_t n, float threshold, int32_t relation);             ///< nspsbThresh1
void threshold1(double* vec, int32_t n, double threshold, int32_t relation);           ///< nspdbThresh1
void threshold1(ComplexFloat* vec, int32_t n, float threshold, int32_t relation);      ///< nspcbThresh1
void threshold1(ComplexDouble* vec, int32_t n, double threshold, int32_t relation);    ///< nspzbThresh1
void threshold2(const float* src, float* dst, int32_t n, float threshold, int32_t relation);     ///< nspsbThresh2
void threshold2(const double* src, double* dst, int32_t n, double threshold, int32_t relation);  ///< nspdbThresh2
void threshold2(const ComplexFloat* src, ComplexFloat* dst, int32_t n, float threshold,
                int32_t relation);  ///< nspcbThresh2
void threshold2(const ComplexDouble* src, ComplexDouble* dst, int32_t n, double threshold,
                int32_t relation);  ///< nspzbThresh2
void inverseThreshold1(float* vec, int32_t n, float threshold);                          ///< nspsbInvThresh1
void inverseThreshold1(double* vec, int32_t n, double threshold);                        ///< nspdbInvThresh1
void inverseThreshold1(ComplexFloat* vec, int32_t n, float threshold);                   ///< nspcbInvThresh1
void inverseThreshold1(ComplexDouble* vec, int32_t n, double threshold);                 ///< nspzbInvThresh1
void inverseThreshold2(const float* src, float* dst, int32_t n, float threshold);        ///< nspsbInvThresh2
void inverseThreshold2(const double* src, double* dst, int32_t n, double threshold);     ///< nspdbInvThresh2
void inverseThreshold2(const ComplexFloat* src, ComplexFloat* dst, int32_t n, float threshold);     ///< nspcbInvThresh2
void inverseThreshold2(const ComplexDouble* src, ComplexDouble* dst, int32_t n, double threshold);  ///< nspzbInvThresh2

// ---- The toolbox's own routines ----

/// 32-bit integers: copies n elements when n is not 0 (negative n copies nothing).
void copy(const int32_t* src, int32_t* dst, int32_t n);
/// 32-bit and 16-bit integers: every element = value, when n > 0.
void set(int32_t value, int32_t* dst, int32_t n);
void set(int16_t value, int16_t* dst, int32_t n);
/// 32-bit and 16-bit integers: every element = 0, when n > 0.
void zero(int32_t* dst, int32_t n);
void zero(int16_t* dst, int32_t n);

/// float, double, ComplexFloat, ComplexDouble, int32_t, int16_t: copies n
/// elements as raw memory when n > 0. The arrays must not overlap.
template <class T>
void plainCopy(const T* src, T* dst, int32_t n);

/// float, double: dst[i] = value·src[i]. n = 0 does nothing; src == dst goes
/// to the library's nspsbMpy1/nspdbMpy1(value, dst, n).
template <class T>
void scale(T value, const T* src, T* dst, int32_t n);

/// float, double, int32_t, int16_t: dst[i] = value + src[i] (integers wrap).
template <class T>
void addValue(T value, const T* src, T* dst, int32_t n);

/// float, double: dst[i] = a·src1[i] + b·src2[i]. A coefficient that is 0
/// or not a number counts as zero: a zero → dst = b·src2 by scale (zeros when
/// b is zero too); else b zero → dst = a·src1 by scale.
template <class T>
void linearCombination(T a, const T* src1, T b, const T* src2, T* dst, int32_t n);

/// float, double: dst[i] = a·src[i] + b·dst[i], with the zero rules above
/// (a zero → dst = b·dst in place; b zero → dst = a·src).
template <class T>
void linearCombinationInPlace(T a, const T* src, T b, T* dst, int32_t n);

/// float, double, int32_t, int16_t: dst[i] = src[n-1-i]. src == dst reverses
/// in place (the middle of an odd count stays); other overlaps are not allowed.
template <class T>
void reverse(const T* src, T* dst, int32_t n);

/// float, double: 1 when x > 0, 0 when x == 0, -1 otherwise (also for NaN).
template <class T>
T sign(T x);

/// float, double, int32_t: dst[i] = src[i] when src[i] >= 0, else -src[i]
/// (the most negative integer stays itself).
template <class T>
void absoluteValue(const T* src, T* dst, int32_t n);

/// float, double, int32_t: the largest element and, when `index` is given,
/// its first position. src must hold at least one element: n <= 0 gives
/// src[0] and index 0.
template <class T>
T maximum(const T* src, int32_t n, int32_t* index);

/// The smallest element and its first position; as maximum.
template <class T>
T minimum(const T* src, int32_t n, int32_t* index);

/// float, double, int32_t: the smallest and the largest element, each
/// written when its output is given. src must hold at least one element
/// (n <= 0 gives src[0] for both).
template <class T>
void minimumAndMaximum(const T* src, int32_t n, T* minimum, T* maximum);

/// The largest |src1[i] - src2[i]|, the difference formed in T (integers
/// wrap), 0 for n < 1; written to `difference` when given. Returns 1 when it
/// is 0 (the arrays are equal), else 0. (T, U): (float, float),
/// (double, float), (double, double), (int32_t, int32_t), (double, int32_t),
/// (int16_t, int16_t).
template <class T, class U>
int32_t largestDifference(const T* src1, const U* src2, int32_t n, T* difference);

/// float, double: dst[i] = (1/value)·src[i], the reciprocal rounded to T
/// first. value 0 or not a number leaves dst untouched.
template <class T>
void divideByValue(T value, const T* src, T* dst, int32_t n);

/// float, double: dst[i] = src[i] / dst[i].
template <class T>
void divideInPlace(const T* src, T* dst, int32_t n);

/// float, double: dst[i] = src1[i] / src2[i].
template <class T>
void divide(const T* src1, const T* src2, T* dst, int32_t n);

/// ComplexFloat, ComplexDouble: dst[i] = src[i] / dst[i]; a divisor of
/// magnitude 0 gives (0, 0). ComplexFloat is divided in double precision and
/// each part rounded to float once.
template <class C>
void complexDivideInPlace(const C* src, C* dst, int32_t n);

/// ComplexFloat, ComplexDouble: dst[i] = src1[i] / src2[i], as above.
template <class C>
void complexDivide(const C* src1, const C* src2, C* dst, int32_t n);

/// Writes 0 to *first and 7 to *second, each when given.
void fixedPair(int32_t* first, int32_t* second);

}  // namespace varnoskel::toolbox
