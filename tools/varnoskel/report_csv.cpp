#include <cmath>
#include <ostream>
#include <string>

#include "report.h"
#include "text_format.h"

namespace varnoskel::cli {

namespace {

/// A csv field, quoted when it holds a comma, a quote or a line break.
std::string csvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

class CsvWriter final : public ReportWriter {
public:
    explicit CsvWriter(std::ostream& out) : out_(out) {}

    void begin() override
    {
        // channels is the last column: its ';'-joined list is the one field
        // whose width varies with the file.
        out_ << "file,method,start,end,length,channel_mask,start_seconds,end_seconds,score,channels\n";
    }

    void writeFile(const FileResult& result) override
    {
        if (!result.analysed) return;
        const std::string file = csvField(result.path);
        for (const ReportedClick& click : result.events) {
            const DetectionEvent& event = click.event;
            out_ << file << ',' << methodIdText(event.methodId) << ',' << event.start << ','
                 << event.end << ',' << event.length << ',' << event.channelMask << ','
                 << secondsText(positionSeconds(event.start, result.sampleRate)) << ','
                 << secondsText(positionSeconds(event.end, result.sampleRate)) << ','
                 << (std::isfinite(event.score) ? floatText(event.score) : std::string()) << ','
                 << channelListText(result.channelsOf(click), ";") << '\n';
        }
    }

private:
    std::ostream& out_;
};

}  // namespace

std::unique_ptr<ReportWriter> makeCsvWriter(std::ostream& out, const DetectionSettings&)
{
    return std::make_unique<CsvWriter>(out);
}

}  // namespace varnoskel::cli
