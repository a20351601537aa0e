#include <ostream>
#include <string>

#include "report.h"
#include "text_format.h"

namespace varnoskel::cli {

namespace {

/// Label-track text as audio editors import it: one line per event,
/// "start<TAB>end<TAB>label", times in seconds from the timeline's origin.
class LabelsWriter final : public ReportWriter {
public:
    LabelsWriter(std::ostream& out, const DetectionSettings& settings)
        : out_(out),
          kind_(settings.method.category != nullptr && settings.method.category[0] != '\0'
                    ? settings.method.category
                    : "click")
    {
    }

    void writeFile(const FileResult& result) override
    {
        if (!result.succeeded()) return;
        for (const DetectionEvent& event : result.events) {
            out_ << secondsText(positionSeconds(event.start, result.sampleRate)) << '\t'
                 << secondsText(positionSeconds(event.end, result.sampleRate)) << '\t' << kind_
                 << " ch" << channelListText(event.channelMask, "+") << '\n';
        }
    }

private:
    std::ostream& out_;
    std::string kind_;  ///< the method's category, "click" for the built-in methods
};

}  // namespace

std::unique_ptr<ReportWriter> makeLabelsWriter(std::ostream& out, const DetectionSettings& settings)
{
    return std::make_unique<LabelsWriter>(out, settings);
}

}  // namespace varnoskel::cli
