/*
 * Rewrites the start and end of a file in place around a range of bytes that is kept. spliceFile
 * first moves that body to where the new head will end, then writes head and tail, then sets the
 * file's length. The body has to move first, since a longer head would overwrite its first bytes.
 * The two helpers turn partial or interrupted transfers into whole ones.
 */
#include "file_splice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnoskel::cli {

namespace {

bool readAll(int descriptor, char* into, std::size_t count, std::uint64_t at)
{
    while (count > 0) {
        const ssize_t got = pread(descriptor, into, count, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended before the requested range did, which counts as a failure.
        if (got <= 0) return false;
        into += got;
        count -= static_cast<std::size_t>(got);
        at += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool writeAll(int descriptor, const char* from, std::size_t count, std::uint64_t at)
{
    while (count > 0) {
        const ssize_t put = pwrite(descriptor, from, count, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        from += put;
        count -= static_cast<std::size_t>(put);
        at += static_cast<std::uint64_t>(put);
    }
    return true;
}

}  // namespace

bool spliceFile(const std::string& path, std::uint64_t bodyStart, std::uint64_t bodyEnd, const std::string& head,
                const std::string& tail, std::string& error)
{
    const int descriptor = open(path.c_str(), O_RDWR);
    if (descriptor < 0) {
        error = std::string("cannot open it to write its metadata: ") + std::strerror(errno);
        return false;
    }
    const std::uint64_t bodyLength = bodyEnd - bodyStart;
    const std::uint64_t newStart = head.size();
    bool ok = true;
    if (newStart != bodyStart) {
        // Moving later: copy from the end backwards, so nothing is overwritten before it is read.
        std::vector<char> buffer(std::size_t{1} << 20);
        const bool later = newStart > bodyStart;
        for (std::uint64_t done = 0; ok && done < bodyLength;) {
            const std::uint64_t count = std::min<std::uint64_t>(buffer.size(), bodyLength - done);
            // For a 2.5 MiB body and the 1 MiB buffer, moving later copies from offsets 1.5, 0.5
            // and 0 MiB; moving earlier copies from 0, 1 and 2 MiB.
            const std::uint64_t offset = later ? bodyLength - done - count : done;
            ok = readAll(descriptor, buffer.data(), count, bodyStart + offset) &&
                 writeAll(descriptor, buffer.data(), count, newStart + offset);
            done += count;
        }
    }
    // The chain stops at the first failure. Without ftruncate, a file that got shorter would keep
    // old bytes after the tail.
    ok = ok && writeAll(descriptor, head.data(), head.size(), 0) &&
         writeAll(descriptor, tail.data(), tail.size(), newStart + bodyLength) &&
         ftruncate(descriptor, static_cast<off_t>(newStart + bodyLength + tail.size())) == 0;
    // close may change errno, so the earlier error is kept for the message. A close that fails
    // after good writes reports its own error.
    const int writeErrno = errno;
    if (close(descriptor) != 0 && ok) {
        ok = false;
    } else if (!ok) {
        errno = writeErrno;
    }
    if (!ok) error = std::string("writing its metadata failed: ") + std::strerror(errno);
    return ok;
}

}  // namespace varnoskel::cli
