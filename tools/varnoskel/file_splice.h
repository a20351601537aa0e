// Replaces the head and the tail of a file around a body that stays as it is
// (a WAV's samples, a FLAC's frames), in place: the body moves when the new
// head is longer or shorter, so no second copy of the file is ever made.
#pragma once

#include <cstdint>
#include <string>

namespace varnoskel::cli {

/// Rewrites `path` as `head`, then its bytes [bodyStart, bodyEnd), then
/// `tail`. False and `error` set (one line) when it cannot; the file is then
/// damaged and must be thrown away.
bool spliceFile(const std::string& path, std::uint64_t bodyStart, std::uint64_t bodyEnd, const std::string& head,
                const std::string& tail, std::string& error);

}  // namespace varnoskel::cli
