#include "detectors/iir_cascade.h"

#include "detectors/dither.h"
#include "detectors/filter_design.h"

namespace varnoskel {
namespace {

// A section whose newest output lies strictly within +-1e-15 (a 64-bit
// constant) has its output history cleared, so that a decaying recursion does
// not run on in ever smaller values.
constexpr double kFlushThreshold = 1e-15;

bool withinFlushBand(double newestOutput) noexcept
{
    return newestOutput > -kFlushThreshold && newestOutput < kFlushThreshold;
}

// The lanes a section recursion runs in: one channel in a double, or two
// channels in the two 64-bit lanes of an SSE2 register (channel 0 low).
// Each operation rounds every lane as the scalar instruction does; nothing
// is fused.
struct OneChannel {
    using Lane = double;
    static constexpr int kCount = 1;
    static double splat(double v) noexcept { return v; }
    static double add(double a, double b) noexcept { return a + b; }
    static double sub(double a, double b) noexcept { return a - b; }
    static double mul(double a, double b) noexcept { return a * b; }
    static double gather(double* const* records, int k) noexcept { return records[0][k]; }
    static double load(const float* const* rows, std::int32_t j) noexcept { return static_cast<double>(rows[0][j]); }
    static void store(float* const* rows, std::int32_t j, double y) noexcept { rows[0][j] = static_cast<float>(y); }
    static double lane(double v, int) noexcept { return v; }
};

#if VARNOSKEL_VECTOR_PATHS
struct ChannelPair {
    using Lane = __m128d;
    static constexpr int kCount = 2;
    static __m128d splat(double v) noexcept { return _mm_set1_pd(v); }
    static __m128d add(__m128d a, __m128d b) noexcept { return _mm_add_pd(a, b); }
    static __m128d sub(__m128d a, __m128d b) noexcept { return _mm_sub_pd(a, b); }
    static __m128d mul(__m128d a, __m128d b) noexcept { return _mm_mul_pd(a, b); }
    static __m128d gather(double* const* records, int k) noexcept { return _mm_set_pd(records[1][k], records[0][k]); }
    static __m128d load(const float* const* rows, std::int32_t j) noexcept
    {
        return _mm_set_pd(static_cast<double>(rows[1][j]), static_cast<double>(rows[0][j]));
    }
    static void store(float* const* rows, std::int32_t j, __m128d y) noexcept
    {
        const __m128 rounded = _mm_cvtpd_ps(y);
        rows[0][j] = _mm_cvtss_f32(rounded);
        rows[1][j] = simd::secondLane(rounded);
    }
    static double lane(__m128d v, int lane) noexcept
    {
        return lane == 0 ? _mm_cvtsd_f64(v) : _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
    }
};
#endif

// The recursion of one section of order 2 or 4 in one set of lanes, its
// histories in named values so that they stay in registers:
//   order 2: y = ((b1 x[n-1] + (b0 x + b2 x[n-2])) - a1 y[n-1]) - a2 y[n-2]
//   order 4: y = ((((b2 x[n-2] + (b0 x + b4 x[n-4])) - a4 y[n-4]) - a3 y[n-3])
//                - a2 y[n-2]) - a1 y[n-1]
// in this order. b1 and b3 of a fourth-order section are not used (a
// band-pass design makes them exactly zero).
template <int Order, class L>
struct SectionRecursion {
    using Lane = typename L::Lane;
    Lane b0, bMid, bLast;  // bMid: b1 (order 2) or b2 (order 4); bLast: b2 or b4
    Lane a1, a2, a3, a4;
    Lane x1, x2, x3, x4;  // x[n-1] .. x[n-4]
    Lane y1, y2, y3, y4;  // y[n-1] .. y[n-4]

    Lane step(Lane x) noexcept
    {
        Lane y;
        if constexpr (Order == 2) {
            y = L::sub(L::sub(L::add(L::mul(bMid, x1), L::add(L::mul(b0, x), L::mul(bLast, x2))), L::mul(a1, y1)),
                       L::mul(a2, y2));
        } else {
            y = L::sub(L::add(L::mul(bMid, x2), L::add(L::mul(b0, x), L::mul(bLast, x4))), L::mul(a4, y4));
            y = L::sub(L::sub(L::sub(y, L::mul(a3, y3)), L::mul(a2, y2)), L::mul(a1, y1));
            x4 = x3;
            x3 = x2;
            y4 = y3;
            y3 = y2;
        }
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// One section over frameCount samples of L::kCount channels: the lane l
// channel takes its input at j from source(j) (once per sample, in order),
// writes destinations[l] (the same row as the source's in place is fine: a
// row is read at j before it is written at j) and keeps its histories in
// inputHistory[l] and outputHistory[l]. At the end of the block each lane's
// output history is flushed on its own.
template <int Order, class L, class Source>
void runSection(const double* numerator, const double* denominator, double* const* inputHistory,
                double* const* outputHistory, Source&& source, float* const* destinations,
                std::int32_t frameCount) noexcept
{
    using Lane = typename L::Lane;
    const Lane zero = L::splat(0.0);
    SectionRecursion<Order, L> r;
    r.b0 = L::splat(numerator[0]);
    r.bMid = L::splat(numerator[Order == 2 ? 1 : 2]);
    r.bLast = L::splat(numerator[Order]);
    r.a1 = L::splat(denominator[0]);
    r.a2 = L::splat(denominator[1]);
    r.a3 = Order == 4 ? L::splat(denominator[2]) : zero;
    r.a4 = Order == 4 ? L::splat(denominator[3]) : zero;
    r.x1 = L::gather(inputHistory, 1);
    r.x2 = L::gather(inputHistory, 2);
    r.x3 = Order == 4 ? L::gather(inputHistory, 3) : zero;
    r.x4 = Order == 4 ? L::gather(inputHistory, 4) : zero;
    r.y1 = L::gather(outputHistory, 0);
    r.y2 = L::gather(outputHistory, 1);
    r.y3 = Order == 4 ? L::gather(outputHistory, 2) : zero;
    r.y4 = Order == 4 ? L::gather(outputHistory, 3) : zero;
    for (std::int32_t j = 0; j < frameCount; ++j) L::store(destinations, j, r.step(source(j)));

    const Lane xs[5] = {zero, r.x1, r.x2, r.x3, r.x4};
    const Lane ys[5] = {zero, r.y1, r.y2, r.y3, r.y4};
    for (int lane = 0; lane < L::kCount; ++lane) {
        const bool flush = withinFlushBand(L::lane(ys[1], lane));
        if (frameCount > 0) inputHistory[lane][0] = L::lane(xs[1], lane);
        for (int k = 1; k <= Order; ++k) {
            inputHistory[lane][k] = L::lane(xs[k], lane);
            outputHistory[lane][k - 1] = flush ? 0.0 : L::lane(ys[k], lane);
        }
    }
}

// The engine's dither on the way into the first section: the input of
// lane l at sample j is ditherSample(audio, the next value of the lane's
// own generator state), widened, exactly as the dithered row would hold it.
struct DitheredOne {
    const float* audio;
    std::uint32_t state;
    double operator()(std::int32_t j) noexcept
    {
        return static_cast<double>(ditherSample(audio[j], stepDither(state)));
    }
};

#if VARNOSKEL_VECTOR_PATHS
struct DitheredPair {
    const float* audio0;
    const float* audio1;
    std::uint32_t state0, state1;
    __m128d operator()(std::int32_t j) noexcept
    {
        // Both lanes as ditherSample forms them: widened, multiplied,
        // subtracted, multiplied, added, rounded once, widened again.
        const std::int32_t r0 = stepDither(state0);
        const std::int32_t r1 = stepDither(state1);
        const __m128d r = _mm_set_pd(static_cast<double>(r1), static_cast<double>(r0));
        const __m128d offset = _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(r, _mm_set1_pd(kDitherUnit)), _mm_set1_pd(kDitherHalf)),
                                          _mm_set1_pd(kDitherAmplitude));
        const __m128d x = _mm_set_pd(static_cast<double>(audio1[j]), static_cast<double>(audio0[j]));
        return _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(x, offset)));
    }
};
#endif

}  // namespace

IirCascade::IirCascade(std::int32_t channelCount, float sampleRate, FilterKind kind,
                       float frequency1, float frequency2, std::int32_t order) noexcept
    : channelCount_(channelCount), sampleRate_(static_cast<double>(sampleRate))
{
    status_ = 0;
    if (order < 1) {
        order = 2;
        status_ = -1;
    }
    if (order % 2 != 0) {
        order = order + 1;
        status_ = -2;
    }
    order_ = order;
    sectionCount_ = order / 2;
    coefficientsPerSection_ = kind >= FilterKind::BandPass ? 5 : 3;

    // Every record starts at 0.0: the coefficient records so that a refused
    // construction-time design leaves a silent filter rather than undefined
    // values, the histories because the filter starts at rest. A negative
    // channel count gives no allocation and an invalid cascade.
    denominators_ = platform::ChannelRows<double>(sectionCount_, SectionRecordLength);
    numerators_ = platform::ChannelRows<double>(sectionCount_, SectionRecordLength);
    if (!denominators_.valid() || !numerators_.valid() || channelCount_ < 0) return;
    const std::int64_t histories = static_cast<std::int64_t>(channelCount_) * sectionCount_;
    if (histories > INT32_MAX) return;
    outputHistory_ = platform::ChannelRows<double>(static_cast<std::int32_t>(histories), SectionRecordLength);
    inputHistory_ = platform::ChannelRows<double>(static_cast<std::int32_t>(histories), SectionRecordLength);
    valid_ = outputHistory_.valid() && inputHistory_.valid();
    if (!valid_) return;

    // The design's result is not kept: a refused design leaves the silent records.
    design(kind, frequency1, frequency2);
}

std::int32_t IirCascade::design(FilterKind kind, float frequency1, float frequency2) noexcept
{
    const float rate = static_cast<float>(sampleRate_);
    if (kind >= FilterKind::BandPass)
        return designBandFilter(numerators_.rows(), denominators_.rows(), order_, frequency1, frequency2, rate,
                                kind);
    return designEdgeFilter(numerators_.rows(), denominators_.rows(), order_, frequency1, rate, kind);
}

void IirCascade::redesign(FilterKind kind, float frequency1, float frequency2) noexcept
{
    if (!valid_) return;
    design(kind, frequency1, frequency2);
}

void IirCascade::reset() noexcept
{
    if (!valid_) return;
    inputHistory_.zero();
    outputHistory_.zero();
}

std::int32_t IirCascade::sectionCoefficients(std::int32_t section, double* numeratorOut,
                                             double* denominatorOut) const noexcept
{
    if (valid_) {
        const double* numerator = numerators_[section - 1];
        const double* denominator = denominators_[section - 1];
        for (std::int32_t k = 0; k < coefficientsPerSection_; ++k) numeratorOut[k] = numerator[k];
        for (std::int32_t k = 0; k < coefficientsPerSection_ - 1; ++k) denominatorOut[k] = denominator[k];
    }
    return coefficientsPerSection_ - 1;
}

template <simd::Path path, class FirstSource>
void IirCascade::run(FirstSource&& firstSource, float* const* output, std::int32_t frameCount) noexcept
{
    const bool fourthOrder = coefficientsPerSection_ != 3;
    auto runChannels = [&]<class L>(std::int32_t c) {
        for (std::int32_t s = 0; s < sectionCount_; ++s) {
            constexpr int lanes = L::kCount;
            double* inputHistory[lanes];
            double* outputHistory[lanes];
            for (int l = 0; l < lanes; ++l) {
                inputHistory[l] = inputHistory_[(c + l) * sectionCount_ + s];
                outputHistory[l] = outputHistory_[(c + l) * sectionCount_ + s];
            }
            // Later sections work in place on the output of the one before.
            const auto section = [&](auto&& source) {
                if (fourthOrder)
                    runSection<4, L>(numerators_[s], denominators_[s], inputHistory, outputHistory, source,
                                     output + c, frameCount);
                else
                    runSection<2, L>(numerators_[s], denominators_[s], inputHistory, outputHistory, source,
                                     output + c, frameCount);
            };
            if (s == 0) {
                section(firstSource.template lanes<L>(c));
            } else {
                float* const* rows = output + c;
                section([rows](std::int32_t j) { return L::load(rows, j); });
            }
        }
    };
    std::int32_t c = 0;
#if VARNOSKEL_VECTOR_PATHS
    if constexpr (simd::kVector<path>)
        for (; c + 2 <= channelCount_; c += 2) runChannels.template operator()<ChannelPair>(c);
#endif
    for (; c < channelCount_; ++c) runChannels.template operator()<OneChannel>(c);
}

namespace {

// The first section's input read from rows.
struct RowSource {
    float* const* rows;
    template <class L>
    auto lanes(std::int32_t c) const noexcept
    {
        float* const* from = rows + c;
        return [from](std::int32_t j) { return L::load(from, j); };
    }
};

// The first section's input dithered as it is read: channel c draws from
// the generator state of its first sample, c × frameCount steps on.
struct DitherSource {
    const float* const* audio;
    std::uint32_t state;
    std::int32_t frameCount;
    template <class L>
    auto lanes(std::int32_t c) const noexcept
    {
        const std::uint32_t first = ditherStateAfter(state, static_cast<std::uint64_t>(c) * static_cast<std::uint64_t>(frameCount));
#if VARNOSKEL_VECTOR_PATHS
        if constexpr (L::kCount == 2) {
            const std::uint32_t second =
                ditherStateAfter(first, static_cast<std::uint64_t>(frameCount));
            return DitheredPair{audio[c], audio[c + 1], first, second};
        } else
#endif
            return DitheredOne{audio[c], first};
    }
};

}  // namespace

template <simd::Path path>
std::int32_t IirCascade::process(float* const* input, float* const* output, std::int32_t frameCount) noexcept
{
    if (!valid_) return frameCount;
    run<path>(RowSource{input}, output, frameCount);
    return frameCount;
}

template <simd::Path path>
std::int32_t IirCascade::processDithered(const float* const* audio, float* const* output, std::int32_t frameCount,
                                         std::uint32_t& state) noexcept
{
    if (!valid_) return frameCount;
    if (frameCount < 0) frameCount = 0;
    run<path>(DitherSource{audio, state, frameCount}, output, frameCount);
    if (frameCount > 0)
        state = ditherStateAfter(state, static_cast<std::uint64_t>(channelCount_) * static_cast<std::uint64_t>(frameCount));
    return frameCount;
}

template std::int32_t IirCascade::process<simd::Path::scalar>(float* const*, float* const*, std::int32_t) noexcept;
template std::int32_t IirCascade::process<simd::Path::vector>(float* const*, float* const*, std::int32_t) noexcept;

template std::int32_t IirCascade::processDithered<simd::Path::scalar>(const float* const*, float* const*, std::int32_t,
                                                                        std::uint32_t&) noexcept;
template std::int32_t IirCascade::processDithered<simd::Path::vector>(const float* const*, float* const*, std::int32_t,
                                                                        std::uint32_t&) noexcept;

}  // namespace varnoskel
