/*
 * Turns analysis results into the lines a user reads, and ties the library's catalogue calls to an
 * object's lifetime. reportFile() chooses which lines apply and sends them through the progress
 * display, while printError() writes straight to stderr.
 */
#include "command_support.h"

#include <cstdio>

#include <varnoskel/session.h>

#include "progress.h"
#include "text_format.h"

namespace varnoskel::cli {

void printError(const std::string& message)
{
    // The message is passed as an argument, so a percent sign in it is printed literally.
    std::fprintf(stderr, "varnoskel: %s\n", message.c_str());
}

LibrarySession::LibrarySession() { vrnCatalogCount(); }

LibrarySession::~LibrarySession() { vrnCatalogRelease(); }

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
    // Guards the division when no time was measured. A 60-second file analysed in 1.5 seconds
    // shows as 40.0x.
    if (result.elapsedSeconds > 0.0) {
        char speed[64];
        std::snprintf(speed, sizeof speed, ", %.1fx real time",
                      result.durationSeconds() / result.elapsedSeconds);
        line += speed;
    }
    if (result.incomplete()) line += "; incomplete, the file could not be read to its end";
    return line;
}

void reportFile(ProgressDisplay& progress, const FileResult& result)
{
    const std::string prefix = "varnoskel: " + result.path + ": ";
    if (result.analysed) {
        if (result.nonFinite.count > 0) progress.message(nonFiniteLine(result));
        for (const std::string& warning : result.warnings) progress.message(prefix + "warning: " + warning);
        progress.message(summaryLine(result));
    }
    // Separate from the block above, so a partly analysed file gets its summary first and then its
    // error.
    if (!result.succeeded()) progress.message(prefix + result.error);
}

}  // namespace varnoskel::cli
