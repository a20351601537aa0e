// `varnoskel detect`: options to settings, files to results, results to output.
#pragma once

#include <string_view>
#include <vector>

namespace varnoskel::cli {

/// Exit statuses of the command.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFileFailed = 1;
inline constexpr int kExitUsage = 2;

/// Runs `varnoskel detect` with the arguments after "detect"; returns the exit status.
int runDetectCommand(const std::vector<std::string_view>& arguments);

/// Runs `varnoskel methods`; returns the exit status.
int runMethodsCommand(const std::vector<std::string_view>& arguments);

}  // namespace varnoskel::cli
