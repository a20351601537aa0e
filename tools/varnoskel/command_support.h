// Pieces the commands share: error lines, the library session, the lines
// written to stderr after each file.
#pragma once

#include <string>

#include "detection_run.h"

namespace varnoskel::cli {

/// Writes "varnoskel: MESSAGE" and a newline to stderr.
void printError(const std::string& message);

/// Loads the method catalog (the library's methods and the plug-ins of the
/// wrappers' folders) on construction and releases it, with VRN_Exit, at the
/// end of the scope, after
/// every detector (a plug-in's among them) has been ended.
struct LibrarySession {
    LibrarySession();
    ~LibrarySession();
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;
};

/// "PATH: 3 samples are not a finite number (first at frame ...); analysed as 0.0".
std::string nonFiniteLine(const FileResult& result);

/// "PATH: 3 clicks in 0:00:02.000 of audio, 812.4x real time".
std::string summaryLine(const FileResult& result);

class ProgressDisplay;

/// Writes a file's lines to stderr: for an analysed file the non-finite
/// samples, each warning, the summary and then the error that cut the
/// reading short, if any; for a file that could not be analysed its error.
void reportFile(ProgressDisplay& progress, const FileResult& result);

}  // namespace varnoskel::cli
