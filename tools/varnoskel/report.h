// The output formats: each writes the results of a run, file by file, in
// command-line order.
#pragma once

#include <iosfwd>
#include <memory>

#include "detection_run.h"
#include "method_catalog.h"
#include "options.h"

namespace varnoskel::cli {

/// Writes one run's results in one format.
class ReportWriter {
public:
    virtual ~ReportWriter() = default;
    /// Before the first file (the csv header, the opening of the json document).
    virtual void begin() {}
    /// One file's results; failed files arrive too, with their error set.
    virtual void writeFile(const FileResult& result) = 0;
    /// After the last file.
    virtual void end() {}
};

/// Human-readable table per file: h:mm:ss.mmm times, channels by number, a summary.
std::unique_ptr<ReportWriter> makeTableWriter(std::ostream& out, const DetectionSettings& settings);
/// One csv row per event under the header
/// file,method,start,end,length,channel_mask,start_seconds,end_seconds,score,channels.
std::unique_ptr<ReportWriter> makeCsvWriter(std::ostream& out, const DetectionSettings& settings);
/// One json document for the whole run.
std::unique_ptr<ReportWriter> makeJsonWriter(std::ostream& out, const DetectionSettings& settings);
/// Label-track text: start seconds, tab, end seconds, tab, label.
std::unique_ptr<ReportWriter> makeLabelsWriter(std::ostream& out,
                                               const DetectionSettings& settings);

/// The writer for `format`; `out` and `settings` must outlive it.
std::unique_ptr<ReportWriter> makeReportWriter(OutputFormat format, std::ostream& out,
                                               const DetectionSettings& settings);

}  // namespace varnoskel::cli
