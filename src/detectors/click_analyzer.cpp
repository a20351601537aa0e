#include "detectors/click_analyzer.h"

#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "detectors/filter_design.h"
#include "detectors/row_table.h"
#include "detectors/truncation.h"
#include "platform/math.h"
#include "platform/memory.h"

namespace varnoskel {
namespace {

// Delays, in samples, that the engine is built around.
constexpr std::int32_t kMagnitudeDelay = 606;  // median delay 6 + half the mean's window 600
constexpr std::int32_t kInitialLatency = 607;
constexpr std::int32_t kDelayLineBlock = 4096;
constexpr std::int32_t kMedianWindow = 13;
constexpr std::int32_t kMeanWindow = 1200;

thread_local std::uint32_t ditherState = 1;

// The generator's multiplier and increment (32-bit, wrapping).
constexpr std::uint32_t kDitherMultiplier = 214013u;
constexpr std::uint32_t kDitherIncrement = 2531011u;

// One step of the generator on a state held by the caller.
inline std::int32_t stepDither(std::uint32_t& state) noexcept
{
    state = state * kDitherMultiplier + kDitherIncrement;
    return static_cast<std::int32_t>((state >> 16) & 0x7FFFu);
}

}  // namespace

std::int32_t nextDither() noexcept { return stepDither(ditherState); }

namespace {

// The multiplier and increment of s generator steps at once: the state
// after s steps = multiplier(s) × state + increment(s), mod 2^32.
constexpr std::uint32_t multiplierOfSteps(int steps)
{
    std::uint32_t m = 1;
    for (int s = 0; s < steps; ++s) m *= kDitherMultiplier;
    return m;
}
constexpr std::uint32_t incrementOfSteps(int steps)
{
    std::uint32_t c = 0;
    for (int s = 0; s < steps; ++s) c = c * kDitherMultiplier + kDitherIncrement;
    return c;
}

}  // namespace

void ditherRow(float* dithered, const float* x, std::int32_t n, std::uint32_t& state) noexcept
{
    // k is the 32-bit float nearest 1/32767; 0.5 and 3e-8 are 32-bit constants.
    const double k = static_cast<double>(3.0518509447574615e-05f);
    const double half = static_cast<double>(0.5f);
    const double amplitude = static_cast<double>(3e-8f);
    std::int32_t j = 0;
#if defined(__SSE2__)
    // Four samples at a time: lane l holds the state of sample j + l, and
    // all four lanes advance by four steps at once (the 32-bit products are
    // formed from SSE2's 64-bit ones; unsigned arithmetic wraps as the scalar
    // generator's does). The 15-bit values convert to double exactly, and
    // each lane is multiplied, subtracted, multiplied, added and rounded as
    // the scalar code below (SSE2 rounds every lane as the scalar
    // instruction does and fuses nothing).
    if (n >= 4) {
        const __m128i stepFour = _mm_set1_epi32(static_cast<std::int32_t>(multiplierOfSteps(4)));
        const __m128i addFour = _mm_set1_epi32(static_cast<std::int32_t>(incrementOfSteps(4)));
        const __m128i fifteenBits = _mm_set1_epi32(0x7FFF);
        const __m128d kv = _mm_set1_pd(k), halfv = _mm_set1_pd(half), amplitudev = _mm_set1_pd(amplitude);
        auto after = [state](int steps) {
            return static_cast<std::int32_t>(multiplierOfSteps(steps) * state + incrementOfSteps(steps));
        };
        __m128i states = _mm_setr_epi32(after(1), after(2), after(3), after(4));
        for (;;) {
            const __m128i r = _mm_and_si128(_mm_srli_epi32(states, 16), fifteenBits);
            const __m128 samples = _mm_loadu_ps(x + j);
            const __m128d rLow = _mm_cvtepi32_pd(r);
            const __m128d rHigh = _mm_cvtepi32_pd(_mm_shuffle_epi32(r, _MM_SHUFFLE(3, 2, 3, 2)));
            const __m128d low = _mm_add_pd(_mm_cvtps_pd(samples),
                                           _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(rLow, kv), halfv), amplitudev));
            const __m128d high = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(samples, samples)),
                                            _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(rHigh, kv), halfv), amplitudev));
            _mm_storeu_ps(dithered + j, _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)));
            j += 4;
            if (j + 4 > n) break;
            // 32-bit products of lanes 0 and 2, then of lanes 1 and 3, interleaved back.
            const __m128i even = _mm_mul_epu32(states, stepFour);
            const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(states, 32), stepFour);
            states = _mm_add_epi32(_mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                                      _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0))),
                                   addFour);
        }
        state = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(states, _MM_SHUFFLE(3, 3, 3, 3))));
    }
#endif
    for (; j < n; ++j) {
        const double r = static_cast<double>(stepDither(state));
        dithered[j] = static_cast<float>(static_cast<double>(x[j]) + (r * k - half) * amplitude);
    }
}

ClickAnalyzer::ClickAnalyzer(float sampleRate, std::int32_t channels, bool bandPass) noexcept
    : sampleRate_(sampleRate),
      channels_(channels),
      audioDelay_(channels, kInitialLatency, kDelayLineBlock),
      magnitudeDelay_(channels, kMagnitudeDelay, kDelayLineBlock),
      delayedAudio_(allocateTable<float>(channels, kCapacity)),
      magnitude_(allocateTable<float>(channels, kCapacity)),
      localMean_(allocateTable<float>(channels, kCapacity)),
      ditheredInput_(allocateTable<float>(channels, kCapacity)),
      median_(allocateTable<float>(channels, kCapacity)),
      holdCounters_(platform::allocateArray<std::int32_t>(channels)),
      cascade_(channels, sampleRate, bandPass ? BandPass : HighPass, bandPass ? 2000.0f : 15000.0f,
               15000.0f, 2),
      runningMean_(channels, kMeanWindow)
{
    if (holdCounters_ != nullptr)
        for (std::int32_t c = 0; c < channels; ++c) holdCounters_[c] = 0;
    runningMedians_ = platform::allocateArray<RunningMedian>(channels);
    if (runningMedians_ != nullptr)
        for (std::int32_t c = 0; c < channels; ++c) new (&runningMedians_[c]) RunningMedian(kMedianWindow);
    zeroTable(median_, channels, kCapacity);
    zeroTable(ditheredInput_, channels, kCapacity);
    if (valid()) reset();
}

ClickAnalyzer::~ClickAnalyzer()
{
    if (runningMedians_ != nullptr) {
        for (std::int32_t c = 0; c < channels_; ++c) runningMedians_[c].~RunningMedian();
        platform::release(runningMedians_);
    }
    releaseTable(delayedAudio_, channels_);
    releaseTable(magnitude_, channels_);
    releaseTable(localMean_, channels_);
    releaseTable(ditheredInput_, channels_);
    releaseTable(median_, channels_);
    platform::release(holdCounters_);
}

bool ClickAnalyzer::valid() const noexcept
{
    if (!audioDelay_.isValid() || !magnitudeDelay_.isValid() || delayedAudio_ == nullptr ||
        magnitude_ == nullptr || localMean_ == nullptr || ditheredInput_ == nullptr ||
        median_ == nullptr || holdCounters_ == nullptr || !cascade_.valid() ||
        !runningMean_.valid() || runningMedians_ == nullptr)
        return false;
    for (std::int32_t c = 0; c < channels_; ++c)
        if (!runningMedians_[c].valid()) return false;
    return true;
}

void ClickAnalyzer::reset() noexcept
{
    audioDelay_.clear();
    magnitudeDelay_.clear();
    cascade_.reset();
    runningMean_.reset();
    for (std::int32_t c = 0; c < channels_; ++c) runningMedians_[c].reset();
    zeroTable(delayedAudio_, channels_, kCapacity);
    zeroTable(magnitude_, channels_, kCapacity);
    zeroTable(localMean_, channels_, kCapacity);
}

void ClickAnalyzer::setHighPass(float cutoff) noexcept { cascade_.redesign(HighPass, cutoff, cutoff); }

void ClickAnalyzer::setBandPass(float low, float high) noexcept
{
    cascade_.redesign(BandPass, low, high);
    // 20000 and 0.5 are 32-bit constants (both exact); the quotient is double.
    const double bandTerm =
        static_cast<double>(20000.0f) / (static_cast<double>(high) - static_cast<double>(low)) +
        static_cast<double>(0.5f);
    latency_ = runningMedians_[0].delay() + runningMean_.halfWindow() + truncateToInt32(bandTerm);
    audioDelay_.setDelay(latency_);
}

std::int32_t ClickAnalyzer::process(std::int32_t* const* flags, float* const* audio,
                                    std::int32_t n) noexcept
{
    if (n > kCapacity) return -1;

    audioDelay_.process(audio, 0, delayedAudio_, 0, n);

    // Dither: one generator step per sample, channel by channel. The
    // thread's state is read once and written back once per block: where
    // thread-local storage is emulated (MinGW) every access is a call.
    std::uint32_t state = ditherState;
    for (std::int32_t c = 0; c < channels_; ++c) ditherRow(ditheredInput_[c], audio[c], n, state);
    ditherState = state;

    cascade_.process(ditheredInput_, magnitude_, n);
    for (std::int32_t c = 0; c < channels_; ++c) {
        float* m = magnitude_[c];
        std::int32_t j = 0;
#if defined(__SSE2__)
        // fabs clears the sign bit and nothing else (also of not-a-number),
        // four samples at a time.
        const __m128 magnitudeBits = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        for (; j + 4 <= n; j += 4) _mm_storeu_ps(m + j, _mm_and_ps(_mm_loadu_ps(m + j), magnitudeBits));
#endif
        for (; j < n; ++j) m[j] = std::fabs(m[j]);
    }
    for (std::int32_t c = 0; c < channels_; ++c) runningMedians_[c].process(median_[c], magnitude_[c], n);
    runningMean_.process(localMean_, median_, n);
    magnitudeDelay_.process(magnitude_, 0, magnitude_, 0, n);

    for (std::int32_t c = 0; c < channels_; ++c) {
        decideClicks(magnitude_[c], localMean_[c], flags[c], n, holdCounters_[c], thresholdScale_,
                     minimumLead_, minimumHold_);
        if (n > 0) std::memcpy(audio[c], delayedAudio_[c], sizeof(float) * static_cast<std::size_t>(n));
    }
    return 0;
}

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

#if defined(__SSE2__)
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
inline unsigned quietGroup(const float* F, const float* A, unsigned boundedBits, __m128d margin) noexcept
{
    const __m128 magnitudes = _mm_loadu_ps(F);
    const unsigned loud = static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(magnitudes, _mm_set1_ps(0.005f))));
    if (loud == 0) return 15u;
    const __m128 means = _mm_loadu_ps(A);
    const __m128d floorValue = _mm_set1_pd(kThresholdFloor);
    const __m128d magnitude0 = _mm_cvtps_pd(magnitudes);
    const __m128d magnitude1 = _mm_cvtps_pd(_mm_movehl_ps(magnitudes, magnitudes));
    const __m128d base0 = _mm_add_pd(_mm_cvtps_pd(means), floorValue);
    const __m128d base1 = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(means, means)), floorValue);
    const __m128d z0 = _mm_mul_pd(magnitude0, margin);
    const __m128d z1 = _mm_mul_pd(magnitude1, margin);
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

void decideClicks(const float* F, const float* A, std::int32_t* f, std::int32_t n,
                  std::int32_t& holdCounter, float thresholdScale, std::int32_t minimumLead,
                  std::int32_t minimumHold) noexcept
{
    std::int32_t H = holdCounter;
    const double s = static_cast<double>(thresholdScale);
    const double twenty = static_cast<double>(20.0f);
    // The bound needs a positive, finite scale; 20 s is exact in double.
    const bool bounded = s > 0.0 && s < 0x1p100;
    const double marginPerScale = bounded ? (1.0 + 0x1p-10) / (twenty * s) : 0.0;

    // Samples before this index go one by one (a group with a possible onset).
    std::int32_t singlyUntil = 0;
    for (std::int32_t j = 0; j < n; ++j) {
#if defined(__SSE2__)
        // With no hold running, four samples without a possible onset leave
        // the hold as it is and take flag 0 each: decided all at once.
        if (H <= 0 && j >= singlyUntil && j + 4 <= n) {
            if (quietGroup(F + j, A + j, bounded ? 15u : 0u, _mm_set1_pd(marginPerScale)) == 15u) {
                f[j] = f[j + 1] = f[j + 2] = f[j + 3] = 0;
                j += 3;
                continue;
            }
            singlyUntil = j + 4;
        }
#endif
        f[j] = 0;
        // Sample j is an onset when r × F[j] > 1 and F[j] > 0.005, with the
        // ratio factor r = 1 / T rounded to a 32-bit float and T = (A[j] +
        // 1e-10)^1.15 × s × 20 + 1e-10. The second comparison is tested
        // first: below 0.005 (or not a number) the threshold is not needed.
        // r is used further only in a run, and a run starts at an onset.
        const double magnitude = static_cast<double>(F[j]);
        if (magnitude > kOnsetLevel) {
            const double base = static_cast<double>(A[j]) + kThresholdFloor;
            if (!(bounded && certainlyBelowThreshold(magnitude, base, marginPerScale))) {
                const double T = thresholdPower(base) * s * twenty + kThresholdFloor;
                const double ratio = static_cast<double>(static_cast<float>(1.0 / T));
                if (ratio * magnitude > 1.0) {
                    std::int32_t k = j;
                    float peak = 0.0f;
                    do {
                        const double q = ratio * static_cast<double>(F[k]);
                        if (static_cast<double>(peak) < q) peak = static_cast<float>(q);
                        ++k;
                    } while (k != n && ratio * static_cast<double>(F[k]) > 1.0);

                    const double p = static_cast<double>(peak);
                    std::int32_t lead = truncateToInt32(p * 0.75 + 0.49);
                    if (lead < minimumLead) lead = minimumLead;
                    std::int32_t hold = truncateToInt32(p * 2.0 + 0.5);
                    if (hold < minimumHold) hold = minimumHold;

                    // The lead never reaches into the previous block.
                    const std::int64_t from = static_cast<std::int64_t>(j) - lead;
                    for (std::int64_t l = from < 0 ? 0 : from; l < k; ++l) f[l] = 1;
                    j = k - 1;
                    // Holds of overlapping runs add up (32-bit, wrapping).
                    H = static_cast<std::int32_t>(static_cast<std::uint32_t>(H) +
                                                  static_cast<std::uint32_t>(hold));
                }
            }
        }
        if (H > 0) {
            f[j] = 1;
            --H;
        }
    }
    holdCounter = H;
}

}  // namespace varnoskel
