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
                                          float score)
{
    if (held_.count == HeldClicks::kRoom) return;
    held_.clicks[held_.count++] = HeldClick{start, end, channelIndex, score};
}

// Flags every held click whose span this view has decided (before input
// sample `decided`, decidedBefore) or whose first sample is about to be
// flagged (`flagging`, which the latency keeps behind every such
// decision), unless a click of this view overlaps it on
// any channel (the full view places a click to the sample and has judged
// which channels it is in).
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
        float score = 0.0f;
        if (!eventScore(-1, click.start + startPosition, click.end + startPosition, score))
            queueClick(click.channel, click.start, click.end, click.score);
    }
    held_.count = kept;
}

// True when a click of this view already overlaps the quarter view's run
// [start, end) (input samples of its analysis samples' centres, `factor`
// apart): whatever the run becomes, it would be dropped, so it need not be
// measured.
bool PredictiveDetector::coversQuarterRun(std::int64_t start, std::int64_t end, std::int32_t factor) const
{
    const std::int64_t reach = factor - 1;
    const std::int64_t first = start - reach > 0 ? start - reach : 0;
    const std::int64_t last = end - factor + reach + 1;
    float score = 0.0f;
    return eventScore(-1, first + startPosition, last + startPosition, score);
}

}  // namespace predictive
