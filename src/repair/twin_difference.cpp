#include "twin_difference.h"

#include "repair_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace varnoskel::repair {

namespace {

/// Of the two channels of a span, the one that carries it: its samples'
/// squared distance from the interpolation of the span (from the context
/// either side, the same in both) at least kApart times the other's and
/// the error the interpolation expects; and the other's within kOrdinary
/// times that error (it holds the music, as far as the model can tell), or
/// kDominant times (12 dB) below the carrier's: over a span of a few
/// samples the music's own distance strays past kOrdinary now and then,
/// and where the other channel carries a difference of its own that far
/// below, its copy still takes most of the damage away. Chosen on the
/// tuning seeds' dual-mono spans (docs/repair.md): a factor kApart of 1.2
/// to 2 told 10 of their 11 the same way, every one the right way; the
/// other channel's distance reached 2.8 on a span told right, and none
/// came near kDominant.
constexpr double kApart = 2.0;
constexpr double kOrdinary = 4.0;
constexpr double kDominant = 16.0;

}  // namespace

TwinDifference::TwinDifference(std::int32_t channels, std::int32_t context) : context_(std::max(1, context))
{
    for (std::int32_t first = 0; first < channels; ++first)
        for (std::int32_t second = first + 1; second < channels && second - first <= kPairReach; ++second) {
            Pair pair;
            pair.first = first;
            pair.second = second;
            pairs_.push_back(pair);
        }
    completed_.reserve(pairs_.size());
}

std::int64_t TwinDifference::reach() const
{
    std::int64_t reach = scanned_ + context_;
    for (const Pair& pair : pairs_)
        if (pair.open) reach = std::min(reach, pair.lastDiffer + 1 + context_);
    return reach;
}

void RepairStream::scanTwins()
{
    // Every run that starts before `known` has been added: the decision of
    // a span waits for them, so it is the same for any way of cutting the
    // stream and of adding its runs.
    const std::int64_t known = ended_ ? input_ : std::max<std::int64_t>(0, input_ - settings_.runDelay);
    const auto bits = [&](std::int32_t channel, std::int64_t offset) {
        const float value = sampleAt(channels_[static_cast<std::size_t>(channel)], offset);
        std::uint32_t word;
        std::memcpy(&word, &value, sizeof word);
        return word;
    };
    while (twins_.scanned() < known) {
        twins_.scan(std::min(known, twins_.reach()), bits);
        for (const TwinDifference::Span& span : twins_.completed()) decideDifference(span);
    }
}

void RepairStream::decideDifference(const TwinDifference::Span& span)
{
    Channel& first = channels_[static_cast<std::size_t>(span.first)];
    Channel& second = channels_[static_cast<std::size_t>(span.second)];
    const std::int64_t context = settings_.context;
    const std::int64_t windowStart = span.start - context;
    const std::int64_t windowEnd = span.end + context;
    // A run near, in either channel, is the detector's (or the caller's)
    // to decide; the copy of a run from its twin already covers the span.
    // Past twice the longest run (what the stream holds at once) a span is
    // a passage where the channels part, not damage.
    const std::int64_t n = span.end - span.start;
    if (!quietAround(first, windowStart, windowEnd) || !quietAround(second, windowStart, windowEnd) ||
        n > clusterSpan_)
        return;

    // Both channels' windows: the span with the context either side.
    const int length = static_cast<int>(windowEnd - windowStart);
    bool finite = true;
    for (int i = 0; i < length; ++i) {
        const float a = sampleAt(first, windowStart + i);
        const float b = sampleAt(second, windowStart + i);
        finite = finite && std::isfinite(a) && std::isfinite(b);
        window_[static_cast<std::size_t>(i)] = static_cast<double>(a);
        evidence_[static_cast<std::size_t>(i)] = static_cast<double>(b);
    }
    if (!finite) return;

    // The span interpolated from the context (into relatedWindow_) under a
    // model fitted there, and the error that interpolation expects.
    ArInterpolator& model = interpolator_;
    const int p = model.order();
    const int c = static_cast<int>(context);
    const int width = static_cast<int>(n);
    const double* before = window_.data();
    const double* after = window_.data() + c + width;
    model.fit(before, c, after, c);
    const double variance = (model.segmentError(before, c) + model.segmentError(after, c)) / (2.0 * (c - p));
    for (int i = 0; i < length; ++i) {
        relatedWindow_[static_cast<std::size_t>(i)] = window_[static_cast<std::size_t>(i)];
        missing_[static_cast<std::size_t>(i)] = i >= c && i < c + width;
    }
    double errorBefore = 0.0;
    double errorAfter = 0.0;
    int terms = 0;
    const bool solved = variance > 0.0 && std::isfinite(variance) &&
                        model.interpolate(relatedWindow_.data(), missing_.data(), length, errorBefore, errorAfter, terms);
    const double expected = solved ? model.solutionSpread() * variance : 0.0;
    std::fill(missing_.begin(), missing_.begin() + length, static_cast<unsigned char>(0));
    if (!(expected > 0.0)) return;
    // Each channel's squared distance from it, and the difference's
    // energy, over the expected error.
    double own = 0.0;
    double other = 0.0;
    double change = 0.0;
    for (int i = c; i < c + width; ++i) {
        const double guess = relatedWindow_[static_cast<std::size_t>(i)];
        const double a = window_[static_cast<std::size_t>(i)];
        const double b = evidence_[static_cast<std::size_t>(i)];
        own += (a - guess) * (a - guess);
        other += (b - guess) * (b - guess);
        change += (a - b) * (a - b);
    }
    own /= expected;
    other /= expected;
    change /= expected;
    Measures measures;
    measures.foundBy = VRN_REPAIR_FOUND_BY_DIFFERENCE;
    measures.pairedChannel = span.second;
    measures.changeRatio = static_cast<float>(change);
    std::int32_t carrier = -1;
    std::int32_t twin = -1;
    if (n <= settings_.maxRunLength) {
        const auto carries = [](double distance, double twinDistance) {
            return distance >= kApart * std::max(twinDistance, 1.0) &&
                   (twinDistance <= kOrdinary || twinDistance * kDominant <= distance);
        };
        if (carries(own, other)) {
            carrier = span.first;
            twin = span.second;
        } else if (carries(other, own)) {
            carrier = span.second;
            twin = span.first;
        }
    }
    // A difference left alone that is within the error the interpolation
    // expects (the last bit apart, a channel that parts from the other by
    // a shade) is nothing a repair could tell from the music: not reported.
    // Where maxPendingRuns runs wait or have unread results, nothing is
    // done, as a run added then would be refused: every sample changed has
    // its result.
    if ((carrier < 0 && !(change >= 1.0)) || runsHeld_ >= static_cast<std::size_t>(settings_.maxPendingRuns))
        return;
    std::int32_t changed = 0;
    if (carrier >= 0) {
        measures.evidence = VRN_REPAIR_COPIED;
        measures.evidenceChannel = twin;
        measures.pairedChannel = twin;
        changed = copySamples(channels_[static_cast<std::size_t>(carrier)], channels_[static_cast<std::size_t>(twin)],
                              span.start, span.end);
    }
    // The result does not count as a decision of the channel's: another
    // channel may still be copied from this one or taken as evidence near
    // it.
    const std::int32_t status = carrier >= 0 ? VRN_REPAIR_REPAIRED
                                : n > settings_.maxRunLength ? VRN_REPAIR_TOO_LONG
                                                             : VRN_REPAIR_UNDECIDED;
    const std::int32_t channel = carrier >= 0 ? carrier : span.first;
    Channel& owner = channels_[static_cast<std::size_t>(channel)];
    const std::int64_t decided = owner.decidedEnd;
    ++runsHeld_;
    const Run found{span.start, span.end};
    pushResult(found, channel, status, changed, measures, carrier >= 0 ? found : Run{0, 0});
    owner.decidedEnd = decided;
}

}  // namespace varnoskel::repair
