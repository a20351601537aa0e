// The chunks of a RIFF WAVE file (WAV, WAVE_FORMAT_EXTENSIBLE and RF64, the
// WAV of more than 4 GiB), read as they are so that another file can carry
// them, and LIST/INFO entries, whose contents the repair reads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace varnoskel::cli {

struct RiffChunk {
    std::string id;       ///< four characters: "cue ", "LIST", "iXML"...
    std::string payload;  ///< the bytes after the 8-byte header, without the pad byte
    bool afterAudio = false;  ///< placed after the data chunk

    /// The list type of a LIST chunk ("INFO", "adtl"), else empty.
    std::string listType() const;
    /// Header, payload and the pad byte of an odd length.
    std::string bytes() const;
};

struct RiffLayout {
    std::vector<RiffChunk> chunks;  ///< every chunk but data, in file order
    std::uint64_t audioOffset = 0;  ///< first byte of the data chunk's samples
    std::uint64_t audioBytes = 0;   ///< length of the samples (without a pad byte)
    bool truncated = false;         ///< a chunk ran past the end of the file: it and the rest are left out
    bool rf64 = false;              ///< an RF64 file: its sizes stand in the ds64 chunk (one of `chunks`)
};

/// Reads the chunk list of a RIFF WAVE or RF64 file (the samples are not read).
/// False and `error` set when it is not one or cannot be read.
bool readRiff(const std::string& path, RiffLayout& layout, std::string& error);

/// An INFO entry: its four-character id ("INAM") and its text without the trailing NULs.
using InfoEntry = std::pair<std::string, std::string>;

/// The entries of a LIST chunk of type INFO (payload as in RiffChunk).
std::vector<InfoEntry> infoEntries(const std::string& payload);

/// A LIST chunk of type INFO holding `entries`, each text NUL-terminated.
RiffChunk infoChunk(const std::vector<InfoEntry>& entries);

/// Little-endian integers, as RIFF stores them.
void putLittle32(std::string& out, std::uint32_t value);
std::uint32_t littleAt(const std::string& bytes, std::size_t at, int width);

}  // namespace varnoskel::cli
