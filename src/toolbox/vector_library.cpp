/*
 * Implements a table of element-wise vector functions and keeps track of which such table is
 * active. Each library function is one line that hands a small per-element operation to one of a
 * few shared loops, so arithmetic rules live in the operations and aliasing rules in the loops.
 * The functions are gathered into a constant built-in table. Callers obtain the current table
 * through activeVectorLibrary, and setActiveVectorLibrary replaces it or, given null, returns to
 * the built-in one.
 */
#include "toolbox/vector_library.h"

#include <cmath>

namespace varnoskel {
namespace {

// Left undefined for other types on purpose of overload selection: RealOf of a type without a
// specialization is a substitution failure, which removes the complex operators from consideration
// instead of stopping compilation.
template <class C>
struct ComplexParts;
template <>
struct ComplexParts<ComplexFloat> {
    using Real = float;
};
template <>
struct ComplexParts<ComplexDouble> {
    using Real = double;
};
/// The type of a complex element's parts.
template <class C>
using RealOf = typename ComplexParts<C>::Real;

// Complex arithmetic in the type of the parts; declared before the element
// loops so that their operations find it.
template <class C, class R = RealOf<C>>
C operator+(C p, C q)
{
    return C{p.re + q.re, p.im + q.im};
}
template <class C, class R = RealOf<C>>
C operator*(C p, C q)
{
    // Both parts are computed from by-value copies before the result is stored, so the destination
    // may also be an operand. Example: (1 + 2i)(3 + 4i) has real part 3 - 8 = -5 and imaginary
    // part 4 + 6 = 10.
    return C{p.re * q.re - p.im * q.im, p.re * q.im + p.im * q.re};
}

constexpr auto kPlus = [](auto a, auto b) { return a + b; };
// Operand order matters here. The inPlace loop passes the destination first, so the two-operand
// subtraction yields dst - src: dst 5 and src 2 give 3. It is used with real elements only, as no
// complex operator- is defined above.
constexpr auto kMinus = [](auto a, auto b) { return a - b; };
constexpr auto kTimes = [](auto a, auto b) { return a * b; };
constexpr auto kIdentity = [](auto v) { return v; };
constexpr auto kRealPart = [](auto z) { return z.re; };
constexpr auto kImaginaryPart = [](auto z) { return z.im; };
constexpr auto kPower = [](auto z) { return z.re * z.re + z.im * z.im; };
constexpr auto kMagnitude = [](auto z) { return std::sqrt(z.re * z.re + z.im * z.im); };
// std::atan2 takes the imaginary part first and uses both signs to find the quadrant. For -1 - i
// it gives -3π/4, where the quotient im/re alone would suggest π/4.
constexpr auto kPhase = [](auto z) { return std::atan2(z.im, z.re); };
// The parameters are in the order in which the callers pass their arrays, real then imaginary, and
// are exchanged for std::atan2.
constexpr auto kPhaseOfParts = [](auto re, auto im) { return std::atan2(im, re); };
constexpr auto kPowerOfParts = [](auto re, auto im) { return re * re + im * im; };
// The complex type cannot be deduced from two real arguments, so the caller names it, as in
// kFromParts<CF>.
template <class C>
constexpr auto kFromParts = [](RealOf<C> re, RealOf<C> im) { return C{re, im}; };
template <class C>
constexpr auto kFromPolar = [](RealOf<C> magnitude, RealOf<C> phase) {
    // The phase is in radians, which matches what kPhase produces, so magnitude and phase taken
    // from z lead back to z up to rounding.
    return C{magnitude * std::cos(phase), magnitude * std::sin(phase)};
};

// The element loops: every function below is one of them with an operation.

/// dst[i] = f(src[i]).
template <class S, class D, class F>
void transform(const S* src, D* dst, std::int32_t n, F f)
{
    // Each element is read before the same index is written, so src and dst may be the same array,
    // which the in-place threshold functions rely on. A dst that starts inside src, past its
    // beginning, would overwrite elements not yet read. An n of 0 or less does nothing.
    for (std::int32_t i = 0; i < n; ++i) dst[i] = f(src[i]);
}
/// dst[i] = op(a[i], b[i]).
template <class A, class B, class D, class Op>
void elementwise(const A* a, const B* b, D* dst, std::int32_t n, Op op)
{
    for (std::int32_t i = 0; i < n; ++i) dst[i] = op(a[i], b[i]);
}
/// dst[i] = op(dst[i], src[i]).
template <class T, class Op>
void inPlace(const T* src, T* dst, std::int32_t n, Op op)
{
    for (std::int32_t i = 0; i < n; ++i) dst[i] = op(dst[i], src[i]);
}
/// dst[i] = op(dst[i], value).
template <class T, class Op>
void withValue(T value, T* dst, std::int32_t n, Op op)
{
    // The operand is a copy made before the loop, so a caller may pass an element of dst itself,
    // such as dst[0], without it changing midway.
    for (std::int32_t i = 0; i < n; ++i) dst[i] = op(dst[i], value);
}
/// first[i] = f(src[i]), second[i] = g(src[i]).
template <class C, class F, class G>
void split(const C* src, RealOf<C>* first, RealOf<C>* second, std::int32_t n, F f, G g)
{
    for (std::int32_t i = 0; i < n; ++i) {
        // src[i] is read again after first[i] has been written, so the output arrays must not
        // share storage with src.
        first[i] = f(src[i]);
        second[i] = g(src[i]);
    }
}
template <class T>
void fill(T value, T* dst, std::int32_t n)
{
    for (std::int32_t i = 0; i < n; ++i) dst[i] = value;
}

// Compares the signed value, not its magnitude: with kThresholdLess and threshold 1, -3 becomes 1.
// A relation other than the two constants returns the value unchanged.
template <class T>
T limit(T value, T threshold, std::int32_t relation)
{
    if (relation == kThresholdLess && value < threshold) return threshold;
    if (relation == kThresholdGreater && value > threshold) return threshold;
    return value;
}

// Limits the magnitude and keeps the phase. With kThresholdLess and threshold 10, 3 + 4i has
// magnitude 5, so the factor 2 gives 6 + 8i. For a real value both overloads match, and the one
// with a single type parameter wins as the more specialized; a complex value fits only this one.
template <class C, class R = RealOf<C>>
C limit(C z, R threshold, std::int32_t relation)
{
    const R m = kMagnitude(z);
    const bool raised = relation == kThresholdLess && m < threshold;
    const bool lowered = relation == kThresholdGreater && m > threshold;
    if (!raised && !lowered) return z;
    // Zero has no phase to keep, so the result is placed on the real axis. Dividing by m would
    // give an infinite factor and then NaN parts.
    if (m == 0) return C{threshold, 0};
    const R factor = threshold / m;
    return C{z.re * factor, z.im * factor};
}

// For a positive threshold the result never exceeds 1/threshold in magnitude and keeps the sign of
// the value. With threshold 0.5, 4 gives 0.25 and -0.1 gives -2; zero counts as positive and gives
// 2.
template <class T>
T invertLimited(T value, T threshold)
{
    if (std::fabs(value) >= threshold) return T(1) / value;
    return value < 0 ? T(-1) / threshold : T(1) / threshold;
}

// 1/z = conj(z)/|z|²; below the threshold z is first scaled to magnitude
// threshold, which makes it conj(z)/(|z|·threshold).
template <class C, class R = RealOf<C>>
C invertLimited(C z, R threshold)
{
    const R m = kMagnitude(z);
    if (m >= threshold) {
        const R power = kPower(z);
        return C{z.re / power, -z.im / power};
    }
    // Without this case the division below would be 0/0. Zero is treated as having phase 0, as in
    // the complex limit.
    if (m == 0) return C{R(1) / threshold, 0};
    // Example: 3 + 4i with threshold 10 has m = 5 and d = 50, giving 0.06 - 0.08i, whose magnitude
    // is 0.1 = 1/threshold.
    const R d = m * threshold;
    return C{z.re / d, -z.im / d};
}

template <class T, class R>
void threshold(const T* src, T* dst, std::int32_t n, R threshold, std::int32_t relation)
{
    // The type of v selects the real or the complex limit. The captured threshold is the
    // parameter, which hides this function's own name inside the body.
    transform(src, dst, n, [=](T v) { return limit(v, threshold, relation); });
}
template <class T, class R>
void inverseThreshold(const T* src, T* dst, std::int32_t n, R threshold)
{
    transform(src, dst, n, [=](T v) { return invertLimited(v, threshold); });
}

}  // namespace

namespace vector_library {

void nspsbCopy(const float* src, float* dst, int32_t n) { transform(src, dst, n, kIdentity); }
void nspdbCopy(const double* src, double* dst, int32_t n) { transform(src, dst, n, kIdentity); }
void nspwbCopy(const int16_t* src, int16_t* dst, int32_t n) { transform(src, dst, n, kIdentity); }
void nspcbCopy(const ComplexFloat* src, ComplexFloat* dst, int32_t n) { transform(src, dst, n, kIdentity); }
void nspzbCopy(const ComplexDouble* src, ComplexDouble* dst, int32_t n) { transform(src, dst, n, kIdentity); }
void nspsbSet(float value, float* dst, int32_t n) { fill(value, dst, n); }
void nspdbSet(double value, double* dst, int32_t n) { fill(value, dst, n); }
void nspsbZero(float* dst, int32_t n) { fill(0.0f, dst, n); }
void nspdbZero(double* dst, int32_t n) { fill(0.0, dst, n); }

void nspsbAdd2(const float* src, float* dst, int32_t n) { inPlace(src, dst, n, kPlus); }
void nspdbAdd2(const double* src, double* dst, int32_t n) { inPlace(src, dst, n, kPlus); }
void nspsbAdd3(const float* a, const float* b, float* dst, int32_t n) { elementwise(a, b, dst, n, kPlus); }
void nspdbAdd3(const double* a, const double* b, double* dst, int32_t n) { elementwise(a, b, dst, n, kPlus); }
void nspsbSub2(const float* src, float* dst, int32_t n) { inPlace(src, dst, n, kMinus); }
void nspdbSub2(const double* src, double* dst, int32_t n) { inPlace(src, dst, n, kMinus); }
void nspsbSub3(const float* a, const float* b, float* dst, int32_t n) { elementwise(a, b, dst, n, kMinus); }
void nspdbSub3(const double* a, const double* b, double* dst, int32_t n) { elementwise(a, b, dst, n, kMinus); }
void nspsbMpy1(float value, float* dst, int32_t n) { withValue(value, dst, n, kTimes); }
void nspdbMpy1(double value, double* dst, int32_t n) { withValue(value, dst, n, kTimes); }
void nspsbMpy2(const float* src, float* dst, int32_t n) { inPlace(src, dst, n, kTimes); }
void nspdbMpy2(const double* src, double* dst, int32_t n) { inPlace(src, dst, n, kTimes); }
void nspsbMpy3(const float* a, const float* b, float* dst, int32_t n) { elementwise(a, b, dst, n, kTimes); }
void nspdbMpy3(const double* a, const double* b, double* dst, int32_t n) { elementwise(a, b, dst, n, kTimes); }

using CF = ComplexFloat;
using CD = ComplexDouble;
void nspcbAdd1(CF value, CF* dst, int32_t n) { withValue(value, dst, n, kPlus); }
void nspzbAdd1(CD value, CD* dst, int32_t n) { withValue(value, dst, n, kPlus); }
void nspcbAdd2(const CF* src, CF* dst, int32_t n) { inPlace(src, dst, n, kPlus); }
void nspzbAdd2(const CD* src, CD* dst, int32_t n) { inPlace(src, dst, n, kPlus); }
void nspcbAdd3(const CF* a, const CF* b, CF* dst, int32_t n) { elementwise(a, b, dst, n, kPlus); }
void nspzbAdd3(const CD* a, const CD* b, CD* dst, int32_t n) { elementwise(a, b, dst, n, kPlus); }
void nspcbMpy1(CF value, CF* dst, int32_t n) { withValue(value, dst, n, kTimes); }
void nspzbMpy1(CD value, CD* dst, int32_t n) { withValue(value, dst, n, kTimes); }
void nspcbMpy2(const CF* src, CF* dst, int32_t n) { inPlace(src, dst, n, kTimes); }
void nspzbMpy2(const CD* src, CD* dst, int32_t n) { inPlace(src, dst, n, kTimes); }
void nspcbMpy3(const CF* a, const CF* b, CF* dst, int32_t n) { elementwise(a, b, dst, n, kTimes); }
void nspzbMpy3(const CD* a, const CD* b, CD* dst, int32_t n) { elementwise(a, b, dst, n, kTimes); }

void nspcbReal(const CF* src, float* dst, int32_t n) { transform(src, dst, n, kRealPart); }
void nspzbReal(const CD* src, double* dst, int32_t n) { transform(src, dst, n, kRealPart); }
void nspcbImag(const CF* src, float* dst, int32_t n) { transform(src, dst, n, kImaginaryPart); }
void nspzbImag(const CD* src, double* dst, int32_t n) { transform(src, dst, n, kImaginaryPart); }
void nspcbCplxTo2Real(const CF* src, float* re, float* im, int32_t n) { split(src, re, im, n, kRealPart, kImaginaryPart); }
void nspzbCplxTo2Real(const CD* src, double* re, double* im, int32_t n) { split(src, re, im, n, kRealPart, kImaginaryPart); }
void nspcb2RealToCplx(const float* re, const float* im, CF* dst, int32_t n) { elementwise(re, im, dst, n, kFromParts<CF>); }
void nspzb2RealToCplx(const double* re, const double* im, CD* dst, int32_t n) { elementwise(re, im, dst, n, kFromParts<CD>); }
// Magnitude and phase go to separate arrays through split, so neither may overlap src.
void nspcbCartToPolar(const CF* src, float* mag, float* phase, int32_t n) { split(src, mag, phase, n, kMagnitude, kPhase); }
void nspzbCartToPolar(const CD* src, double* mag, double* phase, int32_t n) { split(src, mag, phase, n, kMagnitude, kPhase); }
void nspcbPolarToCart(const float* mag, const float* phase, CF* dst, int32_t n) { elementwise(mag, phase, dst, n, kFromPolar<CF>); }
void nspzbPolarToCart(const double* mag, const double* phase, CD* dst, int32_t n) { elementwise(mag, phase, dst, n, kFromPolar<CD>); }
void nspcbMag(const CF* src, float* mag, int32_t n) { transform(src, mag, n, kMagnitude); }
void nspzbMag(const CD* src, double* mag, int32_t n) { transform(src, mag, n, kMagnitude); }
void nspcbPhase(const CF* src, float* phase, int32_t n) { transform(src, phase, n, kPhase); }
void nspzbPhase(const CD* src, double* phase, int32_t n) { transform(src, phase, n, kPhase); }
void nspsbrPhase(const float* re, const float* im, float* phase, int32_t n) { elementwise(re, im, phase, n, kPhaseOfParts); }
void nspdbrPhase(const double* re, const double* im, double* phase, int32_t n) { elementwise(re, im, phase, n, kPhaseOfParts); }
// The squared magnitude, with no root and no division by n: 3 + 4i gives 25.
void nspcbPowerSpectr(const CF* src, float* spectrum, int32_t n) { transform(src, spectrum, n, kPower); }
void nspzbPowerSpectr(const CD* src, double* spectrum, int32_t n) { transform(src, spectrum, n, kPower); }
void nspsbrPowerSpectr(const float* re, const float* im, float* spectrum, int32_t n) { elementwise(re, im, spectrum, n, kPowerOfParts); }
void nspdbrPowerSpectr(const double* re, const double* im, double* spectrum, int32_t n) { elementwise(re, im, spectrum, n, kPowerOfParts); }

// The limit is named t because a parameter called threshold would hide the function being called.
// The in-place forms pass vec as both source and destination.
void nspsbThresh1(float* vec, int32_t n, float t, int32_t relation) { threshold(vec, vec, n, t, relation); }
void nspdbThresh1(double* vec, int32_t n, double t, int32_t relation) { threshold(vec, vec, n, t, relation); }
void nspcbThresh1(CF* vec, int32_t n, float t, int32_t relation) { threshold(vec, vec, n, t, relation); }
void nspzbThresh1(CD* vec, int32_t n, double t, int32_t relation) { threshold(vec, vec, n, t, relation); }
void nspsbThresh2(const float* src, float* dst, int32_t n, float t, int32_t relation) { threshold(src, dst, n, t, relation); }
void nspdbThresh2(const double* src, double* dst, int32_t n, double t, int32_t relation) { threshold(src, dst, n, t, relation); }
void nspcbThresh2(const CF* src, CF* dst, int32_t n, float t, int32_t relation) { threshold(src, dst, n, t, relation); }
void nspzbThresh2(const CD* src, CD* dst, int32_t n, double t, int32_t relation) { threshold(src, dst, n, t, relation); }

void nspsbInvThresh1(float* vec, int32_t n, float t) { inverseThreshold(vec, vec, n, t); }
void nspdbInvThresh1(double* vec, int32_t n, double t) { inverseThreshold(vec, vec, n, t); }
void nspcbInvThresh1(CF* vec, int32_t n, float t) { inverseThreshold(vec, vec, n, t); }
void nspzbInvThresh1(CD* vec, int32_t n, double t) { inverseThreshold(vec, vec, n, t); }
void nspsbInvThresh2(const float* src, float* dst, int32_t n, float t) { inverseThreshold(src, dst, n, t); }
void nspdbInvThresh2(const double* src, double* dst, int32_t n, double t) { inverseThreshold(src, dst, n, t); }
void nspcbInvThresh2(const CF* src, CF* dst, int32_t n, float t) { inverseThreshold(src, dst, n, t); }
void nspzbInvThresh2(const CD* src, CD* dst, int32_t n, double t) { inverseThreshold(src, dst, n, t); }

}  // namespace vector_library

namespace {

// The initializers are positional, so the list must name the functions in the order of
// VectorLibrary's members. Exchanging two entries with the same signature would compile and call
// the wrong function.
constexpr VectorLibrary kBuiltinVectorLibrary = {
#define VARNOSKEL_BUILTIN_ENTRY(name) &vector_library::name,
    VARNOSKEL_VECTOR_LIBRARY_FUNCTIONS(VARNOSKEL_BUILTIN_ENTRY)
#undef VARNOSKEL_BUILTIN_ENTRY
};

// Never null: it starts at the built-in table, and setActiveVectorLibrary replaces a null
// argument. Both it and the table are initialized at compile time, so they are usable from static
// constructors elsewhere. It is a plain pointer without a lock, so switch tables while no other
// thread is using it.
const VectorLibrary* activeLibrary = &kBuiltinVectorLibrary;

}  // namespace

const VectorLibrary& builtinVectorLibrary() noexcept
{
    return kBuiltinVectorLibrary;
}

const VectorLibrary& activeVectorLibrary() noexcept
{
    // The reference names the table active at this moment; a caller that keeps it does not follow
    // a later switch.
    return *activeLibrary;
}

const VectorLibrary* setActiveVectorLibrary(const VectorLibrary* library) noexcept
{
    const VectorLibrary* previous = activeLibrary;
    // Only the address is kept, so the caller's table must outlive its time as the active one.
    activeLibrary = library != nullptr ? library : &kBuiltinVectorLibrary;
    // Passing this pointer back later restores the earlier table.
    return previous;
}

}  // namespace varnoskel
