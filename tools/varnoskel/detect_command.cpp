/*
 * Turns parsed command-line options into analysed files, written reports and an exit status.
 * Everything that can be refused up front (bad options, no inputs, clashing output names, unknown
 * settings, an unwritable output file) ends with kExitUsage before any audio is analysed. The
 * analysis then hands back one result at a time in input order, and each goes either into one
 * shared report or into a file of its own. A failing input does not stop the others; it only turns
 * the final status into kExitFileFailed. The method listing at the end uses the same library
 * session and exit statuses.
 */
#include "detect_command.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <iostream>

#include <varnoskel/session.h>

#include "atomic_output.h"
#include "batch.h"
#include "command_support.h"
#include "help.h"
#include "method_catalog.h"
#include "options.h"
#include "output_paths.h"
#include "progress.h"
#include "report.h"
#include "text_format.h"

namespace varnoskel::cli {

namespace {

// Labels and table share ".txt", which is also the fallback for a value outside the enum.
std::string extensionOf(OutputFormat format)
{
    switch (format) {
    case OutputFormat::csv: return ".csv";
    case OutputFormat::json: return ".json";
    case OutputFormat::labels:
    case OutputFormat::table: break;
    }
    return ".txt";
}

/// The output file of each input in --output-dir: the input's name with the
/// format's extension ("side-a.flac" gives "side-a.csv"; standard input
/// "stdin.csv"). Sets `error` when the folder is missing or two inputs
/// would write the same file.
std::vector<std::string> outputNames(const DetectOptions& options, std::string& error)
{
    namespace fs = std::filesystem;
    // With an error code passed in, is_directory returns false instead of throwing, so an
    // unreadable path is reported like a missing one.
    std::error_code ignored;
    if (!fs::is_directory(options.outputFolder, ignored)) {
        error = "--output-dir \"" + options.outputFolder + "\": no such folder";
        return {};
    }
    std::vector<std::string> names;
    std::set<std::string> taken;
    for (const std::string& input : options.files) {
        // stem() drops the folder and the last extension only: "a/take.1.wav" gives "take.1".
        const std::string stem = input == "-" ? std::string("stdin") : fs::path(input).stem().string();
        const std::string name = (fs::path(options.outputFolder) / (stem + extensionOf(options.format))).string();
        // Inputs from different folders can meet here: "a/side.flac" and "b/side.wav" both give
        // "side.csv", and the second insert fails.
        if (!taken.insert(name).second) {
            error = "--output-dir: two inputs would both write \"" + name + "\"; give them different names";
            return {};
        }
        names.push_back(name);
    }
    return names;
}

// `perInput` is either empty (one shared report) or holds one target per entry of options.files,
// in the same order.
int detect(const DetectOptions& options, const std::vector<std::string>& perInput)
{
    // Declared first so that it is destroyed last, after the catalog, the settings and the writer.
    LibrarySession library;
    const MethodCatalog catalog = MethodCatalog::fromLibrary();
    const ResolvedSettings resolved = resolveSettings(options, catalog);
    if (!resolved.error.empty()) {
        printError(resolved.error);
        return kExitUsage;
    }
    const DetectionSettings& settings = resolved.settings;

    std::unique_ptr<AtomicOutput> file;
    if (!options.outputPath.empty()) {
        std::string error;
        // Opened before the analysis, so that an unwritable target costs no work.
        file = AtomicOutput::create(options.outputPath, error);
        if (!file) {
            printError("--output \"" + options.outputPath + "\": cannot write to this file (" + error + ")");
            return kExitUsage;
        }
    }
    std::ostream& out = file ? file->stream() : std::cout;
    const std::unique_ptr<ReportWriter> writer = makeReportWriter(options.format, out, settings);

    ProgressDisplay progress(options.files.size(), ProgressDisplay::stderrIsTerminal());
    bool anyFailed = false;
    bool anyAnalysed = false;
    std::size_t index = 0;
    // With per-input files this writer gets neither begin() nor end(), so no empty report reaches
    // standard output.
    if (perInput.empty()) writer->begin();
    // Runs on this thread, once per file and in order, so the flags and `index` need no lock.
    analyseFiles(options.files, settings, options.jobs, progress, [&](const FileResult& result) {
        const std::string target = perInput.empty() ? std::string() : perInput[index];
        // Advanced before any early return; otherwise a file that failed would shift the targets
        // of all later ones.
        ++index;
        // The two flags can both be set by one file: a read error halfway leaves it analysed but
        // not succeeded, so its partial result is written and the status is still 1.
        anyFailed = anyFailed || !result.succeeded();
        anyAnalysed = anyAnalysed || result.analysed;
        reportFile(progress, result);
        if (target.empty()) {
            writer->writeFile(result);
            out.flush();
            return;
        }
        if (!result.analysed) return;  // an earlier file of that name stays as it was
        std::string error;
        std::unique_ptr<AtomicOutput> own = AtomicOutput::create(target, error);
        if (own) {
            const std::unique_ptr<ReportWriter> ownWriter = makeReportWriter(options.format, own->stream(), settings);
            ownWriter->begin();
            ownWriter->writeFile(result);
            ownWriter->end();
            if (own->commit(error)) return;
        }
        // Reached when either create() or commit() failed, with `error` set by whichever it was;
        // the remaining inputs go on.
        anyFailed = true;
        progress.message("varnoskel: --output-dir: \"" + target + "\": " + error);
    });
    if (perInput.empty()) writer->end();
    progress.finish();
    if (file) {
        // A run in which no file could be analysed leaves an earlier output as it was.
        if (!anyAnalysed) return kExitFileFailed;
        std::string error;
        // One analysed input is enough to commit: if two of three fail, the report replaces the
        // target and the status is 1.
        if (!file->commit(error)) {
            printError("--output \"" + options.outputPath + "\": " + error);
            return kExitFileFailed;
        }
    } else {
        // A stream's failure state persists, so this single test also catches a write that failed
        // during an earlier file.
        out.flush();
        if (!out) {
            printError("cannot write to standard output");
            return kExitFileFailed;
        }
    }
    return anyFailed ? kExitFileFailed : kExitSuccess;
}

}  // namespace

int runDetectCommand(const std::vector<std::string_view>& arguments)
{
    const ParsedOptions parsed = parseDetectOptions(arguments);
    if (!parsed.error.empty()) {
        printError(parsed.error);
        return kExitUsage;
    }
    if (parsed.options.helpRequested) {
        std::cout << helpText();
        return kExitSuccess;
    }
    if (parsed.options.files.empty()) {
        printError("detect: no audio file given");
        std::fprintf(stderr, "%s\n", usageHint().c_str());
        return kExitUsage;
    }
    // Every file the run writes, checked against the inputs before any work.
    std::vector<std::string> perInput;
    OutputPlan plan;
    if (!parsed.options.outputPath.empty()) plan.add("--output", parsed.options.outputPath);
    if (!parsed.options.outputFolder.empty()) {
        std::string error;
        // Since the list of inputs is not empty here, success gives at least one name; detect()
        // relies on that to tell the two modes apart.
        perInput = outputNames(parsed.options, error);
        if (!error.empty()) {
            printError(error);
            return kExitUsage;
        }
        for (const std::string& name : perInput) plan.add("--output-dir", name);
    }
    if (const std::string error = plan.check(parsed.options.files); !error.empty()) {
        printError(error);
        return kExitUsage;
    }
    return detect(parsed.options, perInput);
}

int runMethodsCommand(const std::vector<std::string_view>& arguments)
{
    // Only the first argument is looked at, so "--help" followed by anything still prints the
    // help.
    if (!arguments.empty()) {
        if (arguments[0] == "--help" || arguments[0] == "-h") {
            std::cout << helpText();
            return kExitSuccess;
        }
        printError("methods: takes no arguments");
        return kExitUsage;
    }
    LibrarySession library;
    printMethods(std::cout, MethodCatalog::fromLibrary());
    // Plug-in libraries of the wrappers' folders that offered nothing.
    for (std::int32_t index = 0; const char* warning = vrnCatalogWarning(index); ++index)
        printError(std::string("warning: ") + warning);
    // Buffered output may fail only when flushed, so the flush has to come before the stream is
    // tested. Warnings leave the status alone.
    std::cout.flush();
    return std::cout ? kExitSuccess : kExitFileFailed;
}

}  // namespace varnoskel::cli
