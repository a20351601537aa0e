// `varnoskel repair`: detects clicks (or takes the runs given) and writes a
// copy of each file with them interpolated.
#pragma once

#include <string_view>
#include <vector>

namespace varnoskel::cli {

/// Runs `varnoskel repair` with the arguments that follow the command name;
/// returns the exit status.
int runRepairCommand(const std::vector<std::string_view>& arguments);

}  // namespace varnoskel::cli
