#include "detectors/iir_cascade.h"

#include "detectors/filter_design.h"
#include "platform/memory.h"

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
    for (std::int32_t c = 0; c < channelCount_; ++c) {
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
