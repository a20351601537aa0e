/*
 * Keeps one terminal line on stderr up to date from a painter thread, which starts only when the
 * display is enabled. The thread wakes at intervals, sums the atomic counters in the per-file
 * records and rewrites the line. Messages erase the bar before printing, and the next redraw
 * brings it back. One mutex covers the stop flag, the drawn flag and the writes to stderr.
 */
#include "progress.h"

#include <algorithm>
#include <string>

#if defined(_WIN32)
#include <io.h>
#define VARNOSKEL_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define VARNOSKEL_ISATTY(fd) isatty(fd)
#endif

namespace varnoskel::cli {

namespace {

/// The bar appears only when the work lasts longer than this.
constexpr auto kShowAfter = std::chrono::milliseconds(800);
constexpr auto kRedrawEvery = std::chrono::milliseconds(150);
constexpr int kBarWidth = 32;

/// A duration as m:ss, or h:mm:ss from an hour on.
std::string durationText(double seconds)
{
    // Rounds to the nearest second before splitting, so 59.6 gives 1:00 and not 0:60.
    const long long total = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

}  // namespace

std::string progressLine(double fraction, std::size_t finished, std::size_t files, double elapsedSeconds)
{
    fraction = std::clamp(fraction, 0.0, 1.0);
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    char head[128];
    std::snprintf(head, sizeof head, "[%s] %3d%%  %zu/%zu files  ", bar.c_str(), static_cast<int>(fraction * 100.0),
                  finished, files);
    std::string line = head + durationText(elapsedSeconds) + " elapsed";
    // The lower bound also keeps the division away from zero. With 12 s elapsed at 0.42, 12 * 0.58
    // / 0.42 is 16.6, shown as 0:17.
    if (fraction >= 0.01 && fraction < 1.0)
        line += ", " + durationText(elapsedSeconds * (1.0 - fraction) / fraction) + " left";
    return line;
}

bool ProgressDisplay::stderrIsTerminal() { return VARNOSKEL_ISATTY(2) != 0; }

ProgressDisplay::ProgressDisplay(std::size_t fileCount, bool enabled)
    : files_(fileCount), enabled_(enabled), began_(std::chrono::steady_clock::now())
{
    if (enabled_) painter_ = std::thread([this] { run(); });
}

ProgressDisplay::~ProgressDisplay() { finish(); }

// May run twice, as the destructor calls it again: by then the thread is no longer joinable and no
// bar is drawn.
void ProgressDisplay::finish()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined with the lock released, because the painter must retake it to see the flag and leave.
    if (painter_.joinable()) painter_.join();
    std::lock_guard<std::mutex> guard(lock_);
    clear();
}

void ProgressDisplay::message(const std::string& line)
{
    std::lock_guard<std::mutex> guard(lock_);
    clear();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void ProgressDisplay::run()
{
    std::unique_lock<std::mutex> guard(lock_);
    while (!stopping_) {
        // The wait releases the lock while asleep, which is when message() can get in.
        wake_.wait_for(guard, kRedrawEvery, [this] { return stopping_; });
        if (stopping_) break;
        if (std::chrono::steady_clock::now() - began_ >= kShowAfter) draw();
    }
}

// The caller holds lock_. With four files, one finished and one half done, the fraction is 1.5 /
// 4, shown as 37%.
void ProgressDisplay::draw()
{
    // Each file counts as an equal share; within a file, by frames analysed.
    double share = 0.0;
    std::size_t finished = 0;
    for (const FileProgress& file : files_) {
        if (file.finished.load(std::memory_order_relaxed)) {
            share += 1.0;
            ++finished;
            continue;
        }
        const std::int64_t expected = file.framesExpected.load(std::memory_order_relaxed);
        const std::int64_t done = file.framesDone.load(std::memory_order_relaxed);
        // A file with no expected length yet adds nothing, and one that outruns its expected
        // length counts as one share at most.
        if (expected > 0) share += std::min(1.0, static_cast<double>(done) / expected);
    }
    const double fraction = files_.empty() ? 1.0 : share / static_cast<double>(files_.size());
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    std::fprintf(stderr, "\r%s\033[K", progressLine(fraction, finished, files_.size(), elapsed).c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressDisplay::clear()
{
    // Without a bar on screen no escape codes are sent, so redirected output stays plain text.
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace varnoskel::cli
