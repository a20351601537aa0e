/*
 * Maps an output format to its writer. The table case leaves the switch for the final return,
 * which therefore also serves a value outside the enumerators.
 */
#include "report.h"

namespace varnoskel::cli {

std::unique_ptr<ReportWriter> makeReportWriter(OutputFormat format, std::ostream& out,
                                               const DetectionSettings& settings)
{
    switch (format) {
    case OutputFormat::csv: return makeCsvWriter(out, settings);
    case OutputFormat::json: return makeJsonWriter(out, settings);
    case OutputFormat::labels: return makeLabelsWriter(out, settings);
    case OutputFormat::table: break;
    }
    return makeTableWriter(out, settings);
}

}  // namespace varnoskel::cli
