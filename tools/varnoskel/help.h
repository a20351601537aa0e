// The text of `varnoskel --help` and `varnoskel detect --help`.
#pragma once

#include <string>

namespace varnoskel::cli {

/// Overview of the commands and of every detect option, each with an example.
std::string helpText();

/// One line pointing to --help, for usage errors.
std::string usageHint();

}  // namespace varnoskel::cli
