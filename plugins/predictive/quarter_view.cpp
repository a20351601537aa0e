#include "predictive_detector.h"

#include <new>

namespace predictive {

// Starts the quarter view beside this full view and makes the latency and
// the record ring cover it; false when its storage failed.
bool PredictiveDetector::startQuarterView(std::int32_t blockLength, const float* parameterValues,
                                          std::int32_t methodId, const Settings& settings)
{
    wantsQuarter_ = true;
    quarter_ = new (std::nothrow) PredictiveDetector(channelCount, blockLength, sampleRate, parameterValues, methodId,
                                                     startPosition, settings, kQuarterDivisor);
    if (quarter_ == nullptr || !quarter_->hasStorage() || !quarter_->valid()) return false;
    quarter_->host_ = this;
    // A quarter click [start, end) is decided at most the quarter view's
    // latency after its start; this view has decided every run that may
    // overlap it at most this view's own latency, and the model's half
    // order by which a run may be widened backward, after its end.
    const std::int64_t quarterSpan =
        static_cast<std::int64_t>(quarter_->longestRun_) * quarter_->factor_ + 2 * quarter_->factor_;
    const std::int64_t wait = static_cast<std::int64_t>(latency) + quarterSpan + (kModelOrder / 2 + 1) * factor_;
    const std::int64_t needed = wait > quarter_->latency ? wait : quarter_->latency;
    latency = static_cast<std::int32_t>(needed);
    // Room for every click, of either view, that can end in the latest block.
    const std::int64_t span = 2 * (static_cast<std::int64_t>(blockLength) + latency);
    const std::int64_t records = 2 * (span / (gap_ + 1) + 2) * (channelCount + 2 * (analysed_ - channelCount));
    delete[] records_;
    records_ = nullptr;
    recordRoom_ = 0;
    if (records <= (std::int64_t{1} << 26)) {
        recordRoom_ = static_cast<std::int32_t>(records);
        records_ = new (std::nothrow) ClickRecord[recordRoom_];
    }
    return records_ != nullptr;
}

// A click the quarter view decided (in input samples), held for this view's
// verdict on its span.
void PredictiveDetector::holdQuarterClick(std::int32_t channelIndex, std::int64_t start, std::int64_t end,
                                          float score, bool ofDifference)
{
    if (held_.count == HeldClicks::kRoom) return;
    held_.clicks[held_.count++] = HeldClick{start, end, channelIndex, score, ofDifference};
}

// Flags every held click whose span this view has decided (before input
// sample `decided`, decidedBefore) or whose first sample is about to be
// flagged (`flagging`, which the latency keeps behind every such
// decision), where placeQuarterClick keeps it.
void PredictiveDetector::releaseQuarterClicks(std::int64_t flagging, std::int64_t decided)
{
    if (held_.count == 0) return;
    std::int32_t kept = 0;
    for (std::int32_t k = 0; k < held_.count; ++k) {
        const HeldClick click = held_.clicks[k];
        if (click.end > decided && click.start > flagging) {
            held_.clicks[kept++] = click;
            continue;
        }
        std::int64_t start = click.start;
        std::int64_t end = click.end;
        if (placeQuarterClick(click.channel, click.ofDifference, start, end))
            queueClick(click.channel, start, end, click.score, kHandedOver, true);
    }
    held_.count = kept;
}

// Where a quarter view's click on `channelIndex` over [start, end) (input
// samples) goes: nowhere (false) where a click of that channel already
// overlaps it (the full view places a click to the sample; the quarter
// view's own second click of the channel adds nothing), nor, for a click
// found in a stereo pair's difference, where a click of any channel does
// (the full view has judged which channels it is in); where the full
// view's clicks overlap a click found in its own channel on other channels
// only, to the part of its span that they cover (a stereo click, or a
// vinyl crackle in both grooves, that the full view judged on one channel:
// the quarter view adds the channel, and the event keeps the full view's
// span); elsewhere, as it is.
bool PredictiveDetector::placeQuarterClick(std::int32_t channelIndex, bool ofDifference, std::int64_t& start,
                                           std::int64_t& end) const
{
    std::int64_t first = 0;
    std::int64_t last = 0;
    bool elsewhere = false;
    // Newest first, until every record up to one ends by `start`.
    for (std::int32_t k = recordCount_ - 1; k >= 0; --k) {
        const ClickRecord r = record(k);
        if (r.latestEnd <= start) break;
        if (r.start >= end || r.end <= start) continue;
        if (r.channel == channelIndex || ofDifference) return false;
        if (r.quarter) continue;
        first = elsewhere && first < r.start ? first : r.start;
        last = elsewhere && last > r.end ? last : r.end;
        elsewhere = true;
    }
    if (elsewhere) {
        if (first > start) start = first;
        if (last < end) end = last;
    }
    return true;
}

// True when the quarter view's run [start, end) of its analysis channel
// `channelIndex` (input samples of its analysis samples' centres, `factor`
// apart) would be dropped whatever it becomes (placeQuarterClick), so it
// need not be measured: a click of that channel already overlaps it, or,
// for a stereo pair's difference, a click of any channel. Only the clicks
// this view decided while at most `known` input samples were known count
// (a moment of the stream, not of its blocks), and none of the quarter
// view's own, which are recorded as the blocks' pieces end.
bool PredictiveDetector::coversQuarterRun(std::int32_t channelIndex, std::int64_t start, std::int64_t end,
                                          std::int32_t factor, std::int64_t known) const
{
    const std::int64_t reach = factor - 1;
    const std::int64_t first = start - reach > 0 ? start - reach : 0;
    const std::int64_t last = end - factor + reach + 1;
    float score = 0.0f;
    return eventScore(channelIndex < channelCount ? channelIndex : -1, first + startPosition, last + startPosition,
                      score, known);
}

}  // namespace predictive
