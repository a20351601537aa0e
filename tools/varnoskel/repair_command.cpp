#include "repair_command.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "batch.h"
#include "command_support.h"
#include "detect_command.h"
#include "help.h"
#include "method_catalog.h"
#include "options.h"
#include "progress.h"
#include "repair_pass.h"
#include "text_format.h"

namespace varnoskel::cli {

namespace {

/// The method `repair` runs when --method is not given: the predictive
/// method when a plug-in offers it, else the built-in default.
constexpr const char* kPreferredMethod = "Predictive Click Detection";

struct RepairOptions {
    DetectOptions detect;
    bool inPlace = false;
    std::string reportPath;
    std::string runsPath;    ///< runs from a csv (start,end,channel) instead of a detection
    int outputFormat = 0;    ///< 0: the input's
    bool methodGiven = false;
    RepairChoices choices;
    std::vector<std::string> targets;  ///< one output path per file (empty paths with --dry-run)
};

struct FileRepair {
    FileResult detection;
    RepairPassResult pass;
    std::string target;
    std::string error;  ///< empty when the file was repaired and written
};

/// Reads start,end,channel (frames, end exclusive, channel from 1) from a csv
/// with a header line naming the columns.
bool readRunsCsv(const std::string& path, std::int64_t startPosition, std::vector<RepairRun>& runs,
                 std::string& error)
{
    std::ifstream file(path);
    if (!file) {
        error = "--runs \"" + path + "\": cannot read this file";
        return false;
    }
    std::string line;
    std::getline(file, line);
    std::vector<std::string> names;
    for (std::stringstream header(line); std::getline(header, line, ',');) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        names.push_back(line);
    }
    int columns[3] = {-1, -1, -1};
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (names[k] == "start") columns[0] = static_cast<int>(k);
        if (names[k] == "end") columns[1] = static_cast<int>(k);
        if (names[k] == "channel") columns[2] = static_cast<int>(k);
    }
    if (columns[0] < 0 || columns[1] < 0 || columns[2] < 0) {
        error = "--runs \"" + path + "\": the first line must name the columns start, end and channel";
        return false;
    }
    int row = 1;
    while (std::getline(file, line)) {
        ++row;
        if (line.empty() || line == "\r") continue;
        std::vector<std::string> fields;
        for (std::stringstream cells(line); std::getline(cells, line, ',');) fields.push_back(line);
        std::int64_t values[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const std::size_t column = static_cast<std::size_t>(columns[k]);
            if (column >= fields.size() || !parseInteger(fields[column], values[k])) {
                error = "--runs \"" + path + "\" line " + std::to_string(row) + ": not a whole number";
                return false;
            }
        }
        if (values[0] < 0 || values[1] <= values[0] || values[2] < 1 || values[2] > 256) {
            error = "--runs \"" + path + "\" line " + std::to_string(row) +
                    ": needs 0 <= start < end and a channel from 1";
            return false;
        }
        runs.push_back({values[0] + startPosition, values[1] + startPosition, static_cast<std::int32_t>(values[2] - 1)});
    }
    orderRuns(runs);
    return true;
}

/// Splits off repair's own options; the rest goes to detect's parser.
std::string parseRepairOptions(const std::vector<std::string_view>& arguments, RepairOptions& options)
{
    std::vector<std::string_view> rest;
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        std::string_view argument = arguments[k];
        // --report=FILE as well as --report FILE, for repair's own options.
        std::optional<std::string_view> attached;
        const std::size_t equals = argument.find('=');
        if (equals != std::string_view::npos) {
            const std::string_view name = argument.substr(0, equals);
            if (name == "--report" || name == "--runs" || name == "--output-format" || name == "--strength" ||
                name == "--max-length" || name == "--difference") {
                attached = argument.substr(equals + 1);
                argument = name;
            }
        }
        auto value = [&](std::string& into) -> bool {
            if (attached) {
                into = std::string(*attached);
                return true;
            }
            if (k + 1 >= arguments.size()) return false;
            into = std::string(arguments[++k]);
            return true;
        };
        if (argument == "--") {
            rest.insert(rest.end(), arguments.begin() + static_cast<std::ptrdiff_t>(k), arguments.end());
            break;
        }
        if (argument == "--in-place") {
            options.inPlace = true;
        } else if (argument == "--dry-run") {
            options.choices.dryRun = true;
        } else if (argument == "--strength") {
            std::string text;
            if (!value(text) || !parseStrength(text, options.choices.strength))
                return "--strength \"" + text + "\": expected gentle, normal, strong or a number from 0.01 to 100";
        } else if (argument == "--max-length") {
            std::string text;
            if (!value(text) || !parseMilliseconds(text, 1000.0, options.choices.maxLengthMs))
                return "--max-length \"" + text + "\": expected milliseconds above 0 and at most 1000 (for example 20)";
        } else if (argument == "--difference") {
            if (!value(options.choices.differencePath) || options.choices.differencePath.empty())
                return "--difference: needs a file name";
        } else if (argument == "--report") {
            if (!value(options.reportPath) || options.reportPath.empty()) return "--report: needs a file name";
        } else if (argument == "--runs") {
            if (!value(options.runsPath) || options.runsPath.empty()) return "--runs: needs a csv file";
        } else if (argument == "--output-format") {
            std::string text;
            if (!value(text) || !parseOutputFormat(text, options.outputFormat))
                return "--output-format \"" + text +
                       "\": expected MAJOR[:SUBTYPE], MAJOR one of wav, wavex, rf64, w64, aiff, caf, au, flac, "
                       "ogg and SUBTYPE one of pcm8, pcm16, pcm24, pcm32, float, double, vorbis";
        } else if (argument == "--format" || argument == "-f" || argument.starts_with("--format=")) {
            return "repair writes audio: --format does not apply (the list goes to --report FILE.csv)";
        } else {
            if (argument == "--method" || argument == "-m" || argument.starts_with("--method="))
                options.methodGiven = true;
            rest.push_back(argument);
        }
    }
    const ParsedOptions parsed = parseDetectOptions(rest);
    options.detect = parsed.options;
    return parsed.error;
}

/// One output path per file, or the usage error.
std::string chooseTargets(RepairOptions& options)
{
    namespace fs = std::filesystem;
    const std::vector<std::string>& files = options.detect.files;
    const std::string& output = options.detect.outputPath;
    std::error_code ignored;
    if (options.choices.dryRun) {
        if (options.inPlace || !output.empty() || !options.choices.differencePath.empty())
            return "--dry-run writes no audio: leave out --output, --in-place and --difference";
        if (!options.runsPath.empty() && files.size() > 1) return "--runs: give one FILE only";
        options.targets.assign(files.size(), std::string());
        return {};
    }
    if (!options.choices.differencePath.empty()) {
        if (files.size() > 1) return "--difference: give one FILE only";
        for (const std::string& file : files)
            if (fs::exists(options.choices.differencePath, ignored) &&
                fs::equivalent(options.choices.differencePath, file, ignored))
                return "--difference \"" + options.choices.differencePath + "\" is the input " + file;
    }
    if (options.inPlace && !output.empty())
        return "--in-place repairs each FILE itself: leave out --output";
    if (!options.inPlace && output.empty()) return "repair: give --output OUT (or --in-place to repair FILE itself)";
    const bool folder = !output.empty() && fs::is_directory(output, ignored);
    if (!options.inPlace && files.size() > 1 && !folder)
        return "repair: with several files, --output must be an existing folder";
    if (!options.runsPath.empty() && files.size() > 1) return "--runs: give one FILE only";
    std::map<std::string, std::string> seen;
    for (const std::string& file : files) {
        std::string target = options.inPlace ? file
                             : folder       ? (fs::path(output) / fs::path(file).filename()).string()
                                            : output;
        if (!options.inPlace && fs::exists(target, ignored) && fs::equivalent(target, file, ignored))
            return "repair: \"" + target + "\" is the input " + file + "; give --in-place to repair it in place";
        const std::string key = fs::weakly_canonical(target, ignored).string();
        if (seen.count(key)) return "repair: \"" + file + "\" and \"" + seen[key] + "\" would both be written to " + target;
        seen[key] = file;
        options.targets.push_back(target);
        if (!options.choices.differencePath.empty() &&
            fs::weakly_canonical(options.choices.differencePath, ignored).string() == key)
            return "--difference \"" + options.choices.differencePath + "\" would overwrite the output " + target;
    }
    return {};
}

/// Counts the detection pass and the repair pass in the file's progress.
class TwoPassProgress final : public SampleObserver {
public:
    explicit TwoPassProgress(FileProgress& progress) : progress_(progress) {}
    void begin(const AudioReader& reader) override
    {
        progress_.framesExpected.store(2 * (reader.declaredFrames() > 0 ? reader.declaredFrames() : 0),
                                       std::memory_order_relaxed);
    }
    void block(const float* const*, std::int32_t) override {}

private:
    FileProgress& progress_;
};

FileRepair repairOne(const RepairOptions& options, const DetectionSettings& settings, std::size_t index,
                     FileProgress& progress)
{
    FileRepair out;
    out.target = options.targets[index];
    const std::string& path = options.detect.files[index];
    std::vector<RepairRun> runs;
    if (!options.runsPath.empty()) {
        out.detection.path = path;
        if (!readRunsCsv(options.runsPath, settings.startPosition, runs, out.error)) return out;
    } else {
        TwoPassProgress observer(progress);
        out.detection = analyseFile(path, settings, progress, &observer);
        if (!out.detection.succeeded()) {
            out.error = out.detection.error;
            return out;
        }
        progress.finished.store(false, std::memory_order_relaxed);
        runs = runsFromClicks(out.detection);
    }
    out.pass = repairFile(path, out.target, options.outputFormat, runs, !options.runsPath.empty(), options.choices,
                          settings.startPosition, settings.blockLength, progress);
    out.error = out.pass.error;
    progress.finished.store(true, std::memory_order_relaxed);
    return out;
}

/// "PATH: 30 clicks repaired (412 samples changed), 2 left alone (longer
/// than the longest run repaired: 1; ...); written to OUT".
std::string repairSummary(const std::string& path, const FileRepair& file)
{
    std::int64_t repaired = 0;
    std::int64_t changed = 0;
    std::map<std::int32_t, std::int64_t> leftAlone;
    for (const VrnRepairResult& r : file.pass.results) {
        if (r.status == VRN_REPAIR_REPAIRED) {
            ++repaired;
            changed += r.samplesChanged;
        } else {
            ++leftAlone[r.status];
        }
    }
    std::int64_t alone = 0;
    std::string reasons;
    for (const auto& [status, count] : leftAlone) {
        alone += count;
        reasons += (reasons.empty() ? "" : "; ") + std::string(vrnRepairStatusText(status)) + ": " + std::to_string(count);
    }
    std::string line = path + ": " + std::to_string(repaired) + (repaired == 1 ? " click" : " clicks") +
                       " repaired (" + std::to_string(changed) + (changed == 1 ? " sample" : " samples") +
                       " changed), " + std::to_string(alone) + " left alone";
    if (!reasons.empty()) line += " (" + reasons + ")";
    return line + (file.target.empty() ? "; a dry run: nothing written" : "; written to " + file.target);
}

void writeReportRows(std::ostream& out, const std::string& path, const FileRepair& file, std::int32_t methodId)
{
    std::string field = path;
    if (field.find_first_of(",\"\r\n") != std::string::npos) {
        std::string quoted = "\"";
        for (char c : field) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        field = quoted + "\"";
    }
    const std::string method = methodId != 0 ? methodIdText(methodId) : std::string("runs");
    for (const VrnRepairResult& r : file.pass.results) {
        out << field << ',' << method << ',' << r.start << ',' << r.end << ',' << (r.end - r.start) << ','
            << (r.channel < 32 ? (1u << r.channel) : 0u) << ','
            << secondsText(positionSeconds(r.start, file.pass.sampleRate)) << ','
            << secondsText(positionSeconds(r.end, file.pass.sampleRate)) << ','
            << (r.status == VRN_REPAIR_REPAIRED ? "yes" : "no") << ','
            << (r.status == VRN_REPAIR_REPAIRED ? "" : vrnRepairStatusText(r.status)) << ','
            << r.repairedStart << ',' << r.repairedEnd << ',' << (r.channel + 1) << ',' << r.score << ','
            << r.errorRatio << ',' << r.errorExcess << ',' << r.changeRatio << ',' << r.continuity << ',' << r.levelStep << ',' << r.sidesRatio << '\n';
    }
}

int repair(RepairOptions& options)
{
    LibrarySession library;
    const MethodCatalog catalog = MethodCatalog::fromLibrary();
    if (!options.methodGiven && catalog.find(kPreferredMethod) != nullptr) options.detect.method = kPreferredMethod;
    const ResolvedSettings resolved = resolveSettings(options.detect, catalog);
    if (!resolved.error.empty()) {
        printError(resolved.error);
        return kExitUsage;
    }
    const DetectionSettings& settings = resolved.settings;

    std::ofstream report;
    if (!options.reportPath.empty()) {
        report.open(options.reportPath, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!report) {
            printError("--report \"" + options.reportPath + "\": cannot write to this file");
            return kExitUsage;
        }
        report << "file,method,start,end,length,channel_mask,start_seconds,end_seconds,repaired,reason,"
                  "repaired_start,repaired_end,channels,score,error_ratio,error_excess,change_ratio,continuity,level_step,sides_ratio\n";
    }

    // Each file on a fresh thread of its own (the detectors' dither state is
    // per thread), at most --jobs at once, reported in command-line order.
    const std::size_t count = options.detect.files.size();
    ProgressDisplay progress(count, ProgressDisplay::stderrIsTerminal());
    bool anyFailed = false;
    runInOrder<FileRepair>(
        count, options.detect.jobs,
        [&](std::size_t index) { return repairOne(options, settings, index, progress.file(index)); },
        [&](std::size_t next, FileRepair& file) {
            const std::string& path = options.detect.files[next];
            if (!file.error.empty()) {
                anyFailed = true;
                progress.message("varnoskel: " + path + ": " + file.error);
            } else {
                if (file.detection.nonFinite.count > 0) progress.message(nonFiniteLine(file.detection));
                progress.message(repairSummary(path, file));
                if (report) writeReportRows(report, path, file, options.runsPath.empty() ? settings.method.methodId : 0);
            }
        });
    progress.finish();
    if (report.is_open()) {
        report.flush();
        if (!report) {
            printError("--report \"" + options.reportPath + "\": writing failed");
            return kExitFileFailed;
        }
    }
    return anyFailed ? kExitFileFailed : kExitSuccess;
}

}  // namespace

int runRepairCommand(const std::vector<std::string_view>& arguments)
{
    RepairOptions options;
    std::string error = parseRepairOptions(arguments, options);
    if (error.empty() && options.detect.helpRequested) {
        std::cout << helpText();
        return kExitSuccess;
    }
    if (error.empty() && options.detect.files.empty()) error = "repair: no audio file given";
    if (error.empty()) error = chooseTargets(options);
    if (!error.empty()) {
        printError(error);
        return kExitUsage;
    }
    return repair(options);
}

}  // namespace varnoskel::cli
