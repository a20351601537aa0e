#include "detect_command.h"

#include <cstdio>
#include <fstream>
#include <iostream>

#include <varnoskel/varnoskel.h>

#include "batch.h"
#include "help.h"
#include "method_catalog.h"
#include "options.h"
#include "progress.h"
#include "report.h"
#include "text_format.h"

namespace varnoskel::cli {

namespace {

void printError(const std::string& message)
{
    std::fprintf(stderr, "varnoskel: %s\n", message.c_str());
}

/// Calls VRN_Init on construction and VRN_Exit at the end of the scope, after
/// every detector (a plug-in's among them) has been ended.
struct LibrarySession {
    LibrarySession() { VRN_Init(); }
    ~LibrarySession() { VRN_Exit(); }
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;
};

std::string nonFiniteLine(const FileResult& result)
{
    const NonFiniteSamples& bad = result.nonFinite;
    return result.path + ": " + std::to_string(bad.count) +
           (bad.count == 1 ? " sample is" : " samples are") +
           " not a finite number (first at frame " + std::to_string(bad.firstFrame) + ", " +
           clockText(positionSeconds(bad.firstFrame, result.sampleRate)) + ", channel " +
           std::to_string(bad.firstChannel + 1) + "); analysed as 0.0";
}

std::string summaryLine(const FileResult& result)
{
    const std::size_t clicks = result.events.size();
    std::string line = result.path + ": " + std::to_string(clicks) +
                       (clicks == 1 ? " click" : " clicks") + " in " +
                       clockText(result.durationSeconds()) + " of audio";
    if (result.elapsedSeconds > 0.0) {
        char speed[64];
        std::snprintf(speed, sizeof speed, ", %.1fx real time",
                      result.durationSeconds() / result.elapsedSeconds);
        line += speed;
    }
    return line;
}

int detect(const DetectOptions& options)
{
    LibrarySession library;
    const MethodCatalog catalog = MethodCatalog::fromLibrary();
    const ResolvedSettings resolved = resolveSettings(options, catalog);
    if (!resolved.error.empty()) {
        printError(resolved.error);
        return kExitUsage;
    }
    const DetectionSettings& settings = resolved.settings;

    std::ofstream file;
    if (!options.outputPath.empty()) {
        file.open(options.outputPath, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!file) {
            printError("--output \"" + options.outputPath + "\": cannot write to this file");
            return kExitUsage;
        }
    }
    std::ostream& out = options.outputPath.empty() ? std::cout : file;
    const std::unique_ptr<ReportWriter> writer = makeReportWriter(options.format, out, settings);

    ProgressDisplay progress(options.files.size(), ProgressDisplay::stderrIsTerminal());
    bool anyFailed = false;
    writer->begin();
    analyseFiles(options.files, settings, options.jobs, progress, [&](const FileResult& result) {
        if (!result.succeeded()) {
            anyFailed = true;
            progress.message("varnoskel: " + result.path + ": " + result.error);
        } else {
            if (result.nonFinite.count > 0) progress.message(nonFiniteLine(result));
            progress.message(summaryLine(result));
        }
        writer->writeFile(result);
        out.flush();
    });
    writer->end();
    progress.finish();
    out.flush();
    if (!out) {
        printError(options.outputPath.empty() ? std::string("cannot write to standard output")
                                              : "--output \"" + options.outputPath +
                                                    "\": writing failed");
        return kExitFileFailed;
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
    return detect(parsed.options);
}

int runMethodsCommand(const std::vector<std::string_view>& arguments)
{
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
    std::cout.flush();
    return std::cout ? kExitSuccess : kExitFileFailed;
}

}  // namespace varnoskel::cli
