// What `varnoskel repair` keeps of its input beside the audio: every tag,
// picture and chunk the output's format can hold, carried across formats
// where the two have a common field, and one line of coding history that
// names the declick. Whatever cannot be kept is named in a warning.
#pragma once

#include <string>
#include <vector>

#include "method_catalog.h"

namespace varnoskel::cli {

struct MetadataCopy {
    std::string error;                  ///< one line; set when the output could not be written and is damaged
    std::vector<std::string> warnings;  ///< one line each (without the path): what the output could not keep
};

/// The declick and its settings in one line without commas (a coding
/// history's fields are separated by commas): the program, the method and
/// its parameters, or the runs file (`runsPath` not empty) whose runs were
/// repaired.
std::string declickDescription(const DetectionSettings& settings, const std::string& runsPath);

/// Copies the metadata of `input` (libsndfile format `inputFormat`) into
/// `output`, a finished file of `outputFormat` not yet renamed into place,
/// and records `declick` as one coding-history line: in the broadcast
/// extension of a WAV (added when the input had none), as a CODING_HISTORY
/// tag of a FLAC or Ogg file. WAV chunks are copied as they are, on the same
/// side of the samples; FLAC blocks byte for byte (tag keys in their own
/// case); between formats, INFO entries and broadcast-extension fields become
/// tags and back.
MetadataCopy copyMetadata(const std::string& input, const std::string& output, int inputFormat, int outputFormat,
                          const std::string& declick);

}  // namespace varnoskel::cli
