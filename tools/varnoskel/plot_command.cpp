/*
 * Draws one audio file's detected clicks into a PNG in two passes over the file. The first pass
 * runs the detection, and an observer attached to it collects the overview waveform from the same
 * blocks. The second pass reopens the file and reads short windows around the chosen events.
 * Arguments, method settings, channel count and output path are checked first, and failures there
 * end with the usage status; later failures discard the output and return the file-failed status.
 * The picture is committed to its path only after drawing has succeeded.
 */
#include "plot_command.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

#include "atomic_output.h"
#include "command_support.h"
#include "detect_command.h"
#include "help.h"
#include "method_catalog.h"
#include "options.h"
#include "output_paths.h"
#include "plot_layout.h"
#include "plot_picture.h"
#include "progress.h"
#include "repair_preview.h"
#include "text_format.h"

namespace varnoskel::cli {

namespace {

/// Collects the overview envelope while the detection reads the file.
class OverviewCollector final : public SampleObserver {
public:
    void begin(const AudioReader& reader) override
    {
        // Built here because the channel count and declared length are not known earlier. block
        // dereferences the envelope unchecked, so begin must come first; if it never runs, the
        // envelope stays empty and plotFile turns that into an error.
        envelope.emplace(reader.channelCount(), plot::kLaneWidth, reader.declaredFrames());
    }
    void block(const float* const* rows, std::int32_t frames) override { envelope->add(rows, frames); }

    std::optional<WaveformEnvelope> envelope;
};

/// Samples shown on each side of an event: 3 ms, or half the event's length
/// when that is longer, and at least 8 samples.
std::int64_t contextFrames(const DetectionEvent& event, std::int32_t sampleRate)
{
    // Adding 500 before dividing rounds to the nearest frame: at 44100 Hz, (132300 + 500) / 1000
    // gives 132. An event of 1000 samples gets 500 on each side instead.
    return std::max<std::int64_t>({8, (3 * static_cast<std::int64_t>(sampleRate) + 500) / 1000,
                                   event.length / 2});
}

/// The events that get a close-up, in the order they are drawn: the first
/// ones in time, or the longest (the earlier of equal ones first).
std::vector<std::size_t> chooseEvents(const ClickList& clicks, int panels, bool largest)
{
    std::vector<std::size_t> order(clicks.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto event = [&](std::size_t i) -> const DetectionEvent& { return clicks[i].event; };
    // Sorts indices, not clicks, so that each close-up can keep its click's number in the full
    // list. With largest, equal lengths fall through to the start time.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (largest && event(a).length != event(b).length) return event(a).length > event(b).length;
        return event(a).start < event(b).start;
    });
    order.resize(std::min(order.size(), static_cast<std::size_t>(panels)));
    return order;
}

/// Reads the window of every chosen event back from the file: the file's own
/// samples, not the delayed audio methods 0x101 and 0x102 hand back. Returns
/// the close-ups, or sets `error` when the file cannot be opened again.
std::vector<CloseUp> readCloseUps(const FileResult& result, const DetectionSettings& settings,
                                  const std::vector<std::size_t>& chosen, std::string& error)
{
    std::vector<CloseUp> closeUps;
    if (chosen.empty()) return closeUps;
    constexpr std::int32_t kReadFrames = 4096;
    std::unique_ptr<AudioReader> reader = AudioReader::open(result.path, kReadFrames, error);
    if (!reader) return closeUps;
    const std::size_t channels = static_cast<std::size_t>(reader->channelCount());
    std::vector<float> samples(channels * kReadFrames);
    std::vector<float*> rows(channels);
    for (std::size_t c = 0; c < channels; ++c) rows[c] = samples.data() + c * kReadFrames;

    for (std::size_t index : chosen) {
        const ReportedClick& click = result.events[index];
        const DetectionEvent& event = click.event;
        const std::int64_t frame = event.start - settings.startPosition;  // frame index in the file
        const std::int64_t context = contextFrames(event, result.sampleRate);
        // Both ends are held inside the file and last is never below first, so an event near an
        // edge gets a shorter window on that side, not a negative length.
        const std::int64_t first = std::clamp<std::int64_t>(frame - context, 0, result.frames);
        const std::int64_t last = std::clamp<std::int64_t>(frame + event.length + context, first, result.frames);
        // The number is the click's place in the whole list counted from 1, so with largest the
        // panels need not be numbered in rising order.
        CloseUp closeUp{click, index + 1, first,
                        WaveformEnvelope(static_cast<int>(channels), plot::kPanelWidth, last - first), std::nullopt, {}};
        // A window that cannot be reached or that ends early still yields a close-up, which keeps
        // one entry per chosen event.
        if (reader->seek(first)) {
            std::string readError;
            for (std::int64_t remaining = last - first; remaining > 0;) {
                const std::int32_t got = reader->readBlock(rows.data(), readError);
                if (got <= 0) break;
                // The window may end inside a block: with full blocks, a 5000-frame window takes
                // 4096 frames from the first read and only 904 from the second.
                const std::int32_t used = static_cast<std::int32_t>(std::min<std::int64_t>(got, remaining));
                closeUp.samples.add(rows.data(), used);
                remaining -= used;
            }
        }
        closeUps.push_back(std::move(closeUp));
    }
    return closeUps;
}

int plotFile(const PlotOptions& options)
{
    const DetectOptions& detectOptions = options.detect;
    LibrarySession library;
    const MethodCatalog catalog = MethodCatalog::fromLibrary();
    const ResolvedSettings resolved = resolveSettings(detectOptions, catalog);
    if (!resolved.error.empty()) {
        printError(resolved.error);
        return kExitUsage;
    }
    const DetectionSettings& settings = resolved.settings;
    const std::string& outputPath = detectOptions.outputPath;
    {
        // A picture that cannot be drawn is refused before the analysis.
        std::string error;
        const std::unique_ptr<AudioReader> reader = AudioReader::open(detectOptions.files[0], 1, error);
        // Tests against the requested number of close-ups, the most that can be drawn; fewer
        // clicks only make the picture shorter. A file that does not open is passed over here and
        // left to the analysis.
        if (reader && reader->channelCount() > drawableChannels(options.panels)) {
            printError(detectOptions.files[0] + ": " + std::to_string(reader->channelCount()) +
                       " channels do not fit one picture (at most " +
                       std::to_string(drawableChannels(options.panels)) + " with " +
                       std::to_string(options.panels) + " close-ups); use detect for this file");
            return kExitUsage;
        }
    }
    std::string createError;
    // Created before the analysis, so that an unwritable path costs no detection time.
    const std::unique_ptr<AtomicOutput> output = AtomicOutput::create(outputPath, createError);
    if (!output) {
        printError("--output \"" + outputPath + "\": cannot write to this file (" + createError + ")");
        return kExitUsage;
    }
    // A failed run leaves no half-made picture behind, and an earlier one as it was.
    const auto discard = [&] {
        output->discard();
        return kExitFileFailed;
    };

    ProgressDisplay progress(1, ProgressDisplay::stderrIsTerminal());
    OverviewCollector overview;
    FileResult result = analyseFile(detectOptions.files[0], settings, progress.file(0), &overview);
    // The envelope is dereferenced below, so a run that never reached begin has to become a
    // failure here.
    if (result.succeeded() && !overview.envelope) result.error = "no samples were read";
    reportFile(progress, result);
    progress.finish();
    if (!result.succeeded()) return discard();

    std::string error;
    std::vector<CloseUp> closeUps =
        readCloseUps(result, settings, chooseEvents(result.events, options.panels, options.largest), error);
    // Shares error with readCloseUps, so a failure in either step ends the run at the check below,
    // without a picture.
    if (error.empty() && options.repaired && !closeUps.empty())
        addRepairedSamples(result.path, result, runsFromClicks(result), settings.startPosition,
                           closeUps, error);
    if (!error.empty()) {
        printError(result.path + ": " + error);
        return discard();
    }
    const PlotContent content{result, settings, *overview.envelope, closeUps, options.largest};
    // commit runs only when drawing succeeded, and both report through the same error; the
    // messages after this point therefore speak of a finished picture.
    if (!drawPlot(content, output->stream(), error) || !output->commit(error)) {
        printError("--output \"" + outputPath + "\": " + error);
        return discard();
    }
    // What the repair did with each close-up's click, as its label says.
    for (const CloseUp& closeUp : closeUps)
        if (closeUp.repaired)
            std::fprintf(stderr, "%s: close-up #%zu at %s: %s\n", result.path.c_str(), closeUp.number,
                         clockText(positionSeconds(closeUp.click.event.start - settings.startPosition, result.sampleRate)).c_str(),
                         repairVerdict(closeUp).c_str());
    const PlotSize size = plotSize(content);
    std::fprintf(stderr, "%s: %d x %d pixels\n", outputPath.c_str(), size.width, size.height);
    return kExitSuccess;
}

}  // namespace

int runPlotCommand(const std::vector<std::string_view>& arguments)
{
    const ParsedPlotOptions parsed = parsePlotOptions(arguments);
    if (!parsed.error.empty()) {
        printError(parsed.error);
        return kExitUsage;
    }
    // Comes before the file checks, so that asking for help works without a file or an output.
    if (parsed.options.detect.helpRequested) {
        std::cout << helpText();
        return kExitSuccess;
    }
    const std::vector<std::string>& files = parsed.options.detect.files;
    if (files.empty()) {
        printError("plot: no audio file given");
        std::fprintf(stderr, "%s\n", usageHint().c_str());
        return kExitUsage;
    }
    if (files.size() > 1) {
        printError("plot: draws one file at a time (" + std::to_string(files.size()) + " files given)");
        return kExitUsage;
    }
    if (files[0] == "-") {
        printError("plot: reads its file twice (the clicks, then their close-ups), so it cannot read standard input");
        return kExitUsage;
    }
    if (parsed.options.detect.outputPath.empty()) {
        printError("plot: needs --output FILE.png");
        return kExitUsage;
    }
    OutputPlan plan;
    // No replaced input is named, so an output that is the audio file itself is refused under any
    // spelling.
    plan.add("--output", parsed.options.detect.outputPath);
    if (const std::string error = plan.check(files); !error.empty()) {
        printError(error);
        return kExitUsage;
    }
    return plotFile(parsed.options);
}

}  // namespace varnoskel::cli
