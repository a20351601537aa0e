// The vector library that the toolbox's forwarding routines call, and the
// one seam through which they call it. The library proper is a closed
// external one that we cannot ship; vector_library:: holds equivalent
// routines of our own under its function names, and the seam (VectorLibrary)
// points at them unless a build or a test installs other entry points.
//
// Names: nsp + element letter (s 32-bit float, d 64-bit float, w 16-bit
// integer, c complex of two 32-bit floats, z complex of two 64-bit floats)
// + b (a vector) + operation; "r" after the letter takes real and imaginary
// parts as two separate arrays. Counts n are elements; n <= 0 does nothing.
// Arithmetic is in the element type.
#pragma once

#include <cstdint>

namespace varnoskel {

/// A complex sample of two 32-bit floats, real part first.
struct ComplexFloat {
    float re;
    float im;
};

/// A complex sample of two 64-bit floats, real part first.
struct ComplexDouble {
    double re;
    double im;
};

/// Relation codes of the threshold functions: which values are limited.
constexpr std::int32_t kThresholdLess = 0;     ///< values below the threshold are raised to it
constexpr std::int32_t kThresholdGreater = 1;  ///< values above the threshold are lowered to it

namespace vector_library {

using std::int16_t;
using std::int32_t;

// Copy, set, zero: dst[i] = src[i]; dst[i] = value; dst[i] = 0.
void nspsbCopy(const float* src, float* dst, int32_t n);
void nspdbCopy(const double* src, double* dst, int32_t n);
void nspwbCopy(const int16_t* src, int16_t* dst, int32_t n);
void nspcbCopy(const ComplexFloat* src, ComplexFloat* dst, int32_t n);
void nspzbCopy(const ComplexDouble* src, ComplexDouble* dst, int32_t n);
void nspsbSet(float value, float* dst, int32_t n);
void nspdbSet(double value, double* dst, int32_t n);
void nspsbZero(float* dst, int32_t n);
void nspdbZero(double* dst, int32_t n);

// Arithmetic. Add1/Mpy1(value, dst, n): dst[i] = dst[i] op value.
// Add2/Sub2/Mpy2(src, dst, n): dst[i] = dst[i] op src[i].
// Add3/Sub3/Mpy3(src1, src2, dst, n): dst[i] = src1[i] op src2[i].
// Complex multiplication is (a + ib)(c + id) = (ac - bd) + i(ad + bc).
void nspsbAdd2(const float* src, float* dst, int32_t n);
void nspdbAdd2(const double* src, double* dst, int32_t n);
void nspsbAdd3(const float* src1, const float* src2, float* dst, int32_t n);
void nspdbAdd3(const double* src1, const double* src2, double* dst, int32_t n);
void nspsbSub2(const float* src, float* dst, int32_t n);
void nspdbSub2(const double* src, double* dst, int32_t n);
void nspsbSub3(const float* src1, const float* src2, float* dst, int32_t n);
void nspdbSub3(const double* src1, const double* src2, double* dst, int32_t n);
void nspsbMpy1(float value, float* dst, int32_t n);
void nspdbMpy1(double value, double* dst, int32_t n);
void nspsbMpy2(const float* src, float* dst, int32_t n);
void nspdbMpy2(const double* src, double* dst, int32_t n);
void nspsbMpy3(const float* src1, const float* src2, float* dst, int32_t n);
void nspdbMpy3(const double* src1, const double* src2, double* dst, int32_t n);
void nspcbAdd1(ComplexFloat value, ComplexFloat* dst, int32_t n);
void nspzbAdd1(ComplexDouble value, ComplexDouble* dst, int32_t n);
void nspcbAdd2(const ComplexFloat* src, ComplexFloat* dst, int32_t n);
void nspzbAdd2(const ComplexDouble* src, ComplexDouble* dst, int32_t n);
void nspcbAdd3(const ComplexFloat* src1, const ComplexFloat* src2, ComplexFloat* dst, int32_t n);
void nspzbAdd3(const ComplexDouble* src1, const ComplexDouble* src2, ComplexDouble* dst, int32_t n);
void nspcbMpy1(ComplexFloat value, ComplexFloat* dst, int32_t n);
void nspzbMpy1(ComplexDouble value, ComplexDouble* dst, int32_t n);
void nspcbMpy2(const ComplexFloat* src, ComplexFloat* dst, int32_t n);
void nspzbMpy2(const ComplexDouble* src, ComplexDouble* dst, int32_t n);
void nspcbMpy3(const ComplexFloat* src1, const ComplexFloat* src2, ComplexFloat* dst, int32_t n);
void nspzbMpy3(const ComplexDouble* src1, const ComplexDouble* src2, ComplexDouble* dst, int32_t n);

// Complex conversions.
/// dst[i] = src[i].re.
void nspcbReal(const ComplexFloat* src, float* dst, int32_t n);
void nspzbReal(const ComplexDouble* src, double* dst, int32_t n);
/// dst[i] = src[i].im.
void nspcbImag(const ComplexFloat* src, float* dst, int32_t n);
void nspzbImag(const ComplexDouble* src, double* dst, int32_t n);
/// re[i] = src[i].re, im[i] = src[i].im.
void nspcbCplxTo2Real(const ComplexFloat* src, float* re, float* im, int32_t n);
void nspzbCplxTo2Real(const ComplexDouble* src, double* re, double* im, int32_t n);
/// dst[i] = (re[i], im[i]).
void nspcb2RealToCplx(const float* re, const float* im, ComplexFloat* dst, int32_t n);
void nspzb2RealToCplx(const double* re, const double* im, ComplexDouble* dst, int32_t n);
/// magnitude[i] = |src[i]|, phase[i] = atan2(im, re) in radians (-pi to pi).
void nspcbCartToPolar(const ComplexFloat* src, float* magnitude, float* phase, int32_t n);
void nspzbCartToPolar(const ComplexDouble* src, double* magnitude, double* phase, int32_t n);
/// dst[i] = (magnitude[i]·cos(phase[i]), magnitude[i]·sin(phase[i])).
void nspcbPolarToCart(const float* magnitude, const float* phase, ComplexFloat* dst, int32_t n);
void nspzbPolarToCart(const double* magnitude, const double* phase, ComplexDouble* dst, int32_t n);
/// magnitude[i] = sqrt(re² + im²).
void nspcbMag(const ComplexFloat* src, float* magnitude, int32_t n);
void nspzbMag(const ComplexDouble* src, double* magnitude, int32_t n);
/// phase[i] = atan2(src[i].im, src[i].re) in radians.
void nspcbPhase(const ComplexFloat* src, float* phase, int32_t n);
void nspzbPhase(const ComplexDouble* src, double* phase, int32_t n);
/// phase[i] = atan2(im[i], re[i]) in radians.
void nspsbrPhase(const float* re, const float* im, float* phase, int32_t n);
void nspdbrPhase(const double* re, const double* im, double* phase, int32_t n);
/// spectrum[i] = src[i].re² + src[i].im².
void nspcbPowerSpectr(const ComplexFloat* src, float* spectrum, int32_t n);
void nspzbPowerSpectr(const ComplexDouble* src, double* spectrum, int32_t n);
/// spectrum[i] = re[i]² + im[i]².
void nspsbrPowerSpectr(const float* re, const float* im, float* spectrum, int32_t n);
void nspdbrPowerSpectr(const double* re, const double* im, double* spectrum, int32_t n);

// Thresholds. relation kThresholdLess: a value below threshold becomes
// threshold; kThresholdGreater: a value above threshold becomes threshold;
// any other code changes nothing. Complex values are limited in magnitude,
// keeping their phase (a zero value limited from below becomes
// (threshold, 0)). Thresh1 works in place, Thresh2 from src to dst.
void nspsbThresh1(float* vec, int32_t n, float threshold, int32_t relation);
void nspdbThresh1(double* vec, int32_t n, double threshold, int32_t relation);
void nspcbThresh1(ComplexFloat* vec, int32_t n, float threshold, int32_t relation);
void nspzbThresh1(ComplexDouble* vec, int32_t n, double threshold, int32_t relation);
void nspsbThresh2(const float* src, float* dst, int32_t n, float threshold, int32_t relation);
void nspdbThresh2(const double* src, double* dst, int32_t n, double threshold, int32_t relation);
void nspcbThresh2(const ComplexFloat* src, ComplexFloat* dst, int32_t n, float threshold, int32_t relation);
void nspzbThresh2(const ComplexDouble* src, ComplexDouble* dst, int32_t n, double threshold,
                  int32_t relation);

// Inverse thresholds: the reciprocal 1/v of each value whose magnitude is at
// least threshold; a smaller value is first brought to magnitude threshold
// (keeping its sign or phase; zero counts as positive real), so the result's
// magnitude never exceeds 1/threshold. InvThresh1 in place, InvThresh2 from
// src to dst.
void nspsbInvThresh1(float* vec, int32_t n, float threshold);
void nspdbInvThresh1(double* vec, int32_t n, double threshold);
void nspcbInvThresh1(ComplexFloat* vec, int32_t n, float threshold);
void nspzbInvThresh1(ComplexDouble* vec, int32_t n, double threshold);
void nspsbInvThresh2(const float* src, float* dst, int32_t n, float threshold);
void nspdbInvThresh2(const double* src, double* dst, int32_t n, double threshold);
void nspcbInvThresh2(const ComplexFloat* src, ComplexFloat* dst, int32_t n, float threshold);
void nspzbInvThresh2(const ComplexDouble* src, ComplexDouble* dst, int32_t n, double threshold);

}  // namespace vector_library

// Every library function the toolbox calls, for building VectorLibrary and
// tables over it: X(name) once per function.
#define VARNOSKEL_VECTOR_LIBRARY_FUNCTIONS(X)                                                     \
    X(nspsbCopy) X(nspdbCopy) X(nspwbCopy) X(nspcbCopy) X(nspzbCopy)                             \
    X(nspsbSet) X(nspdbSet) X(nspsbZero) X(nspdbZero)                                            \
    X(nspsbAdd2) X(nspdbAdd2) X(nspsbAdd3) X(nspdbAdd3)                                          \
    X(nspsbSub2) X(nspdbSub2) X(nspsbSub3) X(nspdbSub3)                                          \
    X(nspsbMpy1) X(nspdbMpy1) X(nspsbMpy2) X(nspdbMpy2) X(nspsbMpy3) X(nspdbMpy3)                \
    X(nspcbAdd1) X(nspzbAdd1) X(nspcbAdd2) X(nspzbAdd2) X(nspcbAdd3) X(nspzbAdd3)                \
    X(nspcbMpy1) X(nspzbMpy1) X(nspcbMpy2) X(nspzbMpy2) X(nspcbMpy3) X(nspzbMpy3)                \
    X(nspcbReal) X(nspzbReal) X(nspcbImag) X(nspzbImag)                                          \
    X(nspcbCplxTo2Real) X(nspzbCplxTo2Real) X(nspcb2RealToCplx) X(nspzb2RealToCplx)              \
    X(nspcbCartToPolar) X(nspzbCartToPolar) X(nspcbPolarToCart) X(nspzbPolarToCart)              \
    X(nspcbMag) X(nspzbMag) X(nspcbPhase) X(nspzbPhase) X(nspsbrPhase) X(nspdbrPhase)            \
    X(nspcbPowerSpectr) X(nspzbPowerSpectr) X(nspsbrPowerSpectr) X(nspdbrPowerSpectr)            \
    X(nspsbThresh1) X(nspdbThresh1) X(nspcbThresh1) X(nspzbThresh1)                              \
    X(nspsbThresh2) X(nspdbThresh2) X(nspcbThresh2) X(nspzbThresh2)                              \
    X(nspsbInvThresh1) X(nspdbInvThresh1) X(nspcbInvThresh1) X(nspzbInvThresh1)                  \
    X(nspsbInvThresh2) X(nspdbInvThresh2) X(nspcbInvThresh2) X(nspzbInvThresh2)

/// The seam: one entry point per library function, with that function's
/// arguments. A build that links the external library fills one with its
/// functions; tests fill one with recorders.
struct VectorLibrary {
#define VARNOSKEL_VECTOR_LIBRARY_ENTRY(name) decltype(&vector_library::name) name;
    VARNOSKEL_VECTOR_LIBRARY_FUNCTIONS(VARNOSKEL_VECTOR_LIBRARY_ENTRY)
#undef VARNOSKEL_VECTOR_LIBRARY_ENTRY
};

/// Our equivalents (vector_library::), a static table.
const VectorLibrary& builtinVectorLibrary() noexcept;

/// The entry points the forwarding routines call now.
const VectorLibrary& activeVectorLibrary() noexcept;

/// Makes `library` the active one (null restores the built-in table) and
/// returns the previous one. The table must outlive its use. Not
/// thread-safe: install it while no routine runs.
const VectorLibrary* setActiveVectorLibrary(const VectorLibrary* library) noexcept;

}  // namespace varnoskel
