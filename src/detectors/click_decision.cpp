#include "detectors/click_decision.h"

#include <cstring>

#include "detectors/truncation.h"
#include "platform/math.h"

namespace varnoskel {
namespace {

// 32-bit constants of the threshold, widened to double as it is formed.
const double kThresholdFloor = static_cast<double>(1e-10f);
const double kThresholdExponent = static_cast<double>(1.15f);  // 1.149999976158142
const double kOnsetLevel = static_cast<double>(0.005f);

// The power of the local mean in the threshold: the one place where the
// power function is called.
inline double thresholdPower(double base) noexcept { return platform::pow(base, kThresholdExponent); }

// log2 of a positive normal double, bounded from below by its exponent plus
// the top 20 bits of its fraction: for v = 2^E (1 + f) this is E + f', with
// f' <= f < f' + 2^-20. The high 32 bits less the exponent bias, as a
// 32-bit integer, convert exactly, so the result is exact. The subtraction
// wraps (unsigned) so that the value of any other double, which the caller
// computes and then ignores, is defined too.
inline double log2Floor(double v) noexcept
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const auto high = static_cast<std::uint32_t>(bits >> 32);
    const auto unbiased = static_cast<std::int32_t>(high - (std::uint32_t{1023} << 20));
    return static_cast<double>(unbiased) * (1.0 / 1048576.0);
}

// Bounds of log2Floor: log2(1 + f) >= f on [0, 1], so log2(v) >= E + f >=
// log2Floor(v); and log2(1 + f) - f peaks at 0.0860713... (at 1 + f =
// 1/ln 2), so log2(v) < log2Floor(v) + 2^-20 + 0.0860714 < log2Floor(v) +
// 0.0861. The constant below adds 0.0001 for the roundings of the test.
constexpr double kLog2Excess = 0.0862;
// Normal, finite doubles well inside the range where log2Floor holds.
constexpr double kSmallestBounded = 0x1p-1000;
constexpr double kLargestBounded = 0x1p1000;

// Whether the onset test r × magnitude > 1 is certainly false, decided
// without the power function; false when it cannot be decided so.
// `marginPerScale` is (1 + 2^-10) / (20 s), with s > 0 the threshold scale.
//
// Proof. With x = base and e = 1.149999976158142, let z = magnitude ×
// marginPerScale (one rounding). The test below gives log2Floor(z) + 0.0861
// <= e log2Floor(x) after its two roundings (each under 2^-42 here), so
// log2(z) <= e log2(x) and z <= x^e, hence
//     20 s x^e >= magnitude (1 + 2^-10) (1 - 2^-52).
// The onset test fl(r × magnitude) > 1 needs r × magnitude > 1 exactly. The
// ratio factor r = fl32(fl(1 / T)) <= (1 / T)(1 + 2^-23), and T =
// fl(fl(fl(P s) 20) + 1e-10) >= P s 20 (1 - 2^-52) for the power P >= 0 (the
// positive 1e-10 can only raise T). With P >= x^e (1 - 2^-20), which any
// power function in use meets by a wide margin (the C library's is within
// one unit in the last place, 2^-52), the test would need
//     magnitude > 20 s x^e (1 - 2^-19) >= magnitude (1 + 2^-10)(1 - 2^-19)(1 - 2^-52),
// which exceeds magnitude: impossible. Outside the bounded range (also for
// a negative or not-a-number base) nothing is decided here.
inline bool certainlyBelowThreshold(double magnitude, double base, double marginPerScale) noexcept
{
    // Evaluated whole, without branches: it is all but always true.
    const double z = magnitude * marginPerScale;
    const bool inRange = (base >= kSmallestBounded) & (base <= kLargestBounded) & (z >= kSmallestBounded) &
                         (z <= kLargestBounded);
    return inRange & (log2Floor(z) + kLog2Excess <= kThresholdExponent * log2Floor(base));
}

#if VARNOSKEL_VECTOR_PATHS
// Samples j to j + 3 where no onset is possible: bit l set when sample j + l
// fails F > 0.005, or when the scale is bounded and the sample passes a test
// that implies certainlyBelowThreshold. A clear bit only sends the sample
// through the scalar code, so the test need only be sufficient:
//  - F > 0.005 in double equals F > 0.005f in float (0.005f widens exactly);
//  - the range test on the high 32 bits alone (as signed integers, which
//    also rejects negative values and not-a-number) admits only doubles in
//    [2^-1000, 2^1000), inside the scalar range;
//  - within it, each lane goes through the scalar code's operations on the
//    same doubles (widening, z, base, log2Floor from the high 32 bits less
//    the bias, the sum, the product, the comparison; SSE2 rounds every lane
//    as the scalar instruction does), so it decides as the scalar code.
inline unsigned quietGroup(const float* magnitude, const float* localMean, unsigned boundedBits,
                           __m128d margin) noexcept
{
    const __m128 magnitudes = _mm_loadu_ps(magnitude);
    const unsigned loud = static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(magnitudes, _mm_set1_ps(0.005f))));
    if (loud == 0) return 15u;
    const __m128 means = _mm_loadu_ps(localMean);
    const __m128d floorValue = _mm_set1_pd(kThresholdFloor);
    const simd::DoublePairs wideMagnitudes = simd::widen(magnitudes);
    const simd::DoublePairs wideMeans = simd::widen(means);
    const __m128d base0 = _mm_add_pd(wideMeans.low, floorValue);
    const __m128d base1 = _mm_add_pd(wideMeans.high, floorValue);
    const __m128d z0 = _mm_mul_pd(wideMagnitudes.low, margin);
    const __m128d z1 = _mm_mul_pd(wideMagnitudes.high, margin);
    // High 32 bits of the four z and of the four bases.
    const __m128i zHigh = _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(z0), _mm_castpd_ps(z1), _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i baseHigh =
        _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(base0), _mm_castpd_ps(base1), _MM_SHUFFLE(3, 1, 3, 1)));
    // 2^-1000 and 2^1000 have biased exponents 23 and 2023, fraction 0.
    const __m128i lowestHigh = _mm_set1_epi32(23 << 20);
    const __m128i beyondHigh = _mm_set1_epi32(2023 << 20);
    const __m128i belowLowest = _mm_sub_epi32(lowestHigh, _mm_set1_epi32(1));
    const __m128i inRange =
        _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(zHigh, belowLowest), _mm_cmplt_epi32(zHigh, beyondHigh)),
                      _mm_and_si128(_mm_cmpgt_epi32(baseHigh, belowLowest), _mm_cmplt_epi32(baseHigh, beyondHigh)));
    // log2Floor of all four: the high 32 bits less the bias, times 2^-20.
    const __m128i bias = _mm_set1_epi32(static_cast<std::int32_t>(std::uint32_t{1023} << 20));
    const __m128i zLog = _mm_sub_epi32(zHigh, bias);
    const __m128i baseLog = _mm_sub_epi32(baseHigh, bias);
    const __m128d unit = _mm_set1_pd(1.0 / 1048576.0);
    const __m128d excess = _mm_set1_pd(kLog2Excess);
    const __m128d exponent = _mm_set1_pd(kThresholdExponent);
    const __m128d below0 = _mm_cmple_pd(_mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(zLog), unit), excess),
                                        _mm_mul_pd(exponent, _mm_mul_pd(_mm_cvtepi32_pd(baseLog), unit)));
    const __m128d below1 =
        _mm_cmple_pd(_mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(zLog, zLog)), unit), excess),
                     _mm_mul_pd(exponent, _mm_mul_pd(_mm_cvtepi32_pd(_mm_unpackhi_epi64(baseLog, baseLog)), unit)));
    const unsigned below = static_cast<unsigned>(_mm_movemask_pd(below0) | (_mm_movemask_pd(below1) << 2));
    const unsigned certain = below & static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(inRange))) & boundedBits;
    return (~loud & 15u) | certain;
}
#endif

}  // namespace

template <simd::Path path>
void decideClicks(const float* magnitudes, const float* localMean, std::int32_t* flags, std::int32_t n,
                  std::int32_t& holdCounter, float thresholdScale, std::int32_t minimumLead,
                  std::int32_t minimumHold) noexcept
{
    std::int32_t holdLeft = holdCounter;
    const double s = static_cast<double>(thresholdScale);
    const double twenty = static_cast<double>(20.0f);
    // The bound needs a positive, finite scale; 20 s is exact in double.
    const bool bounded = s > 0.0 && s < 0x1p100;
    const double marginPerScale = bounded ? (1.0 + 0x1p-10) / (twenty * s) : 0.0;

    // Samples before this index go one by one (a group with a possible onset).
    [[maybe_unused]] std::int32_t singlyUntil = 0;
    for (std::int32_t j = 0; j < n; ++j) {
#if VARNOSKEL_VECTOR_PATHS
        // With no hold running, four samples without a possible onset leave
        // the hold as it is and take flag 0 each: decided all at once.
        if (simd::kVector<path> && holdLeft <= 0 && j >= singlyUntil && j + 4 <= n) {
            if (quietGroup(magnitudes + j, localMean + j, bounded ? 15u : 0u, _mm_set1_pd(marginPerScale)) ==
                15u) {
                flags[j] = flags[j + 1] = flags[j + 2] = flags[j + 3] = 0;
                j += 3;
                continue;
            }
            singlyUntil = j + 4;
        }
#endif
        flags[j] = 0;
        // Sample j is an onset when r × F > 1 and F > 0.005 (F its
        // magnitude), with the ratio factor r = 1 / T rounded to a 32-bit
        // float and T = (A + 1e-10)^1.15 × s × 20 + 1e-10 (A its local
        // mean). The second comparison is tested first: below 0.005 (or not
        // a number) the threshold is not needed.
        // r is used further only in a run, and a run starts at an onset.
        const double magnitude = static_cast<double>(magnitudes[j]);
        if (magnitude > kOnsetLevel) {
            const double base = static_cast<double>(localMean[j]) + kThresholdFloor;
            if (!(bounded && certainlyBelowThreshold(magnitude, base, marginPerScale))) {
                const double T = thresholdPower(base) * s * twenty + kThresholdFloor;
                const double ratio = static_cast<double>(static_cast<float>(1.0 / T));
                if (ratio * magnitude > 1.0) {
                    std::int32_t k = j;
                    float peak = 0.0f;
                    do {
                        const double q = ratio * static_cast<double>(magnitudes[k]);
                        if (static_cast<double>(peak) < q) peak = static_cast<float>(q);
                        ++k;
                    } while (k != n && ratio * static_cast<double>(magnitudes[k]) > 1.0);

                    const double p = static_cast<double>(peak);
                    std::int32_t lead = truncateToInt32(p * 0.75 + 0.49);
                    if (lead < minimumLead) lead = minimumLead;
                    std::int32_t hold = truncateToInt32(p * 2.0 + 0.5);
                    if (hold < minimumHold) hold = minimumHold;

                    // The lead never reaches into the previous block.
                    const std::int64_t from = static_cast<std::int64_t>(j) - lead;
                    for (std::int64_t l = from < 0 ? 0 : from; l < k; ++l) flags[l] = 1;
                    j = k - 1;
                    // Holds of overlapping runs add up (32-bit, wrapping).
                    holdLeft = static_cast<std::int32_t>(static_cast<std::uint32_t>(holdLeft) +
                                                         static_cast<std::uint32_t>(hold));
                }
            }
        }
        if (holdLeft > 0) {
            flags[j] = 1;
            --holdLeft;
        }
    }
    holdCounter = holdLeft;
}

template void decideClicks<simd::Path::scalar>(const float*, const float*, std::int32_t*, std::int32_t,
                                               std::int32_t&, float, std::int32_t, std::int32_t) noexcept;
template void decideClicks<simd::Path::vector>(const float*, const float*, std::int32_t*, std::int32_t,
                                               std::int32_t&, float, std::int32_t, std::int32_t) noexcept;

}  // namespace varnoskel
