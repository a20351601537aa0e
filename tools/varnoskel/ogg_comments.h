// The Vorbis comment of an Ogg Vorbis or Ogg Opus file, read and replaced
// through TagLib (which rewrites the Ogg pages around it). TagLib gives keys
// in capitals, the convention of the format, whose keys ignore letter case.
#pragma once

#include <string>
#include <vector>

namespace varnoskel::cli {

struct OggComments {
    std::vector<std::string> entries;   ///< "KEY=value"
    std::vector<std::string> pictures;  ///< FLAC picture block payloads
};

/// False and `error` set when the file cannot be read as Ogg Vorbis (or Opus).
bool readOggComments(const std::string& path, bool opus, OggComments& comments, std::string& error);

/// Replaces every field and picture of the file's comment with `comments`.
/// Entries whose key the format does not allow are left out and named in
/// `refused`. False and `error` set when the file cannot be written.
bool writeOggComments(const std::string& path, bool opus, const OggComments& comments,
                      std::vector<std::string>& refused, std::string& error);

}  // namespace varnoskel::cli
