// The method as hosts see it: its descriptor, the valid range of each
// parameter and the start of a detector from the host's values. The
// plug-in's exports (predictive_plugin.cpp) hand these out unchanged.
#pragma once

#include <cstdint>

#include <varnoskel/detector.h>
#include <varnoskel/varnoskel.h>

namespace predictive {

/// The descriptor of "Predictive Click Detection".
MethodDescriptor methodDescriptor();

/// Writes the inclusive range of parameter `parameterId` and returns true,
/// or returns false for another method or parameter.
bool parameterRange(std::int32_t methodId, std::int32_t parameterId, float* low, float* high);

/// A detector for the stream, or null for another method id, an invalid
/// shape, a sample rate outside 4 kHz to 768 kHz, a parameter outside its
/// range (NaN included), or when memory is short. With `threads`, the
/// detector analyses each signal on a thread of its own where that pays
/// (the same results; its analyse then waits on other threads, which a
/// real-time audio thread may not).
VrnDetector* startDetector(std::int32_t blockLength, std::int32_t channelCount,
                           std::int32_t sampleRate, std::int64_t startPosition,
                           std::int32_t methodId, const float* parameterValues, bool threads = false);

/// The score of the click of `channel` (from 0, or -1 for any) over
/// [start, end) on the timeline that ended in the detector's latest block:
/// true with `score` set (the peak of the statistic over the threshold), or
/// false for another method's detector or a run it has no record of.
bool eventScore(VrnDetector* detector, std::int32_t channel, std::int64_t start, std::int64_t end,
                float* score);

}  // namespace predictive
