/*
 * Runs an audio file through the repair stream without writing any audio, and keeps only the
 * repaired frames that fall inside the given close-ups. The file is read once, block by block. A
 * RunFeeder adds the runs as the input reaches them, and the delayed output is shifted back to
 * file positions before each window takes its part. Once the stream is flushed, the collected
 * decisions are matched to the close-ups by channel and span.
 */
#include "repair_preview.h"

#include <algorithm>
#include <memory>

#include <varnoskel/repair.h>

#include "audio_reader.h"
#include "plot_layout.h"

namespace varnoskel::cli {

bool addRepairedSamples(const std::string& path, const FileResult& detection, const std::vector<RepairRun>& runs, std::int64_t startPosition,
                        std::vector<CloseUp>& closeUps, std::string& error)
{
    constexpr std::int32_t kBlock = 4096;
    std::unique_ptr<AudioReader> reader = AudioReader::open(path, kBlock, error);
    if (!reader) return false;
    const std::size_t channels = static_cast<std::size_t>(reader->channelCount());
    std::unique_ptr<VrnRepair, void (*)(VrnRepair*)> repair(
        vrnRepairCreate(reader->channelCount(), reader->sampleRate(), startPosition, nullptr), vrnRepairDestroy);
    if (!repair) {
        error = "the repair cannot serve this file";
        return false;
    }
    const std::int64_t latency = vrnRepairLatency(repair.get());
    // Must come before the first keep(), which dereferences `repaired`. A later error return
    // leaves the close-ups partly filled and without decisions.
    for (CloseUp& closeUp : closeUps)
        closeUp.repaired.emplace(static_cast<int>(channels), plot::kPanelWidth, closeUp.samples.frames());

    std::vector<float> samples(channels * kBlock);
    std::vector<float> repaired(channels * kBlock);
    std::vector<float*> in(channels);
    std::vector<float*> out(channels);
    std::vector<const float*> part(channels);
    for (std::size_t c = 0; c < channels; ++c) {
        in[c] = samples.data() + c * kBlock;
        out[c] = repaired.data() + c * kBlock;
    }
    // Output frames [first, first + count) of the file: the windows' share.
    const auto keep = [&](std::int64_t first, std::int32_t count) {
        for (CloseUp& closeUp : closeUps) {
            const std::int64_t windowEnd = closeUp.firstFrame + closeUp.samples.frames();
            // The third bound resumes after the frames already stored, so none is added twice.
            // With a latency of 1000, the first full block covers -1000 to 3096; a window of 2000
            // to 5000 takes 1096 frames from offset 3000, and the next block continues at 3096.
            const std::int64_t from = std::max({first, closeUp.firstFrame, closeUp.firstFrame + closeUp.repaired->frames()});
            const std::int64_t to = std::min(first + count, windowEnd);
            if (from >= to) continue;
            for (std::size_t c = 0; c < channels; ++c) part[c] = out[c] + (from - first);
            closeUp.repaired->add(part.data(), static_cast<std::int32_t>(to - from));
        }
    };
    std::vector<VrnRepairResult> results;
    RunFeeder feeder(repair.get(), runs, startPosition, reader->channelCount(), results);
    std::int64_t fed = 0;
    for (;;) {
        const std::int32_t got = reader->readBlock(in.data(), error);
        if (got < 0) return false;
        if (got == 0) break;
        if (!feeder.process(in.data(), out.data(), got, error)) return false;
        // Uses `fed` before it grows: output lags input by the latency, so the first frames get
        // negative positions and fall outside the windows.
        keep(fed - latency, got);
        fed += got;
    }
    feeder.addRemaining();
    std::int64_t emitted = fed;
    // `count` starts at 1 only to enter the loop; the flush ends when the stream returns no more
    // frames.
    for (std::int32_t count = 1; count > 0;) {
        vrnRepairFinish(repair.get(), out.data(), kBlock, &count);
        keep(emitted - latency, count);
        emitted += count;
    }
    // Picks up results decided only during the flush, so it must precede the matching below.
    feeder.collect();
    // Each close-up's click gets the decisions on its runs: a run on one of
    // its channels that overlaps its span (runs of a click were joined with
    // overlapping ones, so a run may reach past it).
    for (const VrnRepairResult& decided : results)
        for (CloseUp& closeUp : closeUps) {
            const DetectionEvent& event = closeUp.click.event;
            const auto channels = detection.channelsOf(closeUp.click);
            // Results count channels from 0, channelsOf from 1.
            const bool onChannel = std::find(channels.begin(), channels.end(), decided.channel + 1) != channels.end();
            if (onChannel && decided.start < event.end && decided.end > event.start) closeUp.decisions.push_back(decided);
        }
    return true;
}

}  // namespace varnoskel::cli
