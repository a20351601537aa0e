#include "detect_command.h"

#include <cstdio>
#include <fstream>
#include <iostream>

#include <varnoskel/varnoskel.h>

#include "batch.h"
#include "command_support.h"
#include "help.h"
#include "method_catalog.h"
#include "options.h"
#include "progress.h"
#include "report.h"
#include "text_format.h"

namespace varnoskel::cli {

namespace {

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
