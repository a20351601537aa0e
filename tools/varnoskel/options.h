// Command-line options of `varnoskel detect`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnoskel::cli {

/// How the detected clicks are written.
enum class OutputFormat { table, csv, json, labels };

/// Block lengths the command accepts, in samples per channel.
inline constexpr std::int32_t kMinBlockLength = 1;
inline constexpr std::int32_t kMaxBlockLength = 1048576;
inline constexpr std::int32_t kDefaultBlockLength = 4096;
inline constexpr unsigned kMaxJobs = 256;

/// One parameter value given on the command line, by name.
struct ParameterSetting {
    std::string option;  ///< how the user wrote it, for error messages ("--width 0.7")
    std::string name;    ///< the parameter's display name as typed
    float value = 0.0f;
};

/// Everything `varnoskel detect` was asked to do.
struct DetectOptions {
    std::string method = "0x102";  ///< id (hex or decimal) or name
    std::vector<ParameterSetting> parameters;  ///< in command-line order; later ones win
    std::int32_t blockLength = kDefaultBlockLength;
    std::int64_t startPosition = 0;  ///< timeline position of every file's first sample
    OutputFormat format = OutputFormat::table;
    std::string outputPath;  ///< empty: standard output
    std::string outputFolder;  ///< --output-dir: one output file per input there
    unsigned jobs = 1;
    std::vector<std::string> files;
    bool helpRequested = false;
};

/// Result of parsing: the options, or a one-line usage error.
struct ParsedOptions {
    DetectOptions options;
    std::string error;  ///< empty when parsing succeeded
};

/// Parses the arguments that follow `detect`. Never throws for bad input;
/// a bad argument shows as a non-empty error naming the option.
ParsedOptions parseDetectOptions(const std::vector<std::string_view>& arguments);

/// Close-ups `varnoskel plot` draws when --panels is not given, and the most it accepts.
inline constexpr int kDefaultPanels = 12;
inline constexpr int kMaxPanels = 200;

/// Everything `varnoskel plot` was asked to do: detect's options for the run,
/// plus which events get a close-up.
struct PlotOptions {
    DetectOptions detect;  ///< detect.outputPath is the PNG to write
    int panels = kDefaultPanels;
    bool largest = false;  ///< close-ups of the longest events instead of the first ones
    bool repaired = false;  ///< draw the repaired samples over each close-up
};

struct ParsedPlotOptions {
    PlotOptions options;
    std::string error;  ///< empty when parsing succeeded
};

/// Parses the arguments that follow `plot`: detect's options (without
/// --format and --jobs, which do not apply to a picture), --panels N and
/// --largest. Never throws for bad input.
ParsedPlotOptions parsePlotOptions(const std::vector<std::string_view>& arguments);

/// Parses a whole decimal number (optionally 0x-prefixed hex when allowHex);
/// false when the text is not exactly such a number in range.
bool parseInteger(std::string_view text, std::int64_t& value, bool allowHex = false);

/// Parses a finite decimal number as the nearest 32-bit float.
bool parseFloat(std::string_view text, float& value);

/// --strength: gentle (0.5), normal (1), strong (2) or a number from 0.01 to
/// 100; false when `text` is none of these.
bool parseStrength(std::string_view text, float& strength);

/// A duration in milliseconds ("20", "12.5", "20ms"), above 0 and at most
/// `most`; false otherwise.
bool parseMilliseconds(std::string_view text, double most, double& milliseconds);

/// Number of analyses to run at once when --jobs is not given.
unsigned defaultJobCount();

}  // namespace varnoskel::cli
