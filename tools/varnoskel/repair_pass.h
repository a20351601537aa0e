// The second pass of `varnoskel repair`: copies an audio file through a
// repair stream into a new file (of the format its name or --output-format
// asks for, else the input's), keeping its metadata.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <varnoskel/repair.h>

#include "detection_run.h"

namespace varnoskel::cli {

class LiveRuns;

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

/// The format `output` is written in: `chosen` (--output-format) when not 0;
/// else the one the name's extension names (".wav", ".flac", ...), with the
/// input's sample format where that format holds it; else the input's.
int outputFormatFor(const std::string& output, int chosen, int inputFormat);

/// Feeds a repair stream block by block, adding each run just before the
/// input reaches its start (the latest the stream takes it), so that the
/// runs waiting at once are those within the repair's reach, whatever the
/// block length. Every result is collected as soon as it is decided.
class RunFeeder {
public:
    RunFeeder(VrnRepair* repair, const std::vector<RepairRun>& runs, std::int64_t startPosition,
              std::int32_t channels, std::vector<VrnRepairResult>& results);
    /// Repairs the next `frames` frames of input into output (as vrnRepairProcess).
    /// False and `error` set when the stream refuses a run.
    bool process(const float* const* input, float* const* output, std::int32_t frames, std::string& error);
    /// Adds the runs that start past the audio (they reach its end) and
    /// collects: call once the input has ended, before vrnRepairFinish.
    void addRemaining();
    void collect();

private:
    VrnRepair* repair_;
    const std::vector<RepairRun>& runs_;
    std::int64_t startPosition_;
    /// Runs added ahead of the input only while fewer than this wait or
    /// have unread results (far below the stream's maxPendingRuns).
    static constexpr std::int64_t kRunsAhead = 256;
    std::size_t next_ = 0;
    std::int64_t fed_ = 0;
    std::int64_t held_ = 0;  // runs added whose results are not collected
    std::vector<const float*> in_;
    std::vector<float*> out_;
    std::vector<VrnRepairResult>& results_;
};

/// What writing the output did to the samples besides the repair.
struct OutputNotes {
    std::int64_t samplesChanged = 0;  ///< samples of the written file that differ from the input's
    std::int64_t clipped = 0;         ///< beyond the integer coding's full scale, held at it
    std::int64_t notANumber = 0;      ///< NaN in the input, written as 0 by an integer coding
    int bitsFrom = 0;                 ///< >0: bit depth reduced from bitsFrom (24 for float input)...
    int bitsTo = 0;                   ///< ...to bitsTo
    bool dithered = false;            ///< ...with TPDF dither (else by rounding)
    std::string lossyInput;           ///< the lossy coding the input was decoded from ("Ogg Vorbis"), or empty
    std::string lossyOutput;          ///< the lossy coding the output was encoded in, or empty
    std::string formatName;           ///< the output's format ("WAV 16-bit")
};

struct RepairPassResult {
    std::string error;  ///< one line; empty on success
    std::int32_t sampleRate = 0;
    std::int32_t channelCount = 0;
    std::vector<VrnRepairResult> results;
    OutputNotes notes;
    std::vector<std::string> metadataWarnings;  ///< one line each: what the output could not keep
    /// The runs handed over while the detection ran were not the finished
    /// detection's (live_runs.h): nothing was written; repair again.
    bool repeat = false;
};

/// What the user chose of the repair.
struct RepairChoices {
    float strength = 1.0f;            ///< how sure the decision must be (--strength)
    double maxLengthMs = 20.0;        ///< longest run repaired (--max-length)
    std::string differencePath;       ///< --difference: input minus output, 32-bit float WAV; empty: none
    bool dryRun = false;              ///< --dry-run: no audio written
    bool channelsApart = false;       ///< --channels-apart: no channel repaired from another
};

/// Where and how the repaired file is written.
struct RepairTarget {
    std::string path;     ///< empty with choices.dryRun
    int format = 0;       ///< --output-format, 0: from the name or the input (outputFormatFor)
    bool dither = true;   ///< TPDF dither when the bit depth is reduced; false: rounding
};

/// Reads `input`, repairs `runs` (sorted) and writes the target through the
/// command's one writer (a temporary renamed into place, or straight into a
/// device; nothing with choices.dryRun). Untouched samples are copied exactly
/// when the output holds them (integer formats as integers). `knownClicks`:
/// the runs are known to be clicks (given, not detected): each is
/// interpolated whole, without a margin or the decision. `declick` names the
/// repair in the output's coding history.
/// With `live`, the runs come from there as a detection under way reports
/// them (live_runs.h) and `runs` is not read.
RepairPassResult repairFile(const std::string& input, const RepairTarget& target,
                            const std::vector<RepairRun>& runs, bool knownClicks, const RepairChoices& choices,
                            std::int64_t startPosition, std::int32_t blockLength, FileProgress& progress,
                            const std::string& declick, LiveRuns* live = nullptr);

}  // namespace varnoskel::cli
