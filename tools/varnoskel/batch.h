// Runs the analysis of several files at once and hands the results back in
// command-line order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "detection_run.h"
#include "method_catalog.h"
#include "progress.h"

namespace varnoskel::cli {

/// Analyses every file of `paths`, at most `jobs` at the same time, each on a
/// fresh thread of its own (the library's dither state is per thread, so a
/// file's result never depends on what ran before it). `deliver` runs on the
/// calling thread once per file, in the order of `paths`, as soon as that
/// file and all before it are done.
void analyseFiles(const std::vector<std::string>& paths, const DetectionSettings& settings,
                  unsigned jobs, ProgressDisplay& progress,
                  const std::function<void(const FileResult&)>& deliver);

}  // namespace varnoskel::cli
