#include "repair_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "atomic_output.h"
#include "audio_reader.h"
#include "batch.h"
#include "command_support.h"
#include "detect_command.h"
#include "help.h"
#include "live_runs.h"
#include "metadata_copy.h"
#include "method_catalog.h"
#include "options.h"
#include "output_paths.h"
#include "progress.h"
#include "repair_pass.h"
#include "text_format.h"

namespace varnoskel::cli {

namespace {

struct RepairOptions {
    DetectOptions detect;
    bool inPlace = false;
    std::string reportPath;
    std::string runsPath;    ///< runs from a file (see readRuns) instead of a detection
    int outputFormat = 0;    ///< 0: from the output's name, else the input's
    bool dither = true;      ///< --no-dither: round when reducing the bit depth
    std::vector<std::string> targets;  ///< one output path per file
    std::vector<std::string> readPaths;  ///< where each file is read (standard input: its copy)
    RepairChoices choices;
};

// With --runs no detection takes place, so detection holds little more than its path. When the
// detection or the csv fails, pass stays empty and error tells why.
struct FileRepair {
    FileResult detection;
    RepairPassResult pass;
    std::string target;
    std::string error;  ///< empty when the file was repaired and written
};

/// The fields of one csv line; quoted fields may hold commas and doubled quotes.
std::vector<std::string> csvFields(const std::string& line)
{
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t k = 0; k < line.size(); ++k) {
        const char c = line[k];
        if (quoted) {
            if (c == '"' && k + 1 < line.size() && line[k + 1] == '"') fields.back() += line[++k];
            else if (c == '"') quoted = false;
            else fields.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    for (std::string& field : fields)
        while (!field.empty() && field.back() == ' ') field.pop_back();
    return fields;
}

/// Channel numbers (from 1) in text such as "1;40", "1, 2" or "3".
bool parseChannelList(const std::string& text, std::vector<std::int32_t>& channels)
{
    std::string number;
    for (std::size_t k = 0; k <= text.size(); ++k) {
        const char c = k < text.size() ? text[k] : ';';
        if (c >= '0' && c <= '9') {
            number += c;
        } else if (c == ';' || c == ',' || c == ' ') {
            std::int64_t value = 0;
            if (!number.empty()) {
                if (!parseInteger(number, value) || value < 1 || value > 256) return false;
                channels.push_back(static_cast<std::int32_t>(value));
            }
            number.clear();
        } else {
            return false;
        }
    }
    return !channels.empty();
}

/// Seconds in a label file ("1.234567"; a decimal comma is taken too).
bool parseSeconds(std::string text, double& seconds)
{
    for (char& c : text)
        if (c == ',') c = '.';
    char* end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size() && std::isfinite(seconds) && seconds >= 0.0;
}

/// What --runs reads, and where its positions lie.
struct RunsSource {
    std::string path;         ///< the runs file
    std::string audio;        ///< the audio file as given on the command line
    std::int64_t startPosition = 0;
    std::int32_t sampleRate = 0;
    std::int32_t channelCount = 0;
};

/// A label track (Audacity's, or detect -f labels): "start<TAB>end<TAB>label"
/// in seconds from the file's first sample; the channels come from a label
/// that names them as detect writes it ("click ch 1, 2"), else every channel.
bool readLabelRuns(std::istream& file, const RunsSource& source, std::vector<RepairRun>& runs, std::string& error)
{
    int row = 0;
    for (std::string line; std::getline(file, line);) {
        ++row;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines, and the frequency lines of a spectral selection ("\<TAB>low<TAB>high").
        if (line.empty() || line[0] == '\\') continue;
        std::vector<std::string> fields;
        for (std::stringstream cells(line); std::getline(cells, line, '\t');) fields.push_back(line);
        double seconds[2] = {0.0, 0.0};
        if (fields.size() < 2 || !parseSeconds(fields[0], seconds[0]) || !parseSeconds(fields[1], seconds[1]) ||
            seconds[1] < seconds[0]) {
            error = "--runs \"" + source.path + "\" line " + std::to_string(row) +
                    ": a label line is START<TAB>END<TAB>TEXT, in seconds";
            return false;
        }
        const std::int64_t start = std::llround(seconds[0] * source.sampleRate);
        // A point label (or one shorter than a sample) marks the sample it falls on.
        const std::int64_t end = std::max<std::int64_t>(start + 1, std::llround(seconds[1] * source.sampleRate));
        std::vector<std::int32_t> channels;
        const std::size_t named = fields.size() > 2 ? fields[2].rfind(" ch ") : std::string::npos;
        if (named == std::string::npos || !parseChannelList(fields[2].substr(named + 4), channels)) {
            channels.clear();
            for (std::int32_t c = 1; c <= source.channelCount; ++c) channels.push_back(c);
        }
        for (const std::int32_t channel : channels)
            runs.push_back({start + source.startPosition, end + source.startPosition, channel - 1});
    }
    return true;
}

/// True when `named` (a file column's value) is the audio file: the same
/// spelling, or the same file by another name.
bool namesAudio(const std::string& named, const std::string& audio)
{
    if (named == audio) return true;
    std::error_code ignored;
    return std::filesystem::exists(named, ignored) && std::filesystem::equivalent(named, audio, ignored);
}

/// A csv with a header line: start and end (frames), and the channels as
/// `channel` (one, from 1), `channels` (a list from 1: detect's csv and the
/// repair's report) or `channel_mask`. A csv with a `file` column is detect's
/// or the report's: its positions are on the timeline (--start included) and
/// only the rows of this audio file count (all of them when the csv names
/// one file only); otherwise positions count from the file's first frame.
bool readCsvRuns(std::istream& file, const std::string& header, const RunsSource& source,
                 std::vector<RepairRun>& runs, std::string& error)
{
    std::string skipped;
    std::getline(file, skipped);  // the header
    const std::vector<std::string> names = csvFields(header);
    auto column = [&](const char* name) -> int {
        for (std::size_t k = 0; k < names.size(); ++k)
            if (names[k] == name) return static_cast<int>(k);
        return -1;
    };
    const int start = column("start"), end = column("end"), fileColumn = column("file");
    const int channel = column("channel"), channelList = column("channels"), mask = column("channel_mask");
    if (start < 0 || end < 0 || (channel < 0 && channelList < 0 && mask < 0)) {
        error = "--runs \"" + source.path +
                "\": the first line must name the columns start, end and channel (or channels), as detect's "
                "csv and the repair's report do; or give a label file (START<TAB>END<TAB>TEXT, seconds)";
        return false;
    }
    const std::int64_t offset = fileColumn >= 0 ? 0 : source.startPosition;
    struct Row {
        std::string file;
        RepairRun run;
    };
    std::vector<Row> rows;
    std::vector<std::string> files;
    int row = 1;
    for (std::string line; std::getline(file, line);) {
        ++row;
        if (line.empty() || line == "\r") continue;
        const std::vector<std::string> fields = csvFields(line);
        const std::string where = "--runs \"" + source.path + "\" line " + std::to_string(row);
        auto field = [&](int k) -> std::string {
            return k >= 0 && static_cast<std::size_t>(k) < fields.size() ? fields[static_cast<std::size_t>(k)] : "";
        };
        std::int64_t first = 0, last = 0;
        if (!parseInteger(field(start), first) || !parseInteger(field(end), last)) {
            error = where + ": start and end are whole numbers of frames";
            return false;
        }
        std::vector<std::int32_t> channels;
        std::int64_t bits = 0;
        const bool parsed = channelList >= 0 && !field(channelList).empty() ? parseChannelList(field(channelList), channels)
                            : channel >= 0 ? parseChannelList(field(channel), channels) && channels.size() == 1
                            : parseInteger(field(mask), bits) && bits > 0 && bits <= 0xffffffffLL;
        if (channels.empty())
            for (std::int32_t c = 0; c < 32; ++c)
                if (bits & (std::int64_t{1} << c)) channels.push_back(c + 1);
        if (!parsed || first + offset < source.startPosition || last <= first) {
            error = where + ": needs start < end, from the file's first frame on, and a channel from 1";
            return false;
        }
        const std::string name = field(fileColumn);
        if (std::find(files.begin(), files.end(), name) == files.end()) files.push_back(name);
        for (const std::int32_t number : channels) {
            if (number > source.channelCount) {
                error = where + ": channel " + std::to_string(number) + ", but the file has " +
                        std::to_string(source.channelCount);
                return false;
            }
            rows.push_back({name, {first + offset, last + offset, number - 1}});
        }
    }
    bool any = false;
    for (const Row& r : rows) any = any || fileColumn < 0 || namesAudio(r.file, source.audio);
    if (!any && files.size() > 1) {
        error = "--runs \"" + source.path + "\": no row names " + source.audio;
        return false;
    }
    for (const Row& r : rows)
        if (!any || fileColumn < 0 || namesAudio(r.file, source.audio)) runs.push_back(r.run);
    return true;
}

/// Reads the runs to repair from a label file or a csv (see above).
bool readRuns(const RunsSource& source, std::vector<RepairRun>& runs, std::string& error)
{
    std::ifstream in(source.path, std::ios::binary);
    if (!in) {
        error = "--runs \"" + source.path + "\": cannot read this file";
        return false;
    }
    std::stringstream file;
    file << in.rdbuf();
    std::string first;
    std::getline(file, first);
    if (!first.empty() && first.back() == '\r') first.pop_back();
    // A label track starts with a number (an empty one holds no runs); a csv with its header.
    const bool labels = first.empty() || std::isdigit(static_cast<unsigned char>(first[0])) || first[0] == '.';
    file.seekg(0);
    if (labels ? !readLabelRuns(file, source, runs, error) : !readCsvRuns(file, first, source, runs, error))
        return false;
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
        } else if (argument == "--no-dither") {
            options.dither = false;
        } else if (argument == "--dry-run") {
            options.choices.dryRun = true;
        } else if (argument == "--channels-apart") {
            options.choices.channelsApart = true;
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
                       "ogg, mp3 and SUBTYPE one of pcm8, pcm16, pcm24, pcm32, float, double, vorbis, opus";
        } else if (argument == "--format" || argument == "-f" || argument.starts_with("--format=")) {
            return "repair writes audio: --format does not apply (the list goes to --report FILE.csv)";
        } else {
            rest.push_back(argument);
        }
    }
    const ParsedOptions parsed = parseDetectOptions(rest);
    options.detect = parsed.options;
    return parsed.error;
}

/// One output path per file, and every file the run writes checked against
/// the inputs and one another; or the usage error.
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
    } else {
        if (!options.choices.differencePath.empty() && files.size() > 1) return "--difference: give one FILE only";
        if (options.inPlace && !output.empty())
            return "--in-place repairs each FILE itself: leave out --output";
        if (!options.inPlace && output.empty())
            return "repair: give --output OUT (or --in-place to repair FILE itself)";
    }
    const bool folder = !output.empty() && fs::is_directory(output, ignored);
    if (!options.inPlace && !options.choices.dryRun && files.size() > 1 && !folder)
        return "repair: with several files, --output must be an existing folder";
    if (!options.runsPath.empty() && files.size() > 1) return "--runs: give one FILE only";
    const bool standardInput = std::find(files.begin(), files.end(), "-") != files.end();
    if (standardInput && (options.inPlace || folder))
        return "repair: standard input (\"-\") has no file to repair in place or name in a folder; give --output FILE";
    // Every file the run writes, checked against the inputs and one another.
    OutputPlan plan;
    if (!options.choices.dryRun) {
        for (const std::string& file : files) {
            std::string target = options.inPlace ? file
                                 : folder       ? (fs::path(output) / fs::path(file).filename()).string()
                                                : output;
            plan.add(options.inPlace ? "--in-place" : "--output", target, options.inPlace ? file : std::string());
            options.targets.push_back(target);
        }
    }
    if (!options.reportPath.empty()) plan.add("--report", options.reportPath);
    if (!options.choices.differencePath.empty()) plan.add("--difference", options.choices.differencePath);
    std::vector<std::string> inputs = files;
    if (!options.runsPath.empty()) inputs.push_back(options.runsPath);
    std::string error = plan.check(inputs);
    if (error.starts_with("--output") && error.find(" is the input ") != std::string::npos)
        error += "; give --in-place to repair it in place";
    return error;
}

/// The detection pass of a repair that runs while the repair pass does: it
/// counts its frames in the file's progress and hands each batch of clicks
/// over as runs (live_runs.h).
class LiveDetection final : public SampleObserver {
public:
    LiveDetection(FileProgress& progress, LiveRuns& live, std::int64_t startPosition, std::int32_t blockLength)
        : progress_(progress), live_(live), startPosition_(startPosition), blockLength_(blockLength)
    {
    }
    void begin(const AudioReader& reader) override
    {
        progress_.framesExpected.store(2 * (reader.declaredFrames() > 0 ? reader.declaredFrames() : 0),
                                       std::memory_order_relaxed);
        sampleRate_ = reader.sampleRate();
    }
    void block(const float* const*, std::int32_t) override {}
    void reported(const FileResult& result, std::int64_t framesFed) override
    {
        std::vector<RepairRun> fresh;
        for (; seen_ < result.events.size(); ++seen_) {
            const ReportedClick& click = result.events[seen_];
            for (const std::int32_t channel : result.channelsOf(click))
                fresh.push_back({click.event.start, click.event.end, channel - 1});
        }
        // Every click that starts this far behind the frames fed has been
        // reported: a few of the session's blocks still queued, the
        // detector's latency and the longest click of any method are far
        // less (a click that comes later only costs a second repair pass).
        const std::int64_t behind = 16 * static_cast<std::int64_t>(blockLength_) + 2 * static_cast<std::int64_t>(sampleRate_);
        live_.add(fresh, startPosition_ + framesFed - behind);
        progress_.framesDone.fetch_add(framesFed - counted_, std::memory_order_relaxed);
        counted_ = framesFed;
    }

private:
    FileProgress& progress_;
    LiveRuns& live_;
    std::int64_t startPosition_;
    std::int32_t blockLength_;
    std::int32_t sampleRate_ = 0;
    std::size_t seen_ = 0;
    std::int64_t counted_ = 0;
};

FileRepair repairOne(const RepairOptions& options, const DetectionSettings& settings, std::size_t index,
                     FileProgress& progress)
{
    FileRepair out;
    out.target = options.targets[index];
    const std::string& shown = options.detect.files[index];
    const std::string& path = options.readPaths[index];
    std::vector<RepairRun> runs;
    if (!options.runsPath.empty()) {
        out.detection.path = shown;
        std::unique_ptr<AudioReader> reader = AudioReader::open(path, 1, out.error);
        if (!reader) return out;
        const RunsSource source{options.runsPath, shown, settings.startPosition, reader->sampleRate(),
                                reader->channelCount()};
        reader.reset();
        if (!readRuns(source, runs, out.error)) return out;
    } else {
        // Both passes at once: the detection on a thread of its own hands
        // its clicks over as it finds them; the repair pass takes them as
        // it reaches them. What is written is what the two passes one after
        // the other write (live_runs.h).
        LiveRuns live;
        LiveDetection observer(progress, live, settings.startPosition, settings.blockLength);
        FileProgress detectionProgress;  // counted in `progress` by the observer
        std::thread detection([&] {
            try {
                out.detection = analyseFile(path, settings, detectionProgress, &observer);
            } catch (...) {
                out.detection.error = "the detection failed";
            }
            live.finish(out.detection.succeeded());
        });
        struct Join {
            std::thread& thread;
            ~Join()
            {
                if (thread.joinable()) thread.join();
            }
        } join{detection};
        out.pass = repairFile(path, {out.target, options.outputFormat, options.dither}, runs, false, options.choices,
                              settings.startPosition, settings.blockLength, progress,
                              declickDescription(settings, options.runsPath), &live);
        detection.join();
        out.detection.path = shown;
        if (!out.detection.succeeded()) {
            out.error = out.detection.error;
            out.pass = RepairPassResult{};
            return out;
        }
        if (!out.pass.repeat) {
            out.error = out.pass.error;
            progress.finished.store(true, std::memory_order_relaxed);
            return out;
        }
        runs = runsFromClicks(out.detection);
    }
    out.pass = repairFile(path, {out.target, options.outputFormat, options.dither}, runs, !options.runsPath.empty(),
                          options.choices, settings.startPosition, settings.blockLength, progress,
                          declickDescription(settings, options.runsPath));
    out.error = out.pass.error;
    progress.finished.store(true, std::memory_order_relaxed);
    return out;
}

std::string plural(std::int64_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

/// "PATH: 30 clicks repaired, 2 left alone (longer than the longest run
/// repaired: 1; ...); 412 samples changed; written to OUT (FLAC 16-bit)",
/// then what writing did besides the repair: a bit depth reduced, samples
/// clipped or not a number, a lossy coding decoded or encoded.
std::string repairSummary(const std::string& path, const FileRepair& file)
{
    std::int64_t repaired = 0;
    std::map<std::int32_t, std::int64_t> leftAlone;
    std::int64_t fromOther = 0;
    for (const VrnRepairResult& r : file.pass.results) {
        if (r.status == VRN_REPAIR_REPAIRED) ++repaired;
        else ++leftAlone[r.status];
        fromOther += r.status == VRN_REPAIR_REPAIRED && r.evidence != VRN_REPAIR_OWN_CHANNEL;
    }
    std::int64_t alone = 0;
    std::string reasons;
    for (const auto& [status, count] : leftAlone) {
        alone += count;
        reasons += (reasons.empty() ? "" : "; ") + std::string(vrnRepairStatusText(status)) + ": " + std::to_string(count);
    }
    const OutputNotes& notes = file.pass.notes;
    std::string line = path + ": " + plural(repaired, "click", "clicks") + " repaired";
    if (fromOther > 0) line += " (" + std::to_string(fromOther) + " from another channel)";
    line += ", " + std::to_string(alone) + " left alone";
    if (!reasons.empty()) line += " (" + reasons + ")";
    line += "; " + plural(notes.samplesChanged, "sample", "samples") + " changed in the written file";
    if (file.target.empty()) line += "; a dry run: nothing written";
    else line += "; written to " + file.target + " (" + notes.formatName + ")";
    std::vector<std::string> extra;
    if (notes.bitsTo > 0)
        extra.push_back("reduced from " + std::to_string(notes.bitsFrom) + " to " + std::to_string(notes.bitsTo) +
                        " bits " + (notes.dithered ? "with TPDF dither" : "by rounding (--no-dither)") +
                        ", every sample requantised");
    if (notes.clipped > 0)
        extra.push_back(plural(notes.clipped, "sample", "samples") + " beyond full scale clipped");
    if (notes.notANumber > 0)
        extra.push_back(plural(notes.notANumber, "sample", "samples") + " not a number written as 0");
    if (!notes.lossyInput.empty() && notes.lossyOutput.empty())
        extra.push_back("decoded from lossy " + notes.lossyInput + ": the output holds the decoded samples");
    if (!notes.lossyOutput.empty())
        extra.push_back("re-encoded as lossy " + notes.lossyOutput +
                        ": nearly every sample differs from the input, not only the " +
                        plural(notes.samplesChanged, "sample", "samples") + " counted before encoding");
    for (const std::string& note : extra) line += "\n" + path + ": " + note;
    return line;
}

/// How a repaired run was repaired, for the report: from its own channel,
/// another channel's samples, or another channel as evidence (channels
/// numbered from 1); empty when it was left alone.
std::string repairedFrom(const VrnRepairResult& r)
{
    if (r.status != VRN_REPAIR_REPAIRED) return "";
    const std::string other = "channel " + std::to_string(r.evidenceChannel + 1);
    if (r.evidence == VRN_REPAIR_COPIED) return "copied from " + other;
    if (r.evidence == VRN_REPAIR_FROM_RELATED) return "interpolated with " + other + " as evidence";
    return "interpolated from its own channel";
}

/// How a run was found, for the report: as a run (detected or given), or
/// from its channel's difference with another (numbered from 1).
std::string foundBy(const VrnRepairResult& r)
{
    if (r.foundBy != VRN_REPAIR_FOUND_BY_DIFFERENCE) return "run";
    return "difference with channel " + std::to_string(r.pairedChannel + 1);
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
            << r.errorRatio << ',' << r.errorExcess << ',' << r.changeRatio << ',' << r.continuity << ',' << r.levelStep << ',' << r.sidesRatio << ',' << r.errorStep << ','
            << repairedFrom(r) << ',' << foundBy(r) << '\n';
    }
}

int repair(RepairOptions& options)
{
    LibrarySession library;
    const MethodCatalog catalog = MethodCatalog::fromLibrary();
    const ResolvedSettings resolved = resolveSettings(options.detect, catalog);
    if (!resolved.error.empty()) {
        printError(resolved.error);
        return kExitUsage;
    }
    const DetectionSettings& settings = resolved.settings;

    // The report is written in full at the end, through the same writer as
    // the audio: an earlier report stays as it was until then.
    std::unique_ptr<AtomicOutput> report;
    if (!options.reportPath.empty()) {
        std::string error;
        report = AtomicOutput::create(options.reportPath, error);
        if (!report) {
            printError("--report \"" + options.reportPath + "\": cannot write to this file (" + error + ")");
            return kExitUsage;
        }
        report->stream() << "file,method,start,end,length,channel_mask,start_seconds,end_seconds,repaired,reason,"
                            "repaired_start,repaired_end,channels,score,error_ratio,error_excess,change_ratio,continuity,"
                            "level_step,sides_ratio,error_step,repaired_from,found_by\n";
    }

    // Each file on a fresh thread of its own (the detectors' dither state is
    // per thread), at most --jobs at once, reported in command-line order.
    const std::size_t count = options.detect.files.size();
    ProgressDisplay progress(count, ProgressDisplay::stderrIsTerminal());
    bool anyFailed = false;
    bool anyRepaired = false;
    runInOrder<FileRepair>(
        count, options.detect.jobs,
        [&](std::size_t index) { return repairOne(options, settings, index, progress.file(index)); },
        [&](std::size_t next, FileRepair& file) {
            const std::string& path = options.detect.files[next];
            if (!file.error.empty()) {
                anyFailed = true;
                progress.message("varnoskel: " + path + ": " + file.error);
            } else {
                anyRepaired = true;
                if (file.detection.nonFinite.count > 0) progress.message(nonFiniteLine(file.detection));
                for (const std::string& warning : file.pass.metadataWarnings)
                    progress.message("varnoskel: " + path + ": warning: " + warning);
                progress.message(repairSummary(path, file));
                if (report) writeReportRows(report->stream(), path, file, options.runsPath.empty() ? settings.method.methodId : 0);
            }
        });
    progress.finish();
    if (report) {
        // A run that repaired no file leaves an earlier report as it was.
        if (!anyRepaired) return kExitFileFailed;
        std::string error;
        if (!report->commit(error)) {
            printError("--report \"" + options.reportPath + "\": " + error);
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
    // Standard input is read twice (the detection, then the repair): it is
    // kept in a temporary file, removed however the run ends.
    std::unique_ptr<ScratchFile> standardInput;
    for (const std::string& file : options.detect.files) {
        if (file != "-") {
            options.readPaths.push_back(file);
            continue;
        }
        standardInput = ScratchFile::create("varnoskel-stdin", error);
        if (standardInput) {
            std::ofstream copy(standardInput->path(), std::ios::binary | std::ios::trunc);
            if (std::cin.peek() == std::char_traits<char>::eof()) {
                error = "it is empty";
            } else {
                copy << std::cin.rdbuf();
                copy.flush();
                if (!copy || std::cin.bad()) error = "cannot keep a copy of it (" + standardInput->path() + ")";
            }
        }
        if (!error.empty()) {
            printError("standard input: " + error);
            return kExitFileFailed;
        }
        options.readPaths.push_back(standardInput->path());
    }
    return repair(options);
}

}  // namespace varnoskel::cli
