#include "run_extent.h"

#include <algorithm>
#include <cmath>

namespace varnoskel::repair {

namespace {

/// A prediction error louder than this many times the music's RMS error
/// (robustly measured) is more damage.
constexpr double kDamageScales = 6.0;

/// The longest stretch, in milliseconds, whose forward error may stay at
/// the music's level inside damage (a pop's rounded pulse, a ringing tail's
/// zero crossings, an offset's smooth sag).
constexpr std::int64_t kQuietGapMs = 4;

/// The music after the damage is the music before it: its forward error
/// under the model fitted before the click is at most this many times the
/// error there. Louder, a new sound begins (a drum hit after a click), and
/// no tail can be told from it.
constexpr double kSameMusic = 2.0;

/// The grown samples' change over the error their interpolation is
/// expected to leave, from which replacing them lowers the error clearly.
constexpr double kGrowthWorth = 8.0;

/// A grown span that takes a later run is louder than the context before
/// it by this much in mean power (+3 dB).
constexpr double kLaterLoudness = 2.0;

/// Errors scanned for the first that stands out go through the vector
/// filter this many at a time (some past the one that stops the scan).
constexpr int kScan = 64;

}  // namespace

RunExtent::RunExtent(std::int32_t sampleRate, int order, int context, int shortOrder, int shortContext, int longest,
                     int margin)
    : margin_(margin),
      context_(context),
      quietGap_(static_cast<int>((static_cast<std::int64_t>(sampleRate) * kQuietGapMs + 500) / 1000)),
      gateContext_(shortContext),
      gate_(shortOrder, 1, shortContext),
      forward_(order, 1, context),
      backward_(order, 1, context),
      trial_(order, longest + 2 * margin, 2 * context),
      x_(static_cast<std::size_t>(2 * context + longest + 4 * margin + 2 * order)),
      window_(x_.size()),
      missing_(x_.size()),
      errors_(static_cast<std::size_t>(std::max(context, shortContext) + longest + 2 * margin))
{
}

double RunExtent::robustScale(int count)
{
    if (count <= 0) return 0.0;
    for (int i = 0; i < count; ++i) errors_[static_cast<std::size_t>(i)] = std::fabs(errors_[static_cast<std::size_t>(i)]);
    double* middle = errors_.data() + count / 2;
    std::nth_element(errors_.data(), middle, errors_.data() + count);
    return 1.4826 * *middle;
}

int RunExtent::grow(const Span& span)
{
    const int p = forward_.order();
    const int m = margin_;
    const int clickEnd = span.clickEnd;
    const double* x = x_.data();
    const int beforeStart = std::max(span.contextStart, span.gapStart - context_);
    const int beforeLength = span.gapStart - beforeStart;
    if (beforeLength < 3 * p || span.reach <= clickEnd) return clickEnd;

    // A cheap look first: the short model's forward error must stand out
    // from samples past the click alone (past its own memory), or the
    // click ended where its run did.
    const int q = gate_.order();
    const int gateStart = std::max(span.contextStart, span.gapStart - gateContext_);
    if (span.gapStart - gateStart < 3 * q) return clickEnd;
    gate_.fit(x + gateStart, span.gapStart - gateStart, nullptr, 0);
    const int seen = span.gapStart - (gateStart + q);
    gate_.forwardErrors(x, gateStart + q, seen, errors_.data());
    const double gateScale = robustScale(seen);
    const double gateLimit = kDamageScales * kDamageScales * gateScale * gateScale;
    const auto power = [&](int from, int to) {
        double sum = 0.0;
        for (int t = from; t < to; ++t) sum += x[t] * x[t];
        return to > from ? sum / static_cast<double>(to - from) : 0.0;
    };
    const bool loudToLater =
        span.laterEnd > clickEnd && power(clickEnd, span.laterEnd) > kLaterLoudness * power(beforeStart, span.gapStart);
    bool goesOn = loudToLater;
    double scan[kScan];
    for (int from = clickEnd + q; from < span.reach && !goesOn; from += kScan) {
        const int count = std::min(kScan, span.reach - from);
        gate_.forwardErrors(x, from, count, scan);
        for (int k = 0; k < count && !goesOn; ++k) goesOn = scan[k] * scan[k] > gateLimit;
    }
    if (!goesOn) return clickEnd;

    // Forward from the click: the damage goes on while the error of the
    // model fitted before it stands out again within kQuietGapMs. The error
    // stays high for up to `order` samples past the damage's end (the model
    // remembers it), so this end is found late.
    forward_.fit(x + beforeStart, beforeLength, nullptr, 0);
    int count = span.gapStart - (beforeStart + p);
    forward_.forwardErrors(x, beforeStart + p, count, errors_.data());
    const double forwardScale = robustScale(count);
    if (!(forwardScale > 0.0)) return clickEnd;
    // The end the errors show, or clickEnd.
    const int end = [&]() -> int {
        const double forwardLimit = kDamageScales * kDamageScales * forwardScale * forwardScale;
        int last = clickEnd - 1;
        bool gap = false;
        for (int from = clickEnd; from < span.reach && !gap; from += kScan) {
            const int n = std::min(kScan, span.reach - from);
            forward_.forwardErrors(x, from, n, scan);
            for (int k = 0; k < n; ++k) {
                if (scan[k] * scan[k] <= forwardLimit) continue;
                const int t = from + k;
                gap = t - last > quietGap_;
                if (gap) break;
                last = t;
            }
        }
        const int lateEnd = last + 1;
        if (lateEnd <= clickEnd) return clickEnd;

        // Backward from the clean music after that end: the backward error
        // of a model fitted there stands out first (coming back) at the
        // damage's last sample.
        const int afterStart = lateEnd + m;
        const int afterEnd = std::min(afterStart + context_, span.limit);
        if (afterEnd - afterStart < 3 * p) return clickEnd;
        backward_.fit(x + afterStart, afterEnd - afterStart, nullptr, 0);
        count = afterEnd - p - afterStart;
        backward_.backwardErrors(x, afterStart, count, errors_.data());
        const double backwardScale = robustScale(count);
        if (!(backwardScale > 0.0)) return clickEnd;
        const double backwardLimit = kDamageScales * kDamageScales * backwardScale * backwardScale;
        for (int to = lateEnd; to > clickEnd; to -= kScan) {
            const int from = std::max(clickEnd, to - kScan);
            backward_.backwardErrors(x, from, to - from, scan);
            for (int t = to - 1; t >= from; --t)
                if (scan[t - from] * scan[t - from] > backwardLimit) return t + 1;
        }
        return clickEnd;
    }();

    // A later run within reach whose end the grown span may take (the end
    // of a long pop, past a ring too low for the forward error to see) is
    // weighed first, where the samples up to it are louder than the music
    // before (a run of crackle is not); then the end found.
    if (span.laterEnd > end && loudToLater && sameMusic(span, span.laterEnd, forwardScale) &&
        worthGrowing(span, beforeStart, span.laterEnd))
        return span.laterEnd;
    if (end > clickEnd && sameMusic(span, end, forwardScale) && worthGrowing(span, beforeStart, end)) return end;
    return clickEnd;
}

bool RunExtent::sameMusic(const Span& span, int end, double forwardScale)
{
    // The music's own level after the damage, under the model of the music
    // before it.
    const int p = forward_.order();
    const int from = end + margin_ + p;
    const int to = std::min(from + context_, span.limit);
    const int count = std::max(0, to - from);
    if (count > 0) forward_.forwardErrors(x_.data(), from, count, errors_.data());
    return count >= p && robustScale(count) <= kSameMusic * forwardScale;
}

bool RunExtent::worthGrowing(const Span& span, int beforeStart, int end)
{
    // The grown span interpolated from both sides: kept where the samples
    // it adds change by clearly more than the error their interpolation is
    // expected to leave (music alone changes by about that much).
    const int p = trial_.order();
    const int m = margin_;
    const double* x = x_.data();
    const int beforeLength = span.gapStart - beforeStart;
    const int trialEnd = std::min(end + m + context_, span.limit);
    if (trialEnd - (end + m) < 3 * p) return false;
    const int length = trialEnd - beforeStart;
    for (int i = 0; i < length; ++i) {
        window_[static_cast<std::size_t>(i)] = x[beforeStart + i];
        const int t = beforeStart + i;
        missing_[static_cast<std::size_t>(i)] = t >= span.gapStart && t < end + m;
    }
    const double* before = window_.data();
    const double* after = window_.data() + (end + m - beforeStart);
    const int afterLength = trialEnd - (end + m);
    trial_.fit(before, beforeLength, after, afterLength);
    const double contextError = trial_.segmentError(before, beforeLength) + trial_.segmentError(after, afterLength);
    const double variance = contextError / static_cast<double>(beforeLength - p + afterLength - p);
    if (!trial_.interpolate(window_.data(), missing_.data(), length)) return false;
    double change = 0.0;
    for (int t = span.clickEnd + m; t < end + m; ++t) {
        const double d = x[t] - window_[static_cast<std::size_t>(t - beforeStart)];
        change += d * d;
    }
    // Most grown spans are turned away by far: their spread is summed only
    // until it shows the change too small (see spreadEnough).
    const double spread =
        trial_.solutionSpread(span.clickEnd + m - span.gapStart, end - span.clickEnd, spreadEnough(change, variance));
    return change > kGrowthWorth * (spread * variance);
}

double RunExtent::spreadEnough(double change, double variance)
{
    // The least spread s (or one just above it) with kGrowthWorth (s
    // variance) >= change as rounded: from there on the change is not
    // worth the growth, and the rounded products only rise with s. Where no
    // such s is found close to change / (kGrowthWorth variance), infinity:
    // the whole spread is summed.
    if (!(variance > 0.0) || !std::isfinite(variance) || !std::isfinite(change)) return HUGE_VAL;
    double s = change / (kGrowthWorth * variance);
    for (int step = 0; step < 4 && std::isfinite(s); ++step, s = std::nextafter(s, HUGE_VAL))
        if (kGrowthWorth * (s * variance) >= change) return s;
    return HUGE_VAL;
}

}  // namespace varnoskel::repair
