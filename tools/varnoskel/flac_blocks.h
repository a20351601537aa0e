// The metadata blocks of a native FLAC file, read and written as they are:
// a 4-byte header (last-block flag, type, 24-bit length) and the payload.
// Copying payloads byte for byte keeps every tag key in its own case and
// every block libsndfile does not know (pictures, applications, cue sheets).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varnoskel::cli {

enum FlacBlockType : int {
    kFlacStreamInfo = 0,
    kFlacPadding = 1,
    kFlacApplication = 2,
    kFlacSeekTable = 3,
    kFlacVorbisComment = 4,
    kFlacCueSheet = 5,
    kFlacPicture = 6,
};

/// Longest payload a block header can state (24 bits).
inline constexpr std::size_t kFlacMaxBlockLength = (1u << 24) - 1;

struct FlacBlock {
    int type = 0;
    std::string payload;
};

struct FlacLayout {
    std::vector<FlacBlock> blocks;  ///< in file order
    std::uint64_t audioOffset = 0;  ///< first byte of the first frame
    bool id3Skipped = false;        ///< an ID3v2 tag stood before the stream
};

/// Reads the metadata blocks of a FLAC file. False and `error` set when it is
/// not one or cannot be read.
bool readFlac(const std::string& path, FlacLayout& layout, std::string& error);

/// "fLaC" and `blocks`, the last one flagged as last. Every payload must fit
/// kFlacMaxBlockLength.
std::string flacHead(const std::vector<FlacBlock>& blocks);

/// A Vorbis comment: the encoder's vendor string and "KEY=value" entries as written.
struct VorbisComment {
    std::string vendor;
    std::vector<std::string> entries;
};

/// False when the payload is not a well-formed comment block.
bool parseVorbisComment(const std::string& payload, VorbisComment& comment);
std::string vorbisCommentPayload(const VorbisComment& comment);

/// The key of a "KEY=value" entry (the whole entry when it has no '=') and its value.
std::string entryKey(const std::string& entry);
std::string entryValue(const std::string& entry);

}  // namespace varnoskel::cli
