/*
 * Offers array routines overloaded by element type: copying, filling, arithmetic, complex
 * conversion, thresholds, extremes and division. The forwarding overloads fetch the active
 * VectorLibrary table on every call and pass their arguments on; one group skips the call when n
 * is 0, the other calls whatever n is. The remaining routines run loops of their own, and return
 * to the library only to scale an array in place, which the linear combinations also reach through
 * scale. No state is held here apart from that table, so a newly installed one applies from the
 * next call. The templates are instantiated at the end for a fixed list of element types.
 */
#include "toolbox/vector_routines.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

namespace varnoskel::toolbox {
namespace {

const VectorLibrary& library()
{
    // Looked up again on each call rather than cached, so that a table installed through
    // setActiveVectorLibrary takes effect at once.
    return activeVectorLibrary();
}

}  // namespace

// ---- Forwarding, guarded ----

void copy(const float* src, float* dst, int32_t n) { if (n != 0) library().nspsbCopy(src, dst, n); }
// The guard in this group tests for exactly 0, so a null or dangling pointer is never handed over
// with an empty array. A negative n still reaches the library, whose own rule is to do nothing for
// n <= 0.
void copy(const double* src, double* dst, int32_t n) { if (n != 0) library().nspdbCopy(src, dst, n); }
void copy(const int16_t* src, int16_t* dst, int32_t n) { if (n != 0) library().nspwbCopy(src, dst, n); }
void copy(const ComplexFloat* src, ComplexFloat* dst, int32_t n) { if (n != 0) library().nspcbCopy(src, dst, n); }
void copy(const ComplexDouble* src, ComplexDouble* dst, int32_t n) { if (n != 0) library().nspzbCopy(src, dst, n); }
void set(float value, float* dst, int32_t n) { if (n != 0) library().nspsbSet(value, dst, n); }
void set(double value, double* dst, int32_t n) { if (n != 0) library().nspdbSet(value, dst, n); }
void zero(float* dst, int32_t n) { if (n != 0) library().nspsbZero(dst, n); }
void zero(double* dst, int32_t n) { if (n != 0) library().nspdbZero(dst, n); }
void add2(const float* src, float* dst, int32_t n) { if (n != 0) library().nspsbAdd2(src, dst, n); }
void add2(const double* src, double* dst, int32_t n) { if (n != 0) library().nspdbAdd2(src, dst, n); }
void add3(const float* a, const float* b, float* dst, int32_t n) { if (n != 0) library().nspsbAdd3(a, b, dst, n); }
void add3(const double* a, const double* b, double* dst, int32_t n) { if (n != 0) library().nspdbAdd3(a, b, dst, n); }
// The destination is the left operand: dst[i] becomes dst[i] - src[i]. With dst 5 and src 3 the
// result is 2.
void sub2(const float* src, float* dst, int32_t n) { if (n != 0) library().nspsbSub2(src, dst, n); }
void sub2(const double* src, double* dst, int32_t n) { if (n != 0) library().nspdbSub2(src, dst, n); }
// Here the order is a minus b, so swapping the two sources flips the sign of the result.
void sub3(const float* a, const float* b, float* dst, int32_t n) { if (n != 0) library().nspsbSub3(a, b, dst, n); }
void sub3(const double* a, const double* b, double* dst, int32_t n) { if (n != 0) library().nspdbSub3(a, b, dst, n); }
void mpy2(const float* src, float* dst, int32_t n) { if (n != 0) library().nspsbMpy2(src, dst, n); }
void mpy2(const double* src, double* dst, int32_t n) { if (n != 0) library().nspdbMpy2(src, dst, n); }
void mpy3(const float* a, const float* b, float* dst, int32_t n) { if (n != 0) library().nspsbMpy3(a, b, dst, n); }
void mpy3(const double* a, const double* b, double* dst, int32_t n) { if (n != 0) library().nspdbMpy3(a, b, dst, n); }
void real(const ComplexFloat* src, float* dst, int32_t n) { if (n != 0) library().nspcbReal(src, dst, n); }
void real(const ComplexDouble* src, double* dst, int32_t n) { if (n != 0) library().nspzbReal(src, dst, n); }
void imag(const ComplexFloat* src, float* dst, int32_t n) { if (n != 0) library().nspcbImag(src, dst, n); }
void imag(const ComplexDouble* src, double* dst, int32_t n) { if (n != 0) library().nspzbImag(src, dst, n); }
void complexToTwoReal(const ComplexFloat* src, float* re, float* im, int32_t n)
{
    if (n != 0) library().nspcbCplxTo2Real(src, re, im, n);
}
void complexToTwoReal(const ComplexDouble* src, double* re, double* im, int32_t n)
{
    if (n != 0) library().nspzbCplxTo2Real(src, re, im, n);
}
void twoRealToComplex(const float* re, const float* im, ComplexFloat* dst, int32_t n)
{
    if (n != 0) library().nspcb2RealToCplx(re, im, dst, n);
}
void twoRealToComplex(const double* re, const double* im, ComplexDouble* dst, int32_t n)
{
    if (n != 0) library().nspzb2RealToCplx(re, im, dst, n);
}

// ---- Forwarding, always calling ----

using CF = ComplexFloat;
using CD = ComplexDouble;
// From here on there is no test of n: a call with n = 0 still reaches the entry point, which a
// recording table will see. The complex add2, add3, mpy2 and mpy3 differ in this from their real
// namesakes above.
void add1(CF value, CF* dst, int32_t n) { library().nspcbAdd1(value, dst, n); }
void add1(CD value, CD* dst, int32_t n) { library().nspzbAdd1(value, dst, n); }
void add2(const CF* src, CF* dst, int32_t n) { library().nspcbAdd2(src, dst, n); }
void add2(const CD* src, CD* dst, int32_t n) { library().nspzbAdd2(src, dst, n); }
void add3(const CF* a, const CF* b, CF* dst, int32_t n) { library().nspcbAdd3(a, b, dst, n); }
void add3(const CD* a, const CD* b, CD* dst, int32_t n) { library().nspzbAdd3(a, b, dst, n); }
void mpy1(CF value, CF* dst, int32_t n) { library().nspcbMpy1(value, dst, n); }
void mpy1(CD value, CD* dst, int32_t n) { library().nspzbMpy1(value, dst, n); }
void mpy2(const CF* src, CF* dst, int32_t n) { library().nspcbMpy2(src, dst, n); }
void mpy2(const CD* src, CD* dst, int32_t n) { library().nspzbMpy2(src, dst, n); }
void mpy3(const CF* a, const CF* b, CF* dst, int32_t n) { library().nspcbMpy3(a, b, dst, n); }
void mpy3(const CD* a, const CD* b, CD* dst, int32_t n) { library().nspzbMpy3(a, b, dst, n); }
// A sample (3, 4) gives magnitude 5 and phase atan2(4, 3), about 0.927 radians; polarToCart turns
// the pair back into the sample, up to rounding.
void cartToPolar(const CF* src, float* mag, float* phase, int32_t n)
{
    library().nspcbCartToPolar(src, mag, phase, n);
}
void cartToPolar(const CD* src, double* mag, double* phase, int32_t n)
{
    library().nspzbCartToPolar(src, mag, phase, n);
}
void polarToCart(const float* mag, const float* phase, CF* dst, int32_t n)
{
    library().nspcbPolarToCart(mag, phase, dst, n);
}
void polarToCart(const double* mag, const double* phase, CD* dst, int32_t n)
{
    library().nspzbPolarToCart(mag, phase, dst, n);
}
void magnitude(const CF* src, float* mag, int32_t n) { library().nspcbMag(src, mag, n); }
void magnitude(const CD* src, double* mag, int32_t n) { library().nspzbMag(src, mag, n); }
void phase(const CF* src, float* phase, int32_t n) { library().nspcbPhase(src, phase, n); }
void phase(const CD* src, double* phase, int32_t n) { library().nspzbPhase(src, phase, n); }
// Takes the real part first, although atan2 itself takes the imaginary part first; the library
// entry does the exchange.
void phase(const float* re, const float* im, float* phase, int32_t n) { library().nspsbrPhase(re, im, phase, n); }
void phase(const double* re, const double* im, double* phase, int32_t n) { library().nspdbrPhase(re, im, phase, n); }
void powerSpectrum(const CF* src, float* spectrum, int32_t n) { library().nspcbPowerSpectr(src, spectrum, n); }
void powerSpectrum(const CD* src, double* spectrum, int32_t n) { library().nspzbPowerSpectr(src, spectrum, n); }
void powerSpectrum(const float* re, const float* im, float* spectrum, int32_t n)
{
    library().nspsbrPowerSpectr(re, im, spectrum, n);
}
void powerSpectrum(const double* re, const double* im, double* spectrum, int32_t n)
{
    library().nspdbrPowerSpectr(re, im, spectrum, n);
}
// The relation code is passed on unchecked. With t = 2, kThresholdLess turns 1 into 2 and leaves
// 3, kThresholdGreater turns 3 into 2 and leaves 1, and any other code changes nothing.
void threshold1(float* vec, int32_t n, float t, int32_t relation) { library().nspsbThresh1(vec, n, t, relation); }
void threshold1(double* vec, int32_t n, double t, int32_t relation) { library().nspdbThresh1(vec, n, t, relation); }
void threshold1(CF* vec, int32_t n, float t, int32_t relation) { library().nspcbThresh1(vec, n, t, relation); }
void threshold1(CD* vec, int32_t n, double t, int32_t relation) { library().nspzbThresh1(vec, n, t, relation); }
void threshold2(const float* src, float* dst, int32_t n, float t, int32_t relation)
{
    library().nspsbThresh2(src, dst, n, t, relation);
}
void threshold2(const double* src, double* dst, int32_t n, double t, int32_t relation)
{
    library().nspdbThresh2(src, dst, n, t, relation);
}
void threshold2(const CF* src, CF* dst, int32_t n, float t, int32_t relation)
{
    library().nspcbThresh2(src, dst, n, t, relation);
}
void threshold2(const CD* src, CD* dst, int32_t n, double t, int32_t relation)
{
    library().nspzbThresh2(src, dst, n, t, relation);
}
void inverseThreshold1(float* vec, int32_t n, float t) { library().nspsbInvThresh1(vec, n, t); }
void inverseThreshold1(double* vec, int32_t n, double t) { library().nspdbInvThresh1(vec, n, t); }
void inverseThreshold1(CF* vec, int32_t n, float t) { library().nspcbInvThresh1(vec, n, t); }
void inverseThreshold1(CD* vec, int32_t n, double t) { library().nspzbInvThresh1(vec, n, t); }
void inverseThreshold2(const float* src, float* dst, int32_t n, float t)
{
    library().nspsbInvThresh2(src, dst, n, t);
}
void inverseThreshold2(const double* src, double* dst, int32_t n, double t)
{
    library().nspdbInvThresh2(src, dst, n, t);
}
void inverseThreshold2(const CF* src, CF* dst, int32_t n, float t) { library().nspcbInvThresh2(src, dst, n, t); }
void inverseThreshold2(const CD* src, CD* dst, int32_t n, double t) { library().nspzbInvThresh2(src, dst, n, t); }

// ---- Own routines ----

namespace {

// Integer arithmetic wraps around like the hardware's instead of being
// undefined on overflow: formed in 64 bits, then reduced to T.
template <class T>
T wrappedSum(T a, T b)
{
    // For 16-bit elements 30000 + 10000 is formed as 40000 and reduced to -25536. The sum of two
    // 32-bit values also fits in 64 bits, so the addition itself cannot overflow.
    if constexpr (std::is_integral_v<T>)
        return static_cast<T>(static_cast<std::int64_t>(a) + static_cast<std::int64_t>(b));
    else
        return a + b;
}

/// a - b formed in T.
template <class T, class U>
T differenceIn(T a, U b)
{
    // The result type follows the first operand. A double minus a float or a 32-bit integer
    // therefore widens the second operand exactly before subtracting.
    if constexpr (std::is_integral_v<T>)
        return static_cast<T>(static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b));
    else
        return a - static_cast<T>(b);
}

// Subtracting from 0 instead of using unary minus sends integers through the wrapping path, where
// the smallest value maps to itself. A floating zero of either sign gives +0.
template <class T>
T negated(T x)
{
    return differenceIn(T(0), x);
}

/// Zero for the linear combinations: equal to 0, or not a number.
template <class T>
bool countsAsZero(T x)
{
    // Negative zero compares equal to 0 and counts too; NaN needs its own test because it compares
    // equal to nothing.
    return x == T(0) || std::isnan(x);
}

// This overload pair lets the scale template choose the library entry by element type. The entry
// multiplies dst in place and takes no separate source.
void scaleInPlaceByLibrary(float value, float* dst, int32_t n) { library().nspsbMpy1(value, dst, n); }
void scaleInPlaceByLibrary(double value, double* dst, int32_t n) { library().nspdbMpy1(value, dst, n); }

// The running extreme starts at src[0]; only a strictly better element
// replaces it, so equal values report the first position.
template <class T, class Better>
T firstExtreme(const T* src, int32_t n, int32_t* index, Better better)
{
    // Read before n is looked at, so the caller must pass at least one element. A NaN here stays
    // the result, since no later element compares better than it, whereas a NaN further on is
    // passed over.
    T extreme = src[0];
    int32_t position = 0;
    for (int32_t i = 1; i < n; ++i) {
        // For 3, 7, 7, 1 and a greater-than comparison, the 7 at position 1 replaces the 3 and the
        // second 7 does not replace it, so position 1 is reported.
        if (better(src[i], extreme)) {
            extreme = src[i];
            position = i;
        }
    }
    if (index != nullptr) *index = position;
    return extreme;
}

// q = p / d with m = |d|²: ((a·e + b·f)/m, (a·f - b·e)/m) for p = (e, f),
// d = (a, b), each part (1/m) times its sum, in double precision; (0, 0)
// when m is not positive.
template <class C>
C quotient(C p, C d)
{
    using Part = decltype(C::re);
    // The parts are copied out of by-value arguments, so the result may overwrite either operand.
    // For float samples the widening also keeps the squares below from overflowing.
    const double e = p.re;
    const double f = p.im;
    const double a = d.re;
    const double b = d.im;
    const double m = a * a + b * b;
    // Written as a negated comparison so that a NaN m takes this exit along with 0; m <= 0.0 would
    // let NaN through.
    if (!(m > 0.0)) return C{0, 0};
    const double reciprocal = 1.0 / m;
    // For p = (1, 2) and d = (3, 4), m is 25 and the sums are 3 + 8 = 11 and 6 - 4 = 2, giving
    // (0.44, 0.08). Rounding to the element type happens only here.
    return C{static_cast<Part>(reciprocal * (a * e + b * f)), static_cast<Part>(reciprocal * (a * f - b * e))};
}

}  // namespace

// The library table has no entry for 32-bit integers, so this loops itself. Elements move in
// ascending order, and n <= 0 does nothing.
void copy(const int32_t* src, int32_t* dst, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) dst[i] = src[i];
}

void set(int32_t value, int32_t* dst, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) dst[i] = value;
}

// The table's set entries cover float and double, hence a loop for 16-bit integers as well.
void set(int16_t value, int16_t* dst, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) dst[i] = value;
}

void zero(int32_t* dst, int32_t n)
{
    set(int32_t{0}, dst, n);
}

void zero(int16_t* dst, int32_t n)
{
    set(int16_t{0}, dst, n);
}

// Copies bytes without consulting the active library, whatever the element type. As memcpy
// requires, the two arrays must not overlap.
template <class T>
void plainCopy(const T* src, T* dst, int32_t n)
{
    // The test must reject negative counts as well as 0, because the cast to size_t would turn
    // them into huge lengths. Casting before the multiplication forms the byte count in size_t.
    if (n > 0) std::memcpy(static_cast<void*>(dst), src, sizeof(T) * static_cast<std::size_t>(n));
}

// Writes value * src[i] to dst, choosing between the library and a local loop by whether the two
// pointers are the same.
template <class T>
void scale(T value, const T* src, T* dst, int32_t n)
{
    if (n == 0) return;
    // Just identical pointers count as in place. If dst started inside src at a later element, the
    // loop below would read elements it had already overwritten.
    if (src == dst) {
        scaleInPlaceByLibrary(value, dst, n);
        return;
    }
    for (int32_t i = 0; i < n; ++i) dst[i] = value * src[i];
}

// Each element is read before its slot is written, so src and dst may be the same array. Integer
// sums wrap as in wrappedSum.
template <class T>
void addValue(T value, const T* src, T* dst, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) dst[i] = wrappedSum(value, src[i]);
}

// Forms a * src1 + b * src2, dropping a term whose coefficient is zero or NaN. The dropped source
// is never read, so its contents cannot affect the result: a = NaN and b = 2 give 2 * src2.
template <class T>
void linearCombination(T a, const T* src1, T b, const T* src2, T* dst, int32_t n)
{
    if (countsAsZero(a)) {
        // When both coefficients count as zero, a NaN b is replaced by a real 0 before it is
        // multiplied in; src2 is still read.
        scale(countsAsZero(b) ? T(0) : b, src2, dst, n);
    } else if (countsAsZero(b)) {
        scale(a, src1, dst, n);
    } else {
        for (int32_t i = 0; i < n; ++i) dst[i] = a * src1[i] + b * src2[i];
    }
}

// The same case split with dst as the second source: dst[i] becomes a * src[i] + b * dst[i].
template <class T>
void linearCombinationInPlace(T a, const T* src, T b, T* dst, int32_t n)
{
    if (countsAsZero(a)) {
        // Source and destination are the same pointer here, so for nonzero n this goes through the
        // library's in-place multiplication.
        scale(countsAsZero(b) ? T(0) : b, dst, dst, n);
    } else if (countsAsZero(b)) {
        // With b counting as zero, the old contents of dst are overwritten without being used,
        // unless src is dst itself.
        scale(a, src, dst, n);
    } else {
        for (int32_t i = 0; i < n; ++i) dst[i] = a * src[i] + b * dst[i];
    }
}

template <class T>
void reverse(const T* src, T* dst, int32_t n)
{
    if (src == dst) {
        // Swapping stops at half the length; going on would undo the reversal. For n = 5 it
        // exchanges 0 with 4 and 1 with 3, and element 2 stays.
        for (int32_t i = 0; i < n / 2; ++i) std::swap(dst[i], dst[n - 1 - i]);
    } else {
        for (int32_t i = 0; i < n; ++i) dst[i] = src[n - 1 - i];
    }
}

// Negative zero passes the second comparison and yields 0. NaN fails both comparisons and falls
// through to -1.
template <class T>
T sign(T x)
{
    if (x > T(0)) return T(1);
    if (x >= T(0)) return T(0);
    return T(-1);
}

template <class T>
void absoluteValue(const T* src, T* dst, int32_t n)
{
    // Negative zero satisfies the comparison and is kept as it is. The smallest 32-bit integer has
    // no positive counterpart and comes back unchanged through the wrapping negation.
    for (int32_t i = 0; i < n; ++i) dst[i] = src[i] >= T(0) ? src[i] : negated(src[i]);
}

// Needs n of at least 1. Equal maxima report the first position, and index may be null.
template <class T>
T maximum(const T* src, int32_t n, int32_t* index)
{
    return firstExtreme(src, n, index, [](T candidate, T best) { return candidate > best; });
}

template <class T>
T minimum(const T* src, int32_t n, int32_t* index)
{
    return firstExtreme(src, n, index, [](T candidate, T best) { return candidate < best; });
}

template <class T>
void minimumAndMaximum(const T* src, int32_t n, T* minimum, T* maximum)
{
    // Both extremes start from the first element, so n must be at least 1 here too.
    T smallest = src[0];
    T largest = src[0];
    for (int32_t i = 1; i < n; ++i) {
        // The else is sound because smallest never exceeds largest: an element above largest
        // cannot also be below smallest, which spares a comparison.
        if (src[i] > largest)
            largest = src[i];
        else if (src[i] < smallest)
            smallest = src[i];
    }
    if (minimum != nullptr) *minimum = smallest;
    if (maximum != nullptr) *maximum = largest;
}

// One pass: the largest positive and the most negative difference, both
// from 0; the result is the larger magnitude of the two.
template <class T, class U>
int32_t largestDifference(const T* src1, const U* src2, int32_t n, T* difference)
{
    // Starting from 0 rather than from the first difference makes an empty input yield a
    // difference of 0 and a return value of 1.
    T largestPositive = T(0);
    T mostNegative = T(0);
    for (int32_t i = 0; i < n; ++i) {
        // For src1 = 1, 5, 2 and src2 = 4, 3, 2 the differences are -3, 2 and 0. That leaves 2 and
        // -3 as the extremes, so 3 is stored and 0 returned.
        const T d = differenceIn(src1[i], src2[i]);
        if (d > largestPositive)
            largestPositive = d;
        else if (d < mostNegative)
            mostNegative = d;
    }
    const T negativeMagnitude = negated(mostNegative);
    const T largest = negativeMagnitude > largestPositive ? negativeMagnitude : largestPositive;
    if (difference != nullptr) *difference = largest;
    // The return value is a flag, not the difference: 1 when the largest magnitude is 0, otherwise
    // 0. It is available even if the difference pointer is null.
    return largest == T(0) ? 1 : 0;
}

template <class T>
void divideByValue(T value, const T* src, T* dst, int32_t n)
{
    // A zero or NaN divisor leaves dst untouched: it is neither cleared nor filled from src, so
    // the caller keeps whatever was there.
    if (value == T(0) || std::isnan(value)) return;
    const T reciprocal = T(1) / value;  // a float reciprocal for float elements, rounded before use
    for (int32_t i = 0; i < n; ++i) dst[i] = reciprocal * src[i];
}

// The old dst is the divisor, not the dividend: src 6 and dst 3 leave 2. Divisors are not tested
// for zero, so IEEE division gives an infinity or NaN there.
template <class T>
void divideInPlace(const T* src, T* dst, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) dst[i] = src[i] / dst[i];
}

template <class T>
void divide(const T* src1, const T* src2, T* dst, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) dst[i] = src1[i] / src2[i];
}

// As in divideInPlace, dst supplies the divisor. A zero divisor gives (0, 0) through quotient,
// unlike the real routines.
template <class C>
void complexDivideInPlace(const C* src, C* dst, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) dst[i] = quotient(src[i], dst[i]);
}

template <class C>
void complexDivide(const C* src1, const C* src2, C* dst, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) dst[i] = quotient(src1[i], src2[i]);
}

// Stores the constants 0 and 7; either pointer may be null, and its value is then skipped.
void fixedPair(int32_t* first, int32_t* second)
{
    if (first != nullptr) *first = 0;
    if (second != nullptr) *second = 7;
}

// The element types of each routine.
#define VARNOSKEL_FLOATING(T)                                                          \
    template void scale<T>(T, const T*, T*, int32_t);                                  \
    template void linearCombination<T>(T, const T*, T, const T*, T*, int32_t);         \
    template void linearCombinationInPlace<T>(T, const T*, T, T*, int32_t);            \
    template T sign<T>(T);                                                             \
    template void divideByValue<T>(T, const T*, T*, int32_t);                          \
    template void divideInPlace<T>(const T*, T*, int32_t);                             \
    template void divide<T>(const T*, const T*, T*, int32_t);
#define VARNOSKEL_ORDERED(T)                                                           \
    template void absoluteValue<T>(const T*, T*, int32_t);                             \
    template T maximum<T>(const T*, int32_t, int32_t*);                                \
    template T minimum<T>(const T*, int32_t, int32_t*);                                \
    template void minimumAndMaximum<T>(const T*, int32_t, T*, T*);
#define VARNOSKEL_ARRAY(T)                                                             \
    template void addValue<T>(T, const T*, T*, int32_t);                               \
    template void reverse<T>(const T*, T*, int32_t);
// T is the type in which the difference is formed and returned, U that of the second array; the
// pairs below fix which mixtures exist.
#define VARNOSKEL_DIFFERENCE(T, U) template int32_t largestDifference<T, U>(const T*, const U*, int32_t, T*);
#define VARNOSKEL_COMPLEX(C)                                                           \
    template void complexDivideInPlace<C>(const C*, C*, int32_t);                      \
    template void complexDivide<C>(const C*, const C*, C*, int32_t);

// The template bodies are in this source file, so other sources can link only against the types
// instantiated here; a new element type needs its own line. The floating group cannot simply take
// integers, as scaleInPlaceByLibrary has overloads for float and double alone.
VARNOSKEL_FLOATING(float)
VARNOSKEL_FLOATING(double)
VARNOSKEL_ORDERED(float)
VARNOSKEL_ORDERED(double)
VARNOSKEL_ORDERED(int32_t)
VARNOSKEL_ARRAY(float)
VARNOSKEL_ARRAY(double)
VARNOSKEL_ARRAY(int32_t)
VARNOSKEL_ARRAY(int16_t)
VARNOSKEL_DIFFERENCE(float, float)
VARNOSKEL_DIFFERENCE(double, float)
VARNOSKEL_DIFFERENCE(double, double)
VARNOSKEL_DIFFERENCE(int32_t, int32_t)
VARNOSKEL_DIFFERENCE(double, int32_t)
VARNOSKEL_DIFFERENCE(int16_t, int16_t)
VARNOSKEL_COMPLEX(ComplexFloat)
VARNOSKEL_COMPLEX(ComplexDouble)
template void plainCopy<float>(const float*, float*, int32_t);
template void plainCopy<double>(const double*, double*, int32_t);
template void plainCopy<ComplexFloat>(const ComplexFloat*, ComplexFloat*, int32_t);
template void plainCopy<ComplexDouble>(const ComplexDouble*, ComplexDouble*, int32_t);
template void plainCopy<int32_t>(const int32_t*, int32_t*, int32_t);
template void plainCopy<int16_t>(const int16_t*, int16_t*, int32_t);
#undef VARNOSKEL_FLOATING
#undef VARNOSKEL_ORDERED
#undef VARNOSKEL_ARRAY
#undef VARNOSKEL_DIFFERENCE
#undef VARNOSKEL_COMPLEX

}  // namespace varnoskel::toolbox
