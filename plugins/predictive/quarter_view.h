// The quarter-rate view: the detector analyses a second view of the
// stream at a quarter of its analysis rate (about 11-12 kHz) beside the
// full one, with the same stages and the same decision.
//
// A rounded click (a pulse of 0.2-1 ms, a click through a cartridge and
// the playback de-emphasis) has its energy below a few kHz, where the
// music is: at 44.1 kHz the model of order 24 spans half a millisecond and
// predicts most of such a pulse from its own first samples. At a quarter
// of the rate the same order spans 2 ms, longer than the pulse, and the
// pulse stands out of the prediction error as a sharp click does at the
// full rate.
//
// The quarter view is a detector of its own (its own rings, frames,
// models and difference of a stereo pair) reading the same input through a
// decimator four times coarser; its look after a run and either side of it
// (the tail, the two-sided measures) is 6 ms instead of 3, so that it
// holds as many samples. Its candidates carry the feature kQuarter into
// the one decision. Its clicks, mapped to every input sample their
// analysis samples read, are held until the full view has decided every
// run that could overlap them; one that overlaps a click of the full view
// on its own channel is dropped (the full view places a click to the
// sample), and so is one of a stereo pair's difference that overlaps any
// click (the full view has judged which channels it is in); one found in
// its own channel that overlaps the full view's clicks on other channels
// only is cut to their span (a stereo click the full view judged on one
// channel: the event gains the channel and keeps the full view's span);
// the others are flagged as the full view's are. The detector's latency
// covers the quarter view's decisions and that wait, so results do not
// depend on how the stream is cut.
#pragma once

#include <cstdint>

namespace predictive {

/// One click of the quarter view, in input samples of the stream.
struct HeldClick {
    std::int64_t start;
    std::int64_t end;
    std::int32_t channel;
    float score;
    bool ofDifference;  ///< found in a stereo pair's difference (and given to `channel`)
};

/// The quarter view's clicks waiting for the full view's verdict, oldest
/// first.
struct HeldClicks {
    static constexpr std::int32_t kRoom = 256;
    HeldClick clicks[kRoom];
    std::int32_t count = 0;
};

/// The least analysis rate, Hz, whose quarter is analysed (a view under
/// 8 kHz holds too little of the music for the model).
constexpr std::int32_t kLeastQuarterHostRate = 32000;

/// The quarter view's rate against the full view's.
constexpr std::int32_t kQuarterDivisor = 4;

}  // namespace predictive
