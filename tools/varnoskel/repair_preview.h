// The repaired samples of a few windows of a file, for `varnoskel plot
// --repaired`: the file streamed through a repair stream, the windows' part
// of its output kept as waveform outlines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plot_picture.h"
#include "repair_pass.h"

namespace varnoskel::cli {

/// Fills closeUp.repaired of every close-up (each window as its samples
/// cover) with the file's samples after repairing `runs`, and
/// closeUp.decisions with what the repair did with the runs of its click.
/// False and `error` set when the file cannot be read again or the repair
/// cannot serve it.
bool addRepairedSamples(const std::string& path, const FileResult& detection, const std::vector<RepairRun>& runs, std::int64_t startPosition,
                        std::vector<CloseUp>& closeUps, std::string& error);

}  // namespace varnoskel::cli
