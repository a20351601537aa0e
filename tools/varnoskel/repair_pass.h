// The second pass of `varnoskel repair`: copies an audio file through a
// repair stream into a new file of the same format, keeping its metadata.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <varnoskel/repair.h>

#include "detection_run.h"

namespace varnoskel::cli {

/// A run to repair on the timeline of the file (whose first frame sits at
/// the detection's start position).
struct RepairRun {
    std::int64_t start;
    std::int64_t end;
    std::int32_t channel;  ///< 0-based
};

/// The runs of a detection's clicks, one per channel that marked a click,
/// in order, overlapping ones joined.
std::vector<RepairRun> runsFromClicks(const FileResult& detection);

/// Sorts runs by start and channel and joins those that overlap on a channel.
void orderRuns(std::vector<RepairRun>& runs);

/// --output-format: a libsndfile format (major | subtype) or 0 for "as the
/// input". False when `text` names none.
bool parseOutputFormat(const std::string& text, int& format);

struct RepairPassResult {
    std::string error;  ///< one line; empty on success
    std::int32_t sampleRate = 0;
    std::int32_t channelCount = 0;
    std::vector<VrnRepairResult> results;
};

/// What the user chose of the repair.
struct RepairChoices {
    float strength = 1.0f;            ///< how sure the decision must be (--strength)
    double maxLengthMs = 20.0;        ///< longest run repaired (--max-length)
    std::string differencePath;       ///< --difference: input minus output, 32-bit float WAV; empty: none
    bool dryRun = false;              ///< --dry-run: no audio written
};

/// Reads `input`, repairs `runs` (sorted) and writes `output` through a
/// temporary file renamed into place (nothing with choices.dryRun).
/// `outputFormat` 0 keeps the input's. Untouched samples are copied exactly
/// (integer formats as integers). `knownClicks`: the runs are known to be
/// clicks (given, not detected): each is interpolated whole, without a margin
/// or the decision.
RepairPassResult repairFile(const std::string& input, const std::string& output, int outputFormat,
                            const std::vector<RepairRun>& runs, bool knownClicks, const RepairChoices& choices,
                            std::int64_t startPosition, std::int32_t blockLength, FileProgress& progress);

}  // namespace varnoskel::cli
