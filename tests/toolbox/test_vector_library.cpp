// Our equivalents of the vector library functions: argument order and the
// semantics their headers state, a few functions of each family.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "toolbox/vector_library.h"

namespace varnoskel {
namespace {

using namespace vector_library;

// Outputs of float, double and complex functions are all widened to double, so one table and one
// comparison loop serve them.
struct SemanticsCase {
    const char* function;
    std::function<std::vector<double>()> run;  // the outputs, complex ones as re, im
    std::vector<double> expected;
};

template <class T>
std::vector<double> values(const T* v, int n)
{
    return std::vector<double>(v, v + n);
}
// Flattens complex values in order, real part before imaginary: {1, 2}, {3, 4} becomes 1, 2, 3, 4.
template <class C>
std::vector<double> parts(const C* z, int n)
{
    std::vector<double> out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), {double(z[i].re), double(z[i].im)});
    return out;
}

TEST(VectorLibraryEquivalents, DoWhatTheirNamesSay)
{
    const double kHalfPi = std::atan2(1.0, 0.0);
    // Each lambda owns its arrays, so cases do not affect one another. Worked values: (1 + 2i)(3 +
    // 4i) = (3 - 8) + (4 + 6)i = -5 + 10i. For the inverse with threshold 0.5 the limit is 1/0.5 =
    // 2, so 4 gives 0.25, 0.1 gives 2 instead of 10, and 0 gives 2.
    const SemanticsCase cases[] = {
        {"nspdbAdd2: dst += src", [] { double s[] = {1, 2}, d[] = {10, 20}; nspdbAdd2(s, d, 2); return values(d, 2); },
         {11, 22}},
        {"nspsbSub2: dst -= src", [] { float s[] = {1, 2}, d[] = {10, 20}; nspsbSub2(s, d, 2); return values(d, 2); },
         {9, 18}},
        {"nspsbSub3: dst = src1 - src2",
         [] { float a[] = {5, 7}, b[] = {1, 2}, d[2]; nspsbSub3(a, b, d, 2); return values(d, 2); }, {4, 5}},
        {"nspdbMpy1: dst *= value", [] { double d[] = {1, -3}; nspdbMpy1(2.0, d, 2); return values(d, 2); },
         {2, -6}},
        {"nspsbSet, nspsbZero: negative count writes nothing",
         [] { float d[] = {1, 1, 1}; nspsbSet(4.0f, d, 2); nspsbZero(d + 1, -1); return values(d, 3); }, {4, 4, 1}},
        {"nspcbMpy3: complex product",
         [] { ComplexFloat a[] = {{1, 2}}, b[] = {{3, 4}}, d[1]; nspcbMpy3(a, b, d, 1); return parts(d, 1); },
         {-5, 10}},
        {"nspzbAdd1: dst += value",
         [] { ComplexDouble d[] = {{1, 2}}; nspzbAdd1({0.5, -1}, d, 1); return parts(d, 1); }, {1.5, 1}},
        {"nspcbCplxTo2Real",
         [] { ComplexFloat z[] = {{1, 2}, {3, 4}}; float re[2], im[2]; nspcbCplxTo2Real(z, re, im, 2);
              // The real parts come first and the imaginary parts after them, hence 1, 3, 2, 4 and
              // not the interleaved order.
              auto out = values(re, 2); out.insert(out.end(), im, im + 2); return out; },
         {1, 3, 2, 4}},
        {"nspzb2RealToCplx",
         [] { double re[] = {1, 3}, im[] = {2, 4}; ComplexDouble z[2]; nspzb2RealToCplx(re, im, z, 2); return parts(z, 2); },
         {1, 2, 3, 4}},
        {"nspzbMag, nspcbPowerSpectr",
         [] { ComplexDouble z[] = {{3, -4}}; ComplexFloat c[] = {{3, -4}}; double m; float p;
              // For 3 - 4i the magnitude is 5 and the power 9 + 16 = 25, with no square root
              // taken.
              nspzbMag(z, &m, 1); nspcbPowerSpectr(c, &p, 1); return std::vector<double>{m, p}; },
         {5, 25}},
        {"nspdbrPhase: atan2(im, re)",
         [] { double re[] = {0, -1}, im[] = {1, 0}, ph[2]; nspdbrPhase(re, im, ph, 2); return values(ph, 2); },
         {kHalfPi, 2 * kHalfPi}},
        {"nspsbThresh1 less, then greater",
         [] { float v[] = {0.1f, 0.75f, 2.0f}; nspsbThresh1(v, 3, 0.5f, kThresholdLess);
              // The first call raises 0.1 to 0.5 and the second lowers 2.0 to 1.0. The 0.75 lies
              // between the limits and passes both unchanged.
              nspsbThresh1(v, 3, 1.0f, kThresholdGreater); return values(v, 3); },
         {0.5, 0.75, 1.0}},
        {"nspzbThresh2 greater: magnitude limited, phase kept",
         [] { ComplexDouble s[] = {{3, 4}, {0.3, 0.4}}, d[2]; nspzbThresh2(s, d, 2, 1.0, kThresholdGreater);
              // 3 + 4i has magnitude 5 and is scaled to magnitude 1, giving 0.6 + 0.8i. 0.3 + 0.4i
              // has magnitude 0.5, below the limit, and is copied as it is.
              return parts(d, 2); },
         {0.6, 0.8, 0.3, 0.4}},
        {"nspdbInvThresh2: 1/v, at most 1/threshold in magnitude",
         [] { double s[] = {4, 0.1, -0.1, 0}, d[4]; nspdbInvThresh2(s, d, 4, 0.5); return values(d, 4); },
         {0.25, 2, -2, 2}},
        {"nspzbInvThresh1",
         [] { ComplexDouble v[] = {{0, 2}, {0, 0}}; nspzbInvThresh1(v, 2, 0.5); return parts(v, 2); },
         {0, -0.5, 2, 0}},
    };
    for (const SemanticsCase& c : cases) {
        SCOPED_TRACE(c.function);
        const std::vector<double> out = c.run();
        // Must stop the test on a mismatch, because the loop below indexes both vectors by the
        // length of out.
        ASSERT_EQ(out.size(), c.expected.size());
        // The tolerance allows for rounding, for instance in the scaled parts 0.6 and 0.8.
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-7) << "output " << i;
    }
}

}  // namespace
}  // namespace varnoskel
