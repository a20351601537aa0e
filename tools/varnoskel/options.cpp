/*
 * Parses the command line of detect and plot into option structs, stopping at the first error,
 * which is returned as one line of text. parseDetectOptions walks the arguments, finds each option
 * in kValueOptions and lets applyOption convert and store its value, then checks the finished
 * combination. parsePlotOptions takes out the options that only plot knows and passes the rest to
 * parseDetectOptions, so both commands share one set of rules. The number parsers accept a text
 * only if it is a number from end to end, apart from spaces and tabs around it. When an error is
 * set, the options may be only partly filled.
 */
#include "options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>

namespace varnoskel::cli {

namespace {

// Returns a view into the caller's text, so it must not outlive that text.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

/// Options that take a value, with the parameter name the short forms stand for.
struct ValueOption {
    std::string_view longName;
    // 0 when the option has no short form.
    char shortName;
    std::string_view parameterName;  ///< non-empty for --threshold, --detection, --width
};

// A row added here also needs a branch in applyOption, unless it has a parameterName: a name that
// no branch handles ends up in the code for --jobs.
constexpr ValueOption kValueOptions[] = {
    {"--method", 'm', {}},          {"--param", 'p', {}},
    {"--threshold", 0, "Threshold"}, {"--detection", 0, "Detection"},
    {"--width", 0, "Detection Width"}, {"--block", 'b', {}},
    {"--start", 's', {}},           {"--format", 'f', {}},
    {"--output", 'o', {}},          {"--jobs", 'j', {}},
    {"--output-dir", 0, {}},
};

const ValueOption* findValueOption(std::string_view name)
{
    for (const ValueOption& option : kValueOptions) {
        if (name == option.longName) return &option;
        // A short form must be exactly two characters, so "-b512" and "-b=512" are unknown
        // options; the value has to be the next argument.
        if (option.shortName != 0 && name.size() == 2 && name[0] == '-' &&
            name[1] == option.shortName)
            return &option;
    }
    return nullptr;
}

/// Applies one option's value; returns the usage error, or an empty string.
std::string applyOption(const ValueOption& option, std::string_view value, DetectOptions& out)
{
    const std::string_view name = option.longName;
    // Messages show the long name even if the short form was typed: -b 3 is reported as --block
    // "3".
    const std::string shown = std::string(name) + " " + quoted(value);
    if (!option.parameterName.empty()) {
        float number = 0.0f;
        if (!parseFloat(value, number)) return shown + ": not a number";
        // The name is not checked here because the method is not known yet; resolveSettings looks
        // it up and uses `shown` to name the option in its own errors.
        out.parameters.push_back({shown, std::string(option.parameterName), number});
        return {};
    }
    if (name == "--method") {
        if (trimmed(value).empty()) return "--method: needs a method id or name";
        out.method = std::string(trimmed(value));
        return {};
    }
    if (name == "--param") {
        // The first '=' splits name from value, and both sides are trimmed: "Detection Width =
        // 0.7" gives "Detection Width" and 0.7. A second '=' stays in the value and makes it fail
        // as a number.
        const std::size_t equals = value.find('=');
        if (equals == std::string_view::npos)
            return shown + ": expected NAME=VALUE, for example --param \"Detection Width=0.7\"";
        const std::string_view parameterName = trimmed(value.substr(0, equals));
        const std::string_view text = trimmed(value.substr(equals + 1));
        if (parameterName.empty()) return shown + ": the parameter name is empty";
        float number = 0.0f;
        if (!parseFloat(text, number)) return shown + ": " + quoted(text) + " is not a number";
        out.parameters.push_back({shown, std::string(parameterName), number});
        return {};
    }
    if (name == "--block") {
        std::int64_t length = 0;
        // The limits are tested on the 64-bit value, before the cast, so a huge number cannot wrap
        // into the valid range.
        if (!parseInteger(value, length) || length < kMinBlockLength || length > kMaxBlockLength)
            return shown + ": the block length must be a whole number of samples from " +
                   std::to_string(kMinBlockLength) + " to " + std::to_string(kMaxBlockLength);
        out.blockLength = static_cast<std::int32_t>(length);
        return {};
    }
    if (name == "--start") {
        // Negative positions are accepted here. parseInteger writes its result only on success, so
        // a bad value leaves startPosition as it was.
        if (!parseInteger(value, out.startPosition))
            return shown + ": the start position must be a whole number of samples (64-bit)";
        return {};
    }
    if (name == "--format") {
        if (value == "table") out.format = OutputFormat::table;
        else if (value == "csv") out.format = OutputFormat::csv;
        else if (value == "json") out.format = OutputFormat::json;
        else if (value == "labels") out.format = OutputFormat::labels;
        else return shown + ": the format must be table, csv, json or labels";
        return {};
    }
    if (name == "--output") {
        // Unlike a method name, a path is not trimmed, since spaces can be part of it.
        if (value.empty()) return "--output: needs a file name";
        out.outputPath = std::string(value);
        return {};
    }
    if (name == "--output-dir") {
        if (value.empty()) return "--output-dir: needs a folder";
        out.outputFolder = std::string(value);
        return {};
    }
    // --jobs
    std::int64_t jobs = 0;
    // Reached by elimination: the branches above have returned for the other options in the table.
    if (!parseInteger(value, jobs) || jobs < 1 || jobs > kMaxJobs)
        return shown + ": the number of jobs must be a whole number from 1 to " +
               std::to_string(kMaxJobs);
    out.jobs = static_cast<unsigned>(jobs);
    return {};
}

/// Options that cannot go together, and inputs that cannot go to one output.
std::string checkCombination(const DetectOptions& options)
{
    if (!options.outputPath.empty() && !options.outputFolder.empty())
        return "--output and --output-dir: give one of them";
    // Compares the text alone, so a "-" given after "--" counts as standard input too.
    if (std::count(options.files.begin(), options.files.end(), "-") > 1)
        return "standard input (\"-\") can be read only once";
    // A single input, or an output folder with one label file per input, keeps the lists apart, so
    // only several inputs without a folder are refused.
    if (options.format == OutputFormat::labels && options.files.size() > 1 && options.outputFolder.empty())
        return "--format labels: the labels of " + std::to_string(options.files.size()) +
               " files would run together in one list; give --output-dir FOLDER for one label "
               "file per input, or one file at a time";
    return {};
}

}  // namespace

// Reads an optional sign, then decimal digits or, with `allowHex`, digits after 0x. `value` is
// written only when the result is true.
bool parseInteger(std::string_view text, std::int64_t& value, bool allowHex)
{
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // The sign has been removed by now, so "-0x10" gives -16. A bare "0x" is too short for this
    // test and fails below as a decimal number, because the parse stops at the 'x'.
    if (allowHex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    // Parse the magnitude unsigned so that the most negative 64-bit value fits.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // from_chars stops at the first character it cannot use, so "12abc" would pass as 12 without
    // the test of `end`. A second sign fails as well, since an unsigned parse takes none.
    if (error != std::errc() || end != text.data() + text.size()) return false;
    constexpr std::uint64_t kLargest = static_cast<std::uint64_t>(INT64_MAX);
    if (negative) {
        if (magnitude > kLargest + 1) return false;
        // The magnitude 9223372036854775808 is one more than INT64_MAX, so it cannot be cast and
        // negated like the others and is mapped to INT64_MIN directly.
        value = magnitude == kLargest + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    } else {
        if (magnitude > kLargest) return false;
        value = static_cast<std::int64_t>(magnitude);
    }
    return true;
}

bool parseFloat(std::string_view text, float& value)
{
    text = trimmed(text);
    // from_chars does not accept a leading '+', so it is removed here.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    // from_chars reads the decimal text straight to the nearest 32-bit float,
    // independent of the locale; "0.2" gives the same float as the defaults.
    float parsed = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // from_chars also reads "inf" and "nan", which isfinite turns away; a number too large for a
    // float, such as "1e50", comes back as an error.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

bool parseStrength(std::string_view text, float& strength)
{
    // The words must match exactly, in lower case. Numbers from 0.01 to 100 are accepted with both
    // ends included: "0.01" parses to the same float as the limit 0.01f. Use `strength` only when
    // the result is true.
    if (text == "gentle") strength = 0.5f;
    else if (text == "normal") strength = 1.0f;
    else if (text == "strong") strength = 2.0f;
    else if (!parseFloat(text, strength) || !(strength >= 0.01f && strength <= 100.0f)) return false;
    return true;
}

bool parseMilliseconds(std::string_view text, double most, double& milliseconds)
{
    // Only the unit is cut off here; parseFloat trims what is left, so "5ms", "5 ms" and "5" all
    // give 5. Zero and negative times are refused, while `most` itself is allowed.
    if (text.size() > 2 && text.substr(text.size() - 2) == "ms") text.remove_suffix(2);
    float value = 0.0f;
    if (!parseFloat(text, value) || !(value > 0.0f) || !(static_cast<double>(value) <= most)) return false;
    milliseconds = static_cast<double>(value);
    return true;
}

unsigned defaultJobCount()
{
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the number of cores is not known.
    if (cores == 0) return 1;
    return cores < kMaxJobs ? cores : kMaxJobs;
}

ParsedOptions parseDetectOptions(const std::vector<std::string_view>& arguments)
{
    ParsedOptions parsed;
    DetectOptions& options = parsed.options;
    // Set before the loop so that a --jobs option can replace it.
    options.jobs = defaultJobCount();
    bool filesOnly = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // An empty argument is kept as a file name, which also makes argument[0] valid in the next
        // test. After "--" everything is a file, even a second "--".
        if (filesOnly || argument.empty() || argument[0] != '-' || argument == "-") {
            options.files.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            filesOnly = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            // Parsing goes on after --help, so a later bad option still sets `error`.
            options.helpRequested = true;
            continue;
        }
        // --name=value or --name value
        std::string_view name = argument;
        std::string_view value;
        bool hasValue = false;
        // Only long options are split, at the first '=': "--param=Threshold=0.2" gives the name
        // "--param" and the value "Threshold=0.2".
        if (const std::size_t equals = argument.find('=');
            argument.starts_with("--") && equals != std::string_view::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            // Kept apart from the value itself, so "--output=" counts as an empty value and does
            // not take the next argument.
            hasValue = true;
        }
        const ValueOption* option = findValueOption(name);
        if (option == nullptr) {
            parsed.error = "unknown option " + quoted(argument) + " (see varnoskel detect --help)";
            return parsed;
        }
        if (!hasValue) {
            if (i + 1 >= arguments.size()) {
                parsed.error = std::string(option->longName) + ": needs a value";
                return parsed;
            }
            // The next argument is taken whatever it looks like, which lets "--start -100" pass a
            // negative number.
            value = arguments[++i];
        }
        parsed.error = applyOption(*option, value, options);
        if (!parsed.error.empty()) return parsed;
    }
    // Must wait until the loop ends, since files and options can come in any order.
    parsed.error = checkCombination(options);
    return parsed;
}

ParsedPlotOptions parsePlotOptions(const std::vector<std::string_view>& arguments)
{
    // Takes out what only plot knows and hands the rest to detect's parser,
    // keeping every option's value with its option.
    ParsedPlotOptions parsed;
    std::vector<std::string_view> detectArguments;
    bool filesOnly = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // The same test as in parseDetectOptions; the two must agree on what is a file, or an
        // argument would be treated differently in each pass.
        if (filesOnly || argument.empty() || argument[0] != '-' || argument == "-") {
            detectArguments.push_back(argument);
            continue;
        }
        // There is no `continue` here: "--" is no known option, so it is passed on below and the
        // second parser also stops looking for options at that point.
        if (argument == "--") filesOnly = true;
        if (argument == "--largest") {
            parsed.options.largest = true;
            continue;
        }
        if (argument == "--repaired") {
            parsed.options.repaired = true;
            continue;
        }
        const std::size_t equals = argument.find('=');
        const std::string_view name =
            argument.starts_with("--") && equals != std::string_view::npos ? argument.substr(0, equals)
                                                                            : argument;
        // `name` is shorter than `argument` only when a "=value" part was cut off.
        const bool hasValue = name.size() != argument.size();
        if (name == "--panels") {
            std::string_view value;
            if (hasValue) value = argument.substr(equals + 1);
            else if (i + 1 < arguments.size()) value = arguments[++i];
            else {
                parsed.error = "--panels: needs a value";
                return parsed;
            }
            std::int64_t panels = 0;
            // 0 is allowed and asks for no close-ups.
            if (!parseInteger(value, panels) || panels < 0 || panels > kMaxPanels) {
                parsed.error = "--panels " + quoted(value) +
                               ": the number of close-ups must be a whole number from 0 to " +
                               std::to_string(kMaxPanels);
                return parsed;
            }
            parsed.options.panels = static_cast<int>(panels);
            continue;
        }
        // The lookup covers the short forms too, so -f and -j are refused like --format and
        // --jobs. Unknown options are passed on, and parseDetectOptions reports them.
        const ValueOption* option = findValueOption(name);
        if (option != nullptr && (option->longName == "--format" || option->longName == "--jobs" ||
                                  option->longName == "--output-dir")) {
            parsed.error = std::string(option->longName) +
                           ": does not apply to plot, which draws one PNG (--output FILE.png)";
            return parsed;
        }
        detectArguments.push_back(argument);
        // The value moves along with its option, so in "--output --largest" the second word stays
        // a file name and does not switch on `largest`. If the value is missing,
        // parseDetectOptions reports it.
        if (option != nullptr && !hasValue && i + 1 < arguments.size())
            detectArguments.push_back(arguments[++i]);
    }
    ParsedOptions detect = parseDetectOptions(detectArguments);
    parsed.options.detect = std::move(detect.options);
    // Has to follow the move, because parseDetectOptions has set a job count based on the number
    // of cores.
    parsed.options.detect.jobs = 1;
    parsed.error = std::move(detect.error);
    return parsed;
}

}  // namespace varnoskel::cli
