/*
 * Turns blocks of audio into click flags, and delays the audio so that both line up. Each block
 * passes through dither and filter cascade to a magnitude row; the median of that row feeds the
 * running mean, and the delayed magnitude is then compared with the mean. Filters, delay lines and
 * hold counters carry state between blocks, so a stream must be fed in order. Owners check valid()
 * after construction, set the frequencies, and only then call process.
 */
#include "detectors/click_analyzer.h"

#include <new>

#include "detectors/click_decision.h"
#include "detectors/dither.h"
#include "detectors/filter_design.h"
#include "detectors/magnitude.h"
#include "detectors/truncation.h"
#include "platform/memory.h"

namespace varnoskel {
namespace {

// Delays, in samples, that the engine is built around.
constexpr std::int32_t kMagnitudeDelay = 606;  // median delay 6 + half the mean's window 600
// One sample more than the magnitude delay. It has to equal the initial value of latency_, because
// a high-pass engine never sets its audio delay again.
constexpr std::int32_t kInitialLatency = 607;
constexpr std::int32_t kDelayLineBlock = 4096;
// A centred window of 13 lags by 6 samples and one of 1200 by 600, which gives the 606 of
// kMagnitudeDelay; changing either window means changing that delay too.
constexpr std::int32_t kMedianWindow = 13;
constexpr std::int32_t kMeanWindow = 1200;

}  // namespace

ClickAnalyzer::ClickAnalyzer(float sampleRate, std::int32_t channels, bool bandPass) noexcept
    : channels_(channels),
      audioDelay_(channels, kInitialLatency, kDelayLineBlock),
      magnitudeDelay_(channels, kMagnitudeDelay, kDelayLineBlock),
      magnitude_(channels, kCapacity),
      localMean_(channels, kCapacity),
      ditheredInput_(channels, kCapacity),
      median_(channels, kCapacity),
      holdCounters_(platform::allocateArray<std::int32_t>(channels)),
      cascade_(channels, sampleRate, bandPass ? FilterKind::BandPass : FilterKind::HighPass,
               bandPass ? 2000.0f : 15000.0f, 15000.0f, 2),
      runningMean_(channels, kMeanWindow)
{
    if (holdCounters_ != nullptr)
        for (std::int32_t c = 0; c < channels; ++c) holdCounters_[c] = 0;
    runningMedians_ = platform::allocateArray<RunningMedian>(channels);
    // allocateArray supplies the room and placement new builds each median in it, which is why the
    // destructor has to destroy them one by one before releasing the memory.
    if (runningMedians_ != nullptr)
        for (std::int32_t c = 0; c < channels; ++c) new (&runningMedians_[c]) RunningMedian(kMedianWindow);
    // reset uses the medians without a null test, so it may run only once every allocation is
    // known to have succeeded.
    if (valid()) reset();
}

ClickAnalyzer::~ClickAnalyzer()
{
    if (runningMedians_ != nullptr) {
        for (std::int32_t c = 0; c < channels_; ++c) runningMedians_[c].~RunningMedian();
        platform::release(runningMedians_);
    }
    platform::release(holdCounters_);
}

bool ClickAnalyzer::valid() const noexcept
{
    // The null test on runningMedians_ must come before the loop below, which dereferences it.
    if (!audioDelay_.valid() || !magnitudeDelay_.valid() || !magnitude_.valid() ||
        !localMean_.valid() || !ditheredInput_.valid() || !median_.valid() || holdCounters_ == nullptr ||
        !cascade_.valid() || !runningMean_.valid() || runningMedians_ == nullptr)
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
    // The dithered and median rows are not zeroed, since process fills them before reading them.
    magnitude_.zero();
    localMean_.zero();
}

void ClickAnalyzer::setHighPass(float cutoff) noexcept
{
    cascade_.redesign(FilterKind::HighPass, cutoff, cutoff);
}

void ClickAnalyzer::setBandPass(float low, float high) noexcept
{
    cascade_.redesign(FilterKind::BandPass, low, high);
    // 20000 and 0.5 are 32-bit constants (both exact); the quotient is double.
    const double bandTerm =
        static_cast<double>(20000.0f) / (static_cast<double>(high) - static_cast<double>(low)) +
        static_cast<double>(0.5f);
    // A narrower band gives a longer latency: 2000 to 15000 Hz adds truncation(1.54 + 0.5) = 2,
    // for 608 in all, while a band 1000 Hz wide adds 20, for 626. This reads the first median, so
    // the engine must be valid and have at least one channel.
    latency_ = runningMedians_[0].delay() + runningMean_.halfWindow() + truncateToInt32(bandTerm);
    audioDelay_.setDelay(latency_);
}

template <simd::Path path>
std::int32_t ClickAnalyzer::process(std::int32_t* const* flags, float* const* audio, std::int32_t n) noexcept
{
    // The working rows hold kCapacity samples, so a longer block would run past their ends.
    if (n > kCapacity) return -1;

    // The dither state is read once, advanced through all channels and stored back, so the next
    // block on this thread continues the sequence instead of repeating it.
    std::uint32_t dither = threadDitherState();
    if constexpr (simd::kVector<path>) {
        cascade_.processDithered<path>(audio, magnitude_.rows(), n, dither);
    } else {
        for (std::int32_t c = 0; c < channels_; ++c) ditherRow<path>(ditheredInput_[c], audio[c], n, dither);
        cascade_.process<path>(ditheredInput_.rows(), magnitude_.rows(), n);
    }
    setThreadDitherState(dither);
    // The audio is read only on the way into the cascade: from here on it
    // is delayed in place.
    audioDelay_.process(audio, 0, audio, 0, n);
    for (std::int32_t c = 0; c < channels_; ++c) takeMagnitude<path>(magnitude_[c], n);
    // The medians and the mean must be taken before the magnitude is delayed in place below.
    // Delaying it first would shift the mean by the same 606 samples and lose the alignment of
    // each sample with the centre of its window.
    for (std::int32_t c = 0; c < channels_; ++c) runningMedians_[c].process<path>(median_[c], magnitude_[c], n);
    runningMean_.process<path>(localMean_.rows(), median_.rows(), n);
    magnitudeDelay_.process(magnitude_.rows(), 0, magnitude_.rows(), 0, n);

    for (std::int32_t c = 0; c < channels_; ++c)
        decideClicks<path>(magnitude_[c], localMean_[c], flags[c], n, holdCounters_[c], thresholdScale_,
                           minimumLead_, minimumHold_);
    return 0;
}

// The template body is visible only in this source file, so both paths are instantiated here for
// callers elsewhere to link against.
template std::int32_t ClickAnalyzer::process<simd::Path::scalar>(std::int32_t* const*, float* const*,
                                                                 std::int32_t) noexcept;
template std::int32_t ClickAnalyzer::process<simd::Path::vector>(std::int32_t* const*, float* const*,
                                                                 std::int32_t) noexcept;

}  // namespace varnoskel
