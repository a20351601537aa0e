/*
 * Feeds whole signals through a detector block by block and collects its clicks in a fixed order,
 * so runs with different block sizes can be compared directly. The other functions make the input:
 * they read stored PCM, change its rate and add synthetic clicks. They work on plain float vectors
 * and can be chained before detection.
 */
#include "predictive_run.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "predictive_method.h"

namespace predictive::testing {

std::vector<Click> detect(const std::vector<std::vector<float>>& rows, std::int32_t sampleRate,
                          std::int32_t block, const std::vector<float>& values)
{
    // With no rows the channel count is 0, which startDetector refuses, so rows[0] is not reached
    // below. The values need at least three entries, as the start reads that many.
    const auto channels = static_cast<std::int32_t>(rows.size());
    VrnDetector* handle =
        startDetector(block, channels, sampleRate, 0, kPredictiveMethodId, values.data(), true);
    if (handle == nullptr) return {};
    auto& detector = *static_cast<PredictiveDetector*>(varnoskel::Detector::fromHandle(handle));
    // The detector decides per channel and is reported merged; these tests
    // judge its decisions, so the library is asked for each channel's runs
    // (the merged events are their unions, tested with the session).
    detector.perChannel = 1;
    // A click is reported only after the latency has passed, so the run goes on that much beyond
    // the signal. With 1000 samples, a latency of 300 and blocks of 512, the 1301 frames are fed
    // as 512, 512 and 277.
    const std::int64_t frames = static_cast<std::int64_t>(rows[0].size()) + detector.latency + 1;
    // One buffer holds all channels, each starting at a multiple of the full block length, even
    // when the last block is shorter.
    std::vector<float> piece(static_cast<std::size_t>(block) * channels);
    std::vector<float*> pointers(channels);
    std::vector<Click> clicks;
    for (std::int64_t done = 0; done < frames; done += block) {
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(block, frames - done));
        for (std::int32_t c = 0; c < channels; ++c) {
            pointers[c] = piece.data() + static_cast<std::size_t>(c) * block;
            for (std::int32_t i = 0; i < n; ++i) {
                // Past the end the signal is mirrored (x[n-1], x[n-2], ...),
                // as wrappers end a stream.
                const auto size = static_cast<std::int64_t>(rows[c].size());
                std::int64_t at = done + i;
                // For size 1000, position 1000 reads sample 999 and 1001 reads 998. From position
                // 2000 on the index is negative and silence is fed, which happens when the latency
                // exceeds a short signal.
                if (at >= size) at = 2 * size - 1 - at;
                pointers[c][i] = at >= 0 ? rows[c][at] : 0.0f;
            }
        }
        varnoskel::processBlock(detector, pointers.data(), n);
        for (std::int32_t k = 0; k < varnoskel::eventCount(detector); ++k) {
            DetectionEvent event{};
            varnoskel::copyEvent(detector, k, &event);
            if (event.start >= static_cast<std::int64_t>(rows[0].size())) continue;
            // The lowest set bit of the mask gives the channel: a mask of 4 gives channel 2.
            std::int32_t channel = 0;
            while (channel < 31 && !(event.channelMask & (1u << channel))) ++channel;
            // The score as a host reads it, right after the block.
            float score = 0.0f;
            eventScore(handle, channel, event.start, event.end, &score);
            clicks.push_back({event.start, event.end, channel, score});
        }
    }
    // Ties in start are ordered by channel, so the result does not depend on the order in which
    // events were reported.
    std::sort(clicks.begin(), clicks.end(), [](const Click& a, const Click& b) {
        return a.start != b.start ? a.start < b.start : a.channel < b.channel;
    });
    detector.destroy(VRN_DESTROY_RELEASE_MEMORY);
    return clicks;
}

std::vector<float> fixture(const char* name)
{
    std::ifstream file(std::string(PREDICTIVE_TEST_DATA) + "/" + name, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    std::vector<float> samples;
    // Bytes are joined low byte first and the cast restores the sign: 0x00, 0x80 becomes -32768,
    // hence -1.0. An odd last byte is ignored, and a file that cannot be opened gives an empty
    // signal.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        samples.push_back(static_cast<float>(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8))) /
                          32768.0f);
    return samples;
}

std::vector<float> resampled(const std::vector<float>& signal, std::int32_t sampleRate)
{
    const double step = 44100.0 / sampleRate;  // input samples per output sample
    // The box is the whole part of the step: at 22050 Hz the step is 2 and pairs are averaged; at
    // 96000 Hz the width is 1 and the signal passes unsmoothed.
    const auto width = static_cast<std::int64_t>(step > 1.0 ? step : 1.0);
    std::vector<double> smooth(signal.size());
    for (std::size_t n = 0; n < signal.size(); ++n) {
        double sum = 0.0;
        std::int64_t count = 0;
        // Near the start fewer samples exist, so the mean is taken over those present; k = 0
        // always counts, which keeps the divisor above zero.
        for (std::int64_t k = 0; k < width; ++k)
            if (n >= static_cast<std::size_t>(k)) sum += signal[n - k], ++count;
        smooth[n] = sum / count;
    }
    std::vector<float> out;
    // Stopping one sample early keeps smooth[i + 1] inside the vector.
    for (double at = 0.0; at + 1.0 < static_cast<double>(signal.size()); at += step) {
        const auto i = static_cast<std::size_t>(at);
        const double f = at - static_cast<double>(i);
        out.push_back(static_cast<float>(smooth[i] * (1.0 - f) + smooth[i + 1] * f));
    }
    return out;
}

// Adds to what is already there, and needs at + length to lie within the signal. For length 4 and
// amplitude 1 the decay constant is 3 samples, so the first values are 1.0 and about -0.43.
void addClick(std::vector<float>& signal, std::int64_t at, std::int32_t length, double amplitude)
{
    for (std::int32_t k = 0; k < length; ++k)
        signal[at + k] += static_cast<float>(amplitude * ((k & 1) ? -0.6 : 1.0) *
                                             std::exp(-static_cast<double>(k) / (length / 2.0 + 1.0)));
}

}  // namespace predictive::testing
