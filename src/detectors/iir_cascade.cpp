#include "detectors/iir_cascade.h"

#include "detectors/filter_design.h"
#include "platform/memory.h"

#if VARNOSKEL_CASCADE_PAIRS
#include <emmintrin.h>
#endif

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

// An array of `count` null pointers, or null when the allocation fails.
template <class T>
T** allocatePointerArray(std::int32_t count) noexcept
{
    T** pointers = platform::allocateArray<T*>(count);
    if (pointers != nullptr)
        for (std::int32_t k = 0; k < count; ++k) pointers[k] = nullptr;
    return pointers;
}

// One record of SectionRecordLength 64-bit floats, all 0.0, or null.
double* allocateZeroRecord() noexcept
{
    double* record = platform::allocateArray<double>(SectionRecordLength);
    if (record != nullptr)
        for (std::int32_t k = 0; k < SectionRecordLength; ++k) record[k] = 0.0;
    return record;
}

// Fills `records` (count entries, already null) with zero records; false when
// an allocation failed.
bool allocateZeroRecords(double** records, std::int32_t count) noexcept
{
    for (std::int32_t k = 0; k < count; ++k) {
        records[k] = allocateZeroRecord();
        if (records[k] == nullptr) return false;
    }
    return true;
}

// Releases `count` records and then the array that points to them; null entries
// and a null array are ignored.
void releaseRecords(double** records, std::int32_t count) noexcept
{
    if (records == nullptr) return;
    for (std::int32_t k = 0; k < count; ++k) platform::release(records[k]);
    platform::release(records);
}

}  // namespace

IirCascade::IirCascade(std::int32_t channelCount, float sampleRate, std::int32_t kind,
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
    coefficientsPerSection_ = kind >= BandPass ? 5 : 3;

    // Every record starts at 0.0: the coefficient records so that a refused
    // construction-time design leaves a silent filter rather than undefined
    // values, the histories because the filter starts at rest.
    bool allocated = true;
    denominators_ = allocatePointerArray<double>(sectionCount_);
    numerators_ = allocatePointerArray<double>(sectionCount_);
    allocated = denominators_ != nullptr && numerators_ != nullptr &&
                allocateZeroRecords(numerators_, sectionCount_) &&
                allocateZeroRecords(denominators_, sectionCount_);

    // A negative channel count gives no allocation and an invalid cascade.
    if (allocated) {
        outputHistory_ = allocatePointerArray<double*>(channelCount_);
        inputHistory_ = allocatePointerArray<double*>(channelCount_);
        allocated = outputHistory_ != nullptr && inputHistory_ != nullptr;
    }
    for (std::int32_t c = 0; allocated && c < channelCount_; ++c) {
        inputHistory_[c] = allocatePointerArray<double>(sectionCount_);
        outputHistory_[c] = allocatePointerArray<double>(sectionCount_);
        allocated = inputHistory_[c] != nullptr && outputHistory_[c] != nullptr &&
                    allocateZeroRecords(inputHistory_[c], sectionCount_) &&
                    allocateZeroRecords(outputHistory_[c], sectionCount_);
    }
    valid_ = allocated;
    if (!valid_) return;

    // The design's result is not kept: a refused design leaves the silent records.
    design(kind, frequency1, frequency2);
}

IirCascade::~IirCascade() { release(); }

void IirCascade::release() noexcept
{
    for (std::int32_t c = 0; c < channelCount_; ++c) {
        if (inputHistory_ != nullptr) releaseRecords(inputHistory_[c], sectionCount_);
        if (outputHistory_ != nullptr) releaseRecords(outputHistory_[c], sectionCount_);
    }
    platform::release(inputHistory_);
    platform::release(outputHistory_);
    releaseRecords(numerators_, sectionCount_);
    releaseRecords(denominators_, sectionCount_);
    inputHistory_ = outputHistory_ = nullptr;
    numerators_ = denominators_ = nullptr;
}

std::int32_t IirCascade::design(std::int32_t kind, float frequency1, float frequency2) noexcept
{
    const float rate = static_cast<float>(sampleRate_);
    if (kind >= BandPass)
        return designBandFilter(numerators_, denominators_, order_, frequency1, frequency2, rate, kind);
    return designEdgeFilter(numerators_, denominators_, order_, frequency1, rate, kind);
}

void IirCascade::redesign(std::int32_t kind, float frequency1, float frequency2) noexcept
{
    if (!valid_) return;
    design(kind, frequency1, frequency2);
}

void IirCascade::reset() noexcept
{
    if (!valid_) return;
    for (std::int32_t c = 0; c < channelCount_; ++c) {
        for (std::int32_t s = 0; s < sectionCount_; ++s) {
            for (std::int32_t k = 0; k < coefficientsPerSection_; ++k) {
                inputHistory_[c][s][k] = 0.0;
                outputHistory_[c][s][k] = 0.0;
            }
        }
    }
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

std::int32_t IirCascade::process(float* const* input, float* const* output, std::int32_t frameCount) noexcept
{
    if (!valid_) return frameCount;
    const bool fourthOrder = coefficientsPerSection_ != 3;
    std::int32_t c = 0;
#if VARNOSKEL_CASCADE_PAIRS
    // Two channels at a time, one in each 64-bit lane (see processPair).
    for (; c + 2 <= channelCount_; c += 2)
        for (std::int32_t s = 0; s < sectionCount_; ++s) {
            const float* const sources[2] = {s == 0 ? input[c] : output[c], s == 0 ? input[c + 1] : output[c + 1]};
            if (fourthOrder)
                processPair<4>(sources, output + c, frameCount, s, c);
            else
                processPair<2>(sources, output + c, frameCount, s, c);
        }
#endif
    for (; c < channelCount_; ++c) {
        for (std::int32_t s = 0; s < sectionCount_; ++s) {
            // Later sections work in place on the output of the one before.
            const float* source = s == 0 ? input[c] : output[c];
            if (fourthOrder)
                processFourthOrder(source, output[c], frameCount, numerators_[s], denominators_[s],
                                   inputHistory_[c][s], outputHistory_[c][s]);
            else
                processSecondOrder(source, output[c], frameCount, numerators_[s], denominators_[s],
                                   inputHistory_[c][s], outputHistory_[c][s]);
        }
    }
    return frameCount;
}

#if VARNOSKEL_CASCADE_PAIRS
// The recursions of processSecondOrder (Order 2) and processFourthOrder
// (Order 4) for channels c and c + 1 together, channel c in the low 64-bit
// lane. Every lane goes through the same products, sums and differences in
// the same order as the scalar code, each rounded to double as there (SSE2
// packed arithmetic rounds each lane exactly as the scalar instruction
// does; nothing is fused), and is rounded to float once at the store; so
// each channel's output and histories are those of the scalar code, bit for
// bit. The two channels' rows are distinct, and a row is read at j before
// it is written at j, so the in-place sections work as before.
template <int Order>
void IirCascade::processPair(const float* const* sources, float* const* destinations, std::int32_t frameCount,
                             std::int32_t s, std::int32_t c) noexcept
{
    const double* numerator = numerators_[s];
    const double* denominator = denominators_[s];
    double* inputHistory[2] = {inputHistory_[c][s], inputHistory_[c + 1][s]};
    double* outputHistory[2] = {outputHistory_[c][s], outputHistory_[c + 1][s]};
    // x[k] and y[k] hold x[n-k] and y[n-k] of both channels (index 0
    // unused); they go through named registers in the loop below.
    __m128d x[5];
    __m128d y[5];
    for (int k = 1; k <= 4; ++k) {
        x[k] = k <= Order ? _mm_set_pd(inputHistory[1][k], inputHistory[0][k]) : _mm_setzero_pd();
        y[k] = k <= Order ? _mm_set_pd(outputHistory[1][k - 1], outputHistory[0][k - 1]) : _mm_setzero_pd();
    }
    __m128d x1 = x[1], x2 = x[2], x3 = x[3], x4 = x[4];
    __m128d y1 = y[1], y2 = y[2], y3 = y[3], y4 = y[4];
    const __m128d b0 = _mm_set1_pd(numerator[0]);
    const __m128d bMid = _mm_set1_pd(numerator[Order == 2 ? 1 : 2]);  // b1, or b2 of fourth order
    const __m128d bLast = _mm_set1_pd(numerator[Order]);                // b2, or b4
    const __m128d a1 = _mm_set1_pd(denominator[0]);
    const __m128d a2 = _mm_set1_pd(denominator[1]);
    const __m128d a3 = _mm_set1_pd(Order == 4 ? denominator[2] : 0.0);
    const __m128d a4 = _mm_set1_pd(Order == 4 ? denominator[3] : 0.0);
    const float* source0 = sources[0];
    const float* source1 = sources[1];
    float* destination0 = destinations[0];
    float* destination1 = destinations[1];
    for (std::int32_t j = 0; j < frameCount; ++j) {
        const __m128d input = _mm_set_pd(static_cast<double>(source1[j]), static_cast<double>(source0[j]));
        __m128d sum;
        if constexpr (Order == 2) {
            // ((b1 x[n-1] + (b0 x + b2 x[n-2])) - a1 y[n-1]) - a2 y[n-2]
            sum = _mm_add_pd(_mm_mul_pd(bMid, x1), _mm_add_pd(_mm_mul_pd(b0, input), _mm_mul_pd(bLast, x2)));
            sum = _mm_sub_pd(_mm_sub_pd(sum, _mm_mul_pd(a1, y1)), _mm_mul_pd(a2, y2));
        } else {
            // ((((b2 x[n-2] + (b0 x + b4 x[n-4])) - a4 y[n-4]) - a3 y[n-3]) - a2 y[n-2]) - a1 y[n-1]
            sum = _mm_add_pd(_mm_mul_pd(bMid, x2), _mm_add_pd(_mm_mul_pd(b0, input), _mm_mul_pd(bLast, x4)));
            sum = _mm_sub_pd(_mm_sub_pd(sum, _mm_mul_pd(a4, y4)), _mm_mul_pd(a3, y3));
            sum = _mm_sub_pd(_mm_sub_pd(sum, _mm_mul_pd(a2, y2)), _mm_mul_pd(a1, y1));
        }
        const __m128 rounded = _mm_cvtpd_ps(sum);
        destination0[j] = _mm_cvtss_f32(rounded);
        destination1[j] = _mm_cvtss_f32(_mm_shuffle_ps(rounded, rounded, _MM_SHUFFLE(1, 1, 1, 1)));
        x4 = x3;
        x3 = x2;
        x2 = x1;
        x1 = input;
        y4 = y3;
        y3 = y2;
        y2 = y1;
        y1 = sum;
    }
    x[1] = x1, x[2] = x2, x[3] = x3, x[4] = x4;
    y[1] = y1, y[2] = y2, y[3] = y3, y[4] = y4;
    for (int lane = 0; lane < 2; ++lane) {
        double xs[Order + 1];
        double ys[Order + 1];
        for (int k = 1; k <= Order; ++k) {
            xs[k] = lane == 0 ? _mm_cvtsd_f64(x[k]) : _mm_cvtsd_f64(_mm_unpackhi_pd(x[k], x[k]));
            ys[k] = lane == 0 ? _mm_cvtsd_f64(y[k]) : _mm_cvtsd_f64(_mm_unpackhi_pd(y[k], y[k]));
        }
        // The block's end as in the scalar code.
        if (withinFlushBand(ys[1]))
            for (int k = 1; k <= Order; ++k) ys[k] = 0.0;
        if (frameCount > 0) inputHistory[lane][0] = xs[1];
        for (int k = 1; k <= Order; ++k) {
            inputHistory[lane][k] = xs[k];
            outputHistory[lane][k - 1] = ys[k];
        }
    }
}
#endif

// y = ((b1 x[n-1] + (b0 x + b2 x[n-2])) - a1 y[n-1]) - a2 y[n-2], in this order.
void IirCascade::processSecondOrder(const float* source, float* destination, std::int32_t frameCount,
                                    const double* numerator, const double* denominator,
                                    double* inputHistory, double* outputHistory) noexcept
{
    const double b0 = numerator[0], b1 = numerator[1], b2 = numerator[2];
    const double a1 = denominator[0], a2 = denominator[1];
    double x1 = inputHistory[1], x2 = inputHistory[2];
    double y1 = outputHistory[0], y2 = outputHistory[1];
    for (std::int32_t j = 0; j < frameCount; ++j) {
        const double x = static_cast<double>(source[j]);
        const double y = ((b1 * x1 + (b0 * x + b2 * x2)) - a1 * y1) - a2 * y2;
        destination[j] = static_cast<float>(y);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
    if (withinFlushBand(y1)) y1 = y2 = 0.0;
    if (frameCount > 0) inputHistory[0] = x1;
    inputHistory[1] = x1;
    inputHistory[2] = x2;
    outputHistory[0] = y1;
    outputHistory[1] = y2;
}

// y = ((((b2 x[n-2] + (b0 x + b4 x[n-4])) - a4 y[n-4]) - a3 y[n-3]) - a2 y[n-2])
//     - a1 y[n-1], in this order. b1 and b3 are not used (a band-pass design
// makes them exactly zero).
void IirCascade::processFourthOrder(const float* source, float* destination, std::int32_t frameCount,
                                    const double* numerator, const double* denominator,
                                    double* inputHistory, double* outputHistory) noexcept
{
    const double b0 = numerator[0], b2 = numerator[2], b4 = numerator[4];
    const double a1 = denominator[0], a2 = denominator[1], a3 = denominator[2], a4 = denominator[3];
    double x1 = inputHistory[1], x2 = inputHistory[2], x3 = inputHistory[3], x4 = inputHistory[4];
    double y1 = outputHistory[0], y2 = outputHistory[1], y3 = outputHistory[2], y4 = outputHistory[3];
    for (std::int32_t j = 0; j < frameCount; ++j) {
        const double x = static_cast<double>(source[j]);
        const double y = ((((b2 * x2 + (b0 * x + b4 * x4)) - a4 * y4) - a3 * y3) - a2 * y2) - a1 * y1;
        destination[j] = static_cast<float>(y);
        x4 = x3;
        x3 = x2;
        x2 = x1;
        x1 = x;
        y4 = y3;
        y3 = y2;
        y2 = y1;
        y1 = y;
    }
    if (withinFlushBand(y1)) y1 = y2 = y3 = y4 = 0.0;
    if (frameCount > 0) inputHistory[0] = x1;
    inputHistory[1] = x1;
    inputHistory[2] = x2;
    inputHistory[3] = x3;
    inputHistory[4] = x4;
    outputHistory[0] = y1;
    outputHistory[1] = y2;
    outputHistory[2] = y3;
    outputHistory[3] = y4;
}

}  // namespace varnoskel
