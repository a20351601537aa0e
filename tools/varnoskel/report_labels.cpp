#include <ostream>
#include <string>

#include "report.h"
#include "text_format.h"

namespace varnoskel::cli {

namespace {

/// Label-track text as audio editors import it: one line per event,
/// "start<TAB>end<TAB>label", times in seconds from the file's first sample
/// (whatever --start says: a label track lies over the file it labels).
class LabelsWriter final : public ReportWriter {
public:
    LabelsWriter(std::ostream& out, const DetectionSettings& settings)
        : out_(out),
          kind_(settings.method.category != nullptr && settings.method.category[0] != '\0'
                    ? settings.method.category
                    : "click"),
          startPosition_(settings.startPosition)
    {
    }

    void writeFile(const FileResult& result) override
    {
        if (!result.analysed) return;
        for (const ReportedClick& click : result.events) {
            const std::int64_t start = click.event.start - startPosition_;
            const std::int64_t end = click.event.end - startPosition_;
            out_ << secondsText(positionSeconds(start, result.sampleRate)) << '\t'
                 << secondsText(positionSeconds(end, result.sampleRate)) << '\t' << kind_
                 << " ch " << channelListText(result.channelsOf(click), ", ") << '\n';
        }
    }

private:
    std::ostream& out_;
    std::string kind_;  ///< the method's category, "click" for the built-in methods
    std::int64_t startPosition_;  ///< timeline position of each file's first sample
};

}  // namespace

std::unique_ptr<ReportWriter> makeLabelsWriter(std::ostream& out, const DetectionSettings& settings)
{
    return std::make_unique<LabelsWriter>(out, settings);
}

}  // namespace varnoskel::cli
