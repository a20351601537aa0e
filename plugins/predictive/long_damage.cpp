#include "long_damage.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "ar_filter.h"
#include "ar_fit.h"
#include "ar_model.h"
#include "decision.h"
#include "long_decision.h"
#include "order_statistic.h"

namespace predictive {

namespace {

constexpr double kFollowLevel = 2.0;     // error power over the music's that the extent follows
constexpr double kMedianOfSquare = 0.4549;  // median of a squared unit normal: robust power from a median

std::int32_t samplesOf(double milliseconds, std::int32_t rate)
{
    const double samples = milliseconds * static_cast<double>(rate) / 1000.0 + 0.5;
    return samples < 1.0 ? 1 : static_cast<std::int32_t>(samples);
}

double meanSquare(const double* v, std::int32_t n)
{
    double sum = 0.0;
    for (std::int32_t k = 0; k < n; ++k) sum += v[k] * v[k];
    return n > 0 ? sum / static_cast<double>(n) : 0.0;
}

// The prediction-error filter of order LongDamage::order() of the `length`
// samples at x under the window `weights` (scratch: windowed); false where
// they are silent.
bool fitModel(const double* x, const double* weights, std::int32_t length, double* windowed, double* a)
{
    constexpr std::int32_t p = LongDamage::order();
    for (std::int32_t t = 0; t < length; ++t) windowed[t] = x[t] * weights[t];
    double r[p + 1];
    varnoskel::ar::autocorrelation(windowed, length, p, r);
    return varnoskel::ar::levinsonDurbin(r, p, kModelRidge, a);
}

constexpr double kContextMs = 30.0;  // the music before an onset the model is fitted on
constexpr double kLongestMs = 20.0;  // the longest extent
constexpr double kAfterMs = 10.0;    // the music after the extent compared with before

// A gate before the fit, full view only, on what the main path already
// knows of the onset: where its decision's most log-odds plus kGateSlope
// times its peak (log, robust scales) is under kGateBar, the onset is
// turned away unmeasured. Chosen on the tuning seeds (the long family, the
// click-free music, the isolated, dense and rates families): every onset
// there whose log-odds come within kGateReach of the bar passes, the
// nearest 0.1 over the line, while about a quarter of the onsets of vinyl
// and of music stop here. Held at bars down to kGateReach under the
// default (Sensitivity up to about 13.6, Transient Rejection down to
// about 3.7); at a lower bar every onset is measured. The quarter-rate
// view's stage is not gated: it runs off the slowest thread (the full
// view's), where it costs the wall time little.
constexpr double kGateSlope = 0.6;
constexpr double kGateBar = -1.18;
constexpr double kGateReach = 1.0;

// The level step (LongDamage::watch): the power over kStepSpanMs after a
// place against the mean power over the kContextMs before it. On the
// tuning seeds' long damage (a first look in numpy, on the input low-passed
// much as this view reads it) a step of 8 times (over 1 ms, every half
// millisecond, a rise counted once) is at the start of 10 of the 13 pops
// and sags of 8-20 ms that formed no candidate and of half of those turned
// away, for about 400 places a minute of click-free music. Held for 1 ms
// more (kStepHeld), the steps of the tuning music halve and the demo's
// vinyl raises 61 in 8 s instead of 175, for one damage of 3-8 ms and one
// of 8-20 ms fewer on the tuning seeds. The main path's onsets stand for no
// step, and a place within kStepNearMs of an onset waiting already adds
// nothing.
constexpr double kStepRatio = 8.0;
constexpr double kStepSpanMs = 1.0;
constexpr double kStepEveryMs = 0.5;
constexpr double kStepNearMs = 2.0;
// A step counts once it has held for this many places (1 ms more): vinyl's
// crackle, a fraction of a millisecond, stands out of two at most.
constexpr std::int32_t kStepHeld = 3;
constexpr double kStepFollow = 4.0;  // signal power over the music's before that a step's extent follows
// A decision's bound under the bar by more than this turns an onset away
// unmeasured: far above rounding, so that the decisions are those of the
// whole measure.
constexpr double kBoundMargin = 1e-6;
// What a step's onset has for the main path's measures, which it lacks: no
// peak over the robust scales, and log-odds below any the main decision
// gives a candidate (the fit's range holds it to its least).
constexpr double kStepPeakLog = 0.0;
constexpr double kStepOdds = -50.0;

std::int32_t afterSamples(std::int32_t rate)
{
    const std::int32_t after = samplesOf(kAfterMs, rate);
    return after > 2 * LongDamage::order() ? after : 2 * LongDamage::order();
}

// The errors one onset can read: the context's, the longest extent's and
// the model's order and the music after it.
constexpr std::int32_t errorRoom(std::int32_t context, std::int32_t longest, std::int32_t after)
{
    return context + longest + after;
}

}  // namespace

std::int32_t LongDamage::reachBackAt(std::int32_t rate) { return samplesOf(kContextMs, rate) + order(); }

std::int32_t LongDamage::waitAt(std::int32_t rate) { return samplesOf(kLongestMs, rate) + order() + afterSamples(rate); }

std::int64_t LongDamage::firstWaiting() const
{
    return count_ > 0 ? pending_[head_].at : std::numeric_limits<std::int64_t>::max();
}

LongDamage::LongDamage(std::int32_t rate, bool quarter)
    : context_(samplesOf(kContextMs, rate)),
      longest_(samplesOf(kLongestMs, rate)),
      after_(afterSamples(rate)),
      half_(samplesOf(0.5, rate)),
      settle_(samplesOf(2.0, rate)),
      rate_(rate),
      quarter_(quarter),
      stepEvery_(samplesOf(kStepEveryMs, rate)),
      stepSpan_(static_cast<std::int32_t>(kStepSpanMs / kStepEveryMs + 0.5)),
      stepContext_(context_ / stepEvery_ < kBlockRoom - stepSpan_ - 1 ? context_ / stepEvery_
                                                                      : kBlockRoom - stepSpan_ - 1),
      placeNext_(stepContext_),
      samples_(new (std::nothrow) double[reachBack() + wait()]),
      weights_(new (std::nothrow) double[context_]),
      afterWeights_(new (std::nothrow) double[after_]),
      windowed_(new (std::nothrow) double[context_ > after_ ? context_ : after_]),
      error_(new (std::nothrow) double[errorRoom(context_, longest_, after_)]),
      sorted_(new (std::nothrow) double[context_]),
      power_(new (std::nothrow) double[longest_])
{
    if (weights_ != nullptr)
        for (std::int32_t t = 0; t < context_; ++t) weights_[t] = varnoskel::ar::windowWeight(t, context_);
    if (afterWeights_ != nullptr)
        for (std::int32_t t = 0; t < after_; ++t) afterWeights_[t] = varnoskel::ar::windowWeight(t, after_);
}

LongDamage::~LongDamage()
{
    delete[] samples_;
    delete[] weights_;
    delete[] afterWeights_;
    delete[] windowed_;
    delete[] error_;
    delete[] sorted_;
    delete[] power_;
}

std::int32_t LongDamage::decisionOf(const Onset& onset) const
{
    return !quarter_ ? kLongFullView : onset.step > 0.0 ? kLongStepOnsets : kLongQuarterView;
}

bool LongDamage::valid() const
{
    return samples_ && weights_ && afterWeights_ && windowed_ && error_ && sorted_ && power_;
}

void LongDamage::offer(std::int64_t onset, double peakLog, double mainOdds, float score)
{
    insert(Onset{onset, peakLog, mainOdds, score, 0.0});
}

// Onsets wait in order of their first sample: a step's is raised as soon as
// 1 ms after it is known, the main path's when its run closes, which may be
// later for an earlier onset.
void LongDamage::insert(const Onset& onset)
{
    if (onset.at < reachBack() || count_ == kRoom) return;
    std::int32_t k = count_;
    while (k > 0 && pending_[(head_ + k - 1) % kRoom].at > onset.at) {
        pending_[(head_ + k) % kRoom] = pending_[(head_ + k - 1) % kRoom];
        --k;
    }
    pending_[(head_ + k) % kRoom] = onset;
    ++count_;
}

void LongDamage::watch(const double* ring, std::int32_t mask, std::int64_t known)
{
    if (!quarter_) return;
    const std::int32_t near = samplesOf(kStepNearMs, rate_);
    const double beforeLength = static_cast<double>(stepContext_ * stepEvery_);
    const double afterLength = static_cast<double>(stepSpan_ * stepEvery_);
    for (; (blockNext_ + 1) * stepEvery_ <= known; ++blockNext_) {
        double energy = 0.0;
        for (std::int64_t m = blockNext_ * stepEvery_; m < (blockNext_ + 1) * stepEvery_; ++m)
            energy += ring[m & mask] * ring[m & mask];
        blocks_[blockNext_ % kBlockRoom] = energy;
    }
    for (; placeNext_ + stepSpan_ <= blockNext_; ++placeNext_) {
        const std::int64_t k = placeNext_;
        if (k % 64 == 0 || k == stepContext_) {
            beforeSum_ = 0.0;
            for (std::int64_t b = k - stepContext_; b < k; ++b) beforeSum_ += blocks_[b % kBlockRoom];
        } else {
            beforeSum_ += blocks_[(k - 1) % kBlockRoom] - blocks_[(k - 1 - stepContext_) % kBlockRoom];
        }
        double afterSum = 0.0;
        for (std::int64_t b = k; b < k + stepSpan_; ++b) afterSum += blocks_[b % kBlockRoom];
        const double before = beforeSum_ / beforeLength;
        const double after = afterSum / afterLength;
        const bool over = before > 0.0 && after > kStepRatio * before;
        if (!over) {
            stepHeld_ = 0;
            continue;
        }
        if (stepHeld_ == 0) {
            stepRise_ = k;
            stepRatio_ = after / before;
        }
        if (++stepHeld_ != kStepHeld) continue;
        const std::int64_t t = stepRise_ * stepEvery_;
        bool waiting = false;
        for (std::int32_t n = 0; n < count_ && !waiting; ++n) {
            const std::int64_t at = pending_[(head_ + n) % kRoom].at;
            waiting = at > t - near && at < t + near;
        }
        if (waiting) continue;
        // A step out of a near-silent stretch can stand out by more than a
        // float holds (or a double: infinite): its score stops at the
        // largest float, as a click's does.
        const double rise = std::sqrt(stepRatio_);
        const double largest = std::numeric_limits<float>::max();
        insert(Onset{t, kStepPeakLog, kStepOdds, static_cast<float>(rise < largest ? rise : largest),
                     featureLog(stepRatio_)});
    }
}

std::int32_t LongDamage::decide(const double* ring, std::int32_t mask, std::int64_t known, double bar,
                                LongClick* out, std::int32_t room, const LongSink* sink, std::int32_t channel,
                                std::int32_t factor)
{
    std::int32_t clicks = 0;
    while (count_ > 0 && pending_[head_].at + wait() <= known) {
        const Onset onset = pending_[head_];
        head_ = (head_ + 1) % kRoom;
        --count_;
        // An onset inside a click of this stage is part of it (the feature
        // tool still gets it, so that its data do not depend on the decision).
        const bool inside = onset.at < claimed_;
        if (inside && (sink == nullptr || sink->receive == nullptr)) continue;
        LongCandidate candidate;
        if (!measure(ring, mask, onset, bar, sink != nullptr && sink->receive != nullptr, candidate)) continue;
        candidate.logOdds = longDecisionLogOdds(decisionOf(onset), candidate.features);
        // A level step whose level has not fallen back within 20 ms is a new
        // sound's (a drum's stroke, a note), whatever its log-odds: with no
        // main path's measure to go by, the music after cannot tell it from
        // damage (the feature tool still gets it, with its log-odds).
        candidate.click = candidate.logOdds >= bar && !(onset.step > 0.0 && candidate.features[kLongUnended] > 0.0);
        if (sink != nullptr && sink->receive != nullptr) {
            LongCandidate reported = candidate;
            reported.onset = onset.at * factor;
            reported.start = candidate.start * factor;
            reported.end = candidate.end * factor;
            reported.channel = channel;
            reported.view = quarter_ ? 1 : 0;
            sink->receive(sink->context, reported);
        }
        if (!candidate.click || inside || clicks == room) continue;
        out[clicks++] = LongClick{candidate.start, candidate.end, onset.score};
        claimed_ = candidate.end;
    }
    return clicks;
}

// The extent and the features of one onset (analysis samples); false where
// the music before it is silent, no error stands out after it, or (unless
// `whole`) it cannot reach the log-odds `bar` whatever the features left.
bool LongDamage::measure(const double* ring, std::int32_t mask, const Onset& onset, double bar, bool whole,
                         LongCandidate& candidate)
{
    constexpr std::int32_t p = order();
    if (!whole && !quarter_ && bar >= -kGateReach && onset.mainOdds + kGateSlope * onset.peakLog < kGateBar)
        return false;
    const std::int64_t s = onset.at;
    const std::int64_t base = s - reachBack();  // samples_[0]
    const std::int32_t length = reachBack() + wait();
    // The ring holds them in at most two stretches (it is longer than they are).
    const std::int32_t wrap = static_cast<std::int32_t>(base & mask);
    const std::int32_t straight = length < mask + 1 - wrap ? length : mask + 1 - wrap;
    std::memcpy(samples_, ring + wrap, sizeof(double) * static_cast<std::size_t>(straight));
    std::memcpy(samples_ + straight, ring, sizeof(double) * static_cast<std::size_t>(length - straight));
    const double* before = samples_ + p;  // the context_ samples before the onset
    double powerSum = 0.0, beforeSum = 0.0;
    for (std::int32_t k = 0; k < context_; ++k) {
        powerSum += before[k] * before[k];
        beforeSum += before[k];
    }
    const double beforePower = powerSum / static_cast<double>(context_);
    const double beforeMean = beforeSum / static_cast<double>(context_);
    if (!(beforePower > 0.0)) return false;
    const double* signal = samples_ + (s - base);  // signal[0] is the onset's

    // The extent: the power over 2 half_ + 1 samples about each sample from
    // the onset, followed while it passes `follow`: a running sum, summed
    // afresh every 64 samples so that rounding cannot drift. `ready(k)` is
    // called before sample k + half_ is read.
    const double width = static_cast<double>(2 * half_ + 1);
    std::int32_t firstOver = -1, lastOver = -1;
    bool settled = false;
    const auto followExtent = [&](const double* traced, double follow, const auto& ready) {
        double sum = 0.0;
        for (std::int32_t k = 0; k < longest_; ++k) {
            ready(k);
            if (k % 64 == 0) {
                sum = 0.0;
                for (std::int32_t u = k - half_; u <= k + half_; ++u) sum += traced[u] * traced[u];
            } else {
                sum += traced[k + half_] * traced[k + half_] - traced[k - half_ - 1] * traced[k - half_ - 1];
            }
            power_[k] = sum / width;
            if (power_[k] > follow) {
                if (firstOver < 0) firstOver = k;
                lastOver = k;
            } else if (k - (firstOver < 0 ? -1 : lastOver) >= settle_) {
                settled = true;
                break;
            }
        }
    };
    // A level step's extent is the signal's own power over kStepFollow times
    // the music's before: a smooth pop or sag is predicted well after its
    // first samples, and its error falls back long before the damage ends.
    // It needs no model, nor does its one-sidedness, which gates the fit.
    const bool stepped = onset.step > 0.0;
    double sided = 0.0;
    const auto sidedness = [&]() {
        double powerOver = 0.0, sumOver = 0.0;
        for (std::int32_t k = firstOver; k <= lastOver; ++k) {
            powerOver += signal[k] * signal[k];
            sumOver += signal[k];
        }
        // How one-sided the extent is about the music's mean before: a pop's
        // pulse or a sag moves the signal one way for milliseconds, a note
        // or a drum swings both ways about it.
        const double n = static_cast<double>(lastOver + 1 - firstOver);
        const double meanOver = sumOver / n;
        const double shift = meanOver - beforeMean;
        const double spread = powerOver / n - 2.0 * beforeMean * meanOver + beforeMean * beforeMean;
        sided = featureLog(spread > 0.0 ? shift * shift / spread : 1.0);
        return powerOver;
    };
    double* f = candidate.features;
    if (stepped) {
        followExtent(signal, kStepFollow * beforePower, [](std::int32_t) {});
        if (firstOver < 0 || (!whole && !settled)) return false;  // (an unended step is no click, above)
        // What needs no model is known: where no value of the three that
        // do can bring the onset to the bar, it is not fitted (most of the
        // steps of vinyl's crackle).
        const std::int32_t extent = lastOver + 1 - firstOver;
        const double powerOver = sidedness();
        f[kLongSided] = sided;
        f[kLongPower] = featureLog(powerOver / static_cast<double>(extent) / beforePower);
        f[kLongLevel] = featureLog(meanSquare(samples_ + (s + lastOver + 1 + p - base), after_) / beforePower);
        f[kLongLength] = featureLog(static_cast<double>(extent) * 1000.0 / static_cast<double>(rate_));
        f[kLongUnended] = settled ? 0.0 : 1.0;
        f[kLongPeak] = onset.peakLog;
        f[kLongOdds] = onset.mainOdds;
        f[kLongStep] = onset.step;
        static constexpr std::int32_t modelled[3] = {kLongStandout, kLongAfter, kLongCross};
        if (!whole && longDecisionMostOfThree(kLongStepOnsets, f, modelled) < bar - kBoundMargin) return false;
    }
    double a[p + 1];
    if (!fitModel(before, weights_, context_, windowed_, a)) return false;
    // error_[k] is the model's error at sample s - context_ + p + k, made as
    // far as it is read (most onsets of music stand out for a few samples,
    // if at all): each error is the same sum however many are made at once.
    const std::int64_t first = s - context_ + p;
    const double* from = samples_ + (first - base);
    std::int32_t made = 0;
    const auto make = [&](std::int32_t count) {
        if (count <= made) return;
        const std::int32_t room = errorRoom(context_, longest_, after_);
        const std::int32_t upTo = count + 128 < room ? count + 128 : room;
        varnoskel::ar::applyFilter(a, p, from + made, -1, upTo - made, error_ + made);
        made = upTo;
    };
    const std::int32_t own = context_ - p;  // errors of the context itself
    make(own + half_ + settle_ + 1);
    // The errors' squares and their mean over before.
    double errorSum = 0.0;
    for (std::int32_t k = 0; k < own; ++k) {
        const double square = error_[k] * error_[k];
        sorted_[k] = square;
        errorSum += square;
    }
    const double beforeError = errorSum / static_cast<double>(own);
    const double level = orderStatisticNarrowed(sorted_, own, own / 2, windowed_) / kMedianOfSquare;
    if (!(level > 0.0)) return false;
    const double* e = error_ + own;  // e[0] is the onset's
    if (stepped) {
        make(own + lastOver + 1);
    } else {
        followExtent(e, kFollowLevel * level, [&](std::int32_t k) { make(own + k + half_ + 1); });
    }
    if (firstOver < 0) return false;
    const std::int64_t start = s + firstOver;
    const std::int64_t end = s + lastOver + 1;
    const std::int32_t extent = lastOver + 1 - firstOver;
    const double* after = samples_ + (end + p - base);  // after_ samples, the model's order past the extent
    double errorOver = 0.0;  // over the extent
    for (std::int32_t k = firstOver; k <= lastOver; ++k) errorOver += e[k] * e[k];
    const double powerOver = sidedness();
    f[kLongSided] = sided;
    f[kLongStandout] = featureLog(errorOver / static_cast<double>(extent) / level);
    f[kLongPower] = featureLog(powerOver / static_cast<double>(extent) / beforePower);
    f[kLongLevel] = featureLog(meanSquare(after, after_) / beforePower);
    f[kLongLength] = featureLog(static_cast<double>(extent) * 1000.0 / static_cast<double>(rate_));
    f[kLongUnended] = settled ? 0.0 : 1.0;
    f[kLongPeak] = onset.peakLog;
    f[kLongOdds] = onset.mainOdds;
    f[kLongStep] = onset.step;
    // The music after the extent costs the most (the cross model's fit and
    // its error over the context most of all): each of its two features is
    // measured only while some value of those not yet measured can still
    // lift the onset to the bar, a margin far above rounding keeping the
    // decisions those of the whole measure. The feature tool gets them all.
    const std::int32_t view = decisionOf(onset);
    constexpr double margin = kBoundMargin;
    static constexpr std::int32_t afterAndCross[2] = {kLongAfter, kLongCross};
    if (!whole && longDecisionMost(view, f, afterAndCross, 2) < bar - margin) return false;
    make(own + static_cast<std::int32_t>(end + p - s) + after_);
    f[kLongAfter] = featureLog(meanSquare(e + (end + p - s), after_) / beforeError);
    if (!whole && longDecisionMost(view, f, afterAndCross + 1, 1) < bar - margin) return false;
    double b[p + 1];
    double cross = 1.0;
    if (fitModel(after, afterWeights_, after_, windowed_, b)) {
        // The model of after predicting the context before, against its own
        // error after (past its first p samples, as before).
        varnoskel::ar::applyFilter(b, p, before + p, -1, own, sorted_);
        const double there = meanSquare(sorted_, own);
        varnoskel::ar::applyFilter(b, p, after + p, -1, after_ - p, sorted_);
        const double here = meanSquare(sorted_, after_ - p);
        cross = here > 0.0 ? there / here : 1e300;
    }
    f[kLongCross] = featureLog(cross);
    candidate.onset = s;
    candidate.start = start;
    candidate.end = end;
    return true;
}

}  // namespace predictive
