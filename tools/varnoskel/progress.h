// The progress bar on stderr and the lines written between its redraws.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "detection_run.h"

namespace varnoskel::cli {

/// The bar's line: "[####....]  42%  1/3 files  0:12 elapsed, 0:17 left".
/// The time left is the elapsed time scaled by the share still to do, and
/// is given once a share worth extrapolating (1%) is done.
std::string progressLine(double fraction, std::size_t finished, std::size_t files, double elapsedSeconds);

/// Shows a progress bar over all files on stderr, but only when stderr is a
/// terminal and the work has lasted long enough to be worth watching. Every
/// other line for stderr goes through message() so that it never lands in
/// the middle of the bar.
class ProgressDisplay {
public:
    /// fileCount: number of files of the run; enabled: draw the bar at all.
    ProgressDisplay(std::size_t fileCount, bool enabled);
    ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    /// The progress record of file `index`; it stays valid for the display's life.
    FileProgress& file(std::size_t index) { return files_[index]; }

    /// Writes one line (a newline is added) to stderr.
    void message(const std::string& line);

    /// Removes the bar for good; later messages go straight to stderr.
    void finish();

    /// True when stderr is a terminal.
    static bool stderrIsTerminal();

private:
    void run();
    void draw();
    void clear();

    std::deque<FileProgress> files_;  // FileProgress holds atomics: neither copied nor moved
    bool enabled_;
    std::chrono::steady_clock::time_point began_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool drawn_ = false;
    std::thread painter_;
};

}  // namespace varnoskel::cli
