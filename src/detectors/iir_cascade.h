// A multichannel cascade of Butterworth sections (see filter_design.h). All
// channels share the section coefficients; every channel has its own input and
// output history in every section, so the filter runs on across blocks.
// Samples are 32-bit floats at the interface and between sections;
// coefficients, histories and each section's recursion are 64-bit floats.
//
// The cascade holds second-order sections (kinds LowPass, HighPass) or
// fourth-order sections (BandPass, BandStop), fixed at construction.
//
// Refused designs: the coefficient records start silent (every coefficient
// 0.0, so every output sample is 0.0) before the construction-time design. A
// design refused at construction (for instance a band edge above half the
// sample rate) leaves the cascade silent until a redesign succeeds; a refused
// redesign keeps the previous coefficients.
#pragma once

#include <cstdint>

#include "detectors/filter_design.h"
#include "platform/channel_rows.h"
#include "platform/simd.h"

namespace varnoskel {

class IirCascade {
public:
    /// Allocates and designs an order-`order` cascade of `kind` for
    /// `channelCount` channels at `sampleRate` Hz. `frequency1` is the cutoff
    /// (LowPass, HighPass) or lower band edge, `frequency2` the upper band edge.
    /// An order below 1 becomes 2 (status -1); an odd order is raised by one
    /// (status -2). Histories start at zero. On allocation failure valid() is false.
    IirCascade(std::int32_t channelCount, float sampleRate, FilterKind kind, float frequency1,
               float frequency2, std::int32_t order) noexcept;
    ~IirCascade() = default;
    IirCascade(const IirCascade&) = delete;
    IirCascade& operator=(const IirCascade&) = delete;

    /// False when an allocation failed at construction. Such a cascade is
    /// never processed: process() returns frameCount and touches nothing,
    /// reset() and redesign() do nothing.
    bool valid() const noexcept { return valid_; }

    /// Filters frameCount samples of every channel from input[c] into
    /// output[c] (which may be input[c]); input is only read. Returns frameCount.
    /// Allocates nothing. At the end of every call (also for frameCount <= 0) a
    /// section whose newest output lies strictly within +-1e-15 has its output
    /// history set to zero. The vector path runs two channels at once, one
    /// in each 64-bit lane, through the same recursion as the scalar path.
    template <simd::Path path = simd::kPath>
    std::int32_t process(float* const* input, float* const* output, std::int32_t frameCount) noexcept;

    /// process with the click analysis engine's dither applied to the input
    /// on the way in: the result of ditherRow over the rows of `audio` in
    /// channel order from `state`, filtered as process filters it, without
    /// storing the dithered rows; `state` ends channels × frameCount steps on.
    /// frameCount below 0 counts as 0.
    template <simd::Path path = simd::kPath>
    std::int32_t processDithered(const float* const* audio, float* const* output, std::int32_t frameCount,
                                 std::uint32_t& state) noexcept;

    /// Sets every history of every channel and section to zero; coefficients stay.
    void reset() noexcept;

    /// Designs new coefficients for the same order and sample rate; kind must
    /// stay in the construction group (LowPass/HighPass or BandPass/BandStop).
    /// Histories stay, so the filter carries on with the new coefficients. A
    /// refused design changes nothing.
    void redesign(FilterKind kind, float frequency1, float frequency2) noexcept;

    /// The order correction made at construction: 0, -1 (order below 1) or -2 (odd order).
    std::int32_t status() const noexcept { return status_; }

    /// The order in effect (even, at least 2) and its number of sections (order / 2).
    std::int32_t order() const noexcept { return order_; }
    std::int32_t sectionCount() const noexcept { return sectionCount_; }

    /// Copies the coefficients of `section` (1 .. sectionCount()): b0..b2 and
    /// a1, a2 of a second-order section, or b0..b4 and a1..a4 of a fourth-order
    /// one. Returns 2 or 4 (coefficients per section - 1). Copies nothing when
    /// the cascade is not valid().
    std::int32_t sectionCoefficients(std::int32_t section, double* numeratorOut,
                                     double* denominatorOut) const noexcept;

private:
    // Every section over every channel; the first takes its input from
    // firstSource.lanes<L>(c), the others from the output rows.
    template <simd::Path path, class FirstSource>
    void run(FirstSource&& firstSource, float* const* output, std::int32_t frameCount) noexcept;
    std::int32_t design(FilterKind kind, float frequency1, float frequency2) noexcept;

    std::int32_t channelCount_;
    double sampleRate_;               // Hz; given and handed back to the design as a 32-bit float
    platform::ChannelRows<double> denominators_;  // sectionCount_ records: a1 a2 (a3 a4)
    platform::ChannelRows<double> numerators_;    // sectionCount_ records: b0 b1 b2 (b3 b4)
    // Row channel × sectionCount_ + section of each: y[n-1] y[n-2] (y[n-3] y[n-4]),
    // and last x, x[n-1] x[n-2] (x[n-3] x[n-4]).
    platform::ChannelRows<double> outputHistory_;
    platform::ChannelRows<double> inputHistory_;
    std::int32_t order_;
    std::int32_t sectionCount_;
    std::int32_t coefficientsPerSection_;  // 3 for second-order sections, 5 for fourth-order
    std::int32_t status_;
    bool valid_ = false;
};

}  // namespace varnoskel
