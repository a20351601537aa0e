// `varnoskel plot`: one file's detections drawn as a PNG for review.
#pragma once

#include <string_view>
#include <vector>

namespace varnoskel::cli {

/// Runs `varnoskel plot` with the arguments after "plot"; returns the exit status.
int runPlotCommand(const std::vector<std::string_view>& arguments);

}  // namespace varnoskel::cli
