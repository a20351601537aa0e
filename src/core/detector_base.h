// The detector base's block operation: runs a detector's analyse over a
// block, turns runs of marked samples into DetectionEvents on the stream's
// timeline and hands them out one by one. This is the library's own code
// for every detector, built-in or plug-in.
#pragma once

#include <cstdint>

#include <varnoskel/detector.h>

namespace varnoskel {

/// Analyses a block of `frameCount` samples per channel and collects the
/// events it completes; returns 1 when there is at least one, else 0.
/// A block longer than the detector's block length is analysed in pieces of
/// at most that length; a negative count is an empty block. A detector
/// without storage analyses nothing and reports nothing.
std::int32_t processBlock(Detector& detector, float* const* channels, std::int32_t frameCount);

/// The number of events of the most recent block.
std::int32_t eventCount(const Detector& detector);

/// Copies event `index` of the most recent block to `out` when it exists.
void copyEvent(const Detector& detector, std::int32_t index, DetectionEvent* out);

}  // namespace varnoskel
