/*
 * Prints results for reading at a terminal: a heading with the audio's shape and the method, a row
 * per click, then a summary. Headings and data rows go through the same row helper, which is what
 * keeps the columns aligned. A file that was analysed only in part still gets its rows, and its
 * error appears in the summary line.
 */
#include <cstdio>
#include <ostream>
#include <string>

#include "report.h"
#include "text_format.h"

namespace varnoskel::cli {

namespace {

/// For people: per file a heading, one row per click and a summary line.
class TableWriter final : public ReportWriter {
public:
    TableWriter(std::ostream& out, const DetectionSettings& settings)
        : out_(out), settings_(settings)
    {
    }

    void writeFile(const FileResult& result) override
    {
        if (!result.analysed) return;  // its error is on stderr
        // The blank line goes before every printed file but the first. Files skipped above are not
        // counted, so they leave no gap.
        if (filesWritten_++ > 0) out_ << '\n';
        const MethodDescriptor& method = settings_.method;
        out_ << result.path << "  (" << result.sampleRate << " Hz, " << result.channelCount
             << (result.channelCount == 1 ? " channel, " : " channels, ")
             << clockText(result.durationSeconds()) << ")\n"
             << "method " << methodIdText(method.methodId) << " \""
             << (method.name ? method.name : "") << "\"";
        const std::string parameters = parameterSummary(settings_);
        if (!parameters.empty()) out_ << ": " << parameters;
        out_ << '\n';

        // Without clicks the column headings are dropped too, and the summary alone reports the
        // result.
        if (!result.events.empty()) {
            row("#", "start", "end", "start sample", "length", "channels");
            std::size_t number = 0;
            for (const ReportedClick& click : result.events) {
                const DetectionEvent& event = click.event;
                row(std::to_string(++number),
                    clockText(positionSeconds(event.start, result.sampleRate)),
                    clockText(positionSeconds(event.end, result.sampleRate)),
                    std::to_string(event.start), std::to_string(event.length),
                    channelListText(result.channelsOf(click), ", "));
            }
        }
        const std::size_t clicks = result.events.size();
        // Gives "no clicks", "1 click" or "2 clicks".
        out_ << (clicks == 0 ? std::string("no") : std::to_string(clicks))
             << (clicks == 1 ? " click" : " clicks") << " in " << clockText(result.durationSeconds())
             << " of audio" << (result.incomplete() ? " (incomplete: " + result.error + ")" : "")
             << '\n';
    }

private:
    // Lays out one line; the widths are minimums, so a longer value pushes the later columns right
    // instead of being cut to its column.
    void row(const std::string& number, const std::string& start, const std::string& end,
             const std::string& startSample, const std::string& length,
             const std::string& channels)
    {
        char line[256];
        std::snprintf(line, sizeof line, "%6s  %-13s  %-13s  %14s  %8s  ", number.c_str(),
                      start.c_str(), end.c_str(), startSample.c_str(), length.c_str());
        // The channel list is streamed after the fixed buffer because its length grows with the
        // number of channels, and snprintf would truncate a line that outgrew the buffer.
        out_ << line << channels << '\n';
    }

    std::ostream& out_;
    const DetectionSettings& settings_;
    std::size_t filesWritten_ = 0;
};

}  // namespace

std::unique_ptr<ReportWriter> makeTableWriter(std::ostream& out, const DetectionSettings& settings)
{
    return std::make_unique<TableWriter>(out, settings);
}

}  // namespace varnoskel::cli
