// The review picture of one file: an overview of every channel with the
// detections marked, and close-ups of chosen detections. Drawn with cairo.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <varnoskel/repair.h>
#include <varnoskel/varnoskel.h>

#include "detection_run.h"
#include "method_catalog.h"
#include "waveform_envelope.h"

namespace varnoskel::cli {

/// A few milliseconds of the file around one detection, as read back from the file.
struct CloseUp {
    ReportedClick click;
    std::size_t number = 0;        ///< 1-based place of the event in the file's list, as detect numbers it
    std::int64_t firstFrame = 0;   ///< frame index in the file of the window's first sample
    WaveformEnvelope samples;      ///< the window, all channels; empty when it could not be read
    std::optional<WaveformEnvelope> repaired;  ///< the same window after repair (plot --repaired)
    std::vector<VrnRepairResult> decisions;    ///< what the repair did with the click's runs (plot --repaired)
};

/// What the repair did with a close-up's click, for its label: "repaired",
/// "left alone: longer than the longest run repaired", or per channel when
/// its channels fared differently ("repaired ch 1; left alone ch 2: ...").
std::string repairVerdict(const CloseUp& closeUp);

/// What the picture shows.
struct PlotContent {
    const FileResult& result;
    const DetectionSettings& settings;
    const WaveformEnvelope& overview;  ///< the whole file, one bucket per pixel column or finer
    const std::vector<CloseUp>& closeUps;
    bool largest = false;              ///< the close-ups are of the longest events
};

/// The most channels a picture can hold with `panels` close-ups (cairo
/// draws images up to 32767 pixels high).
int drawableChannels(int panels);

/// Width and height of the picture that drawPlot makes for `content`.
struct PlotSize {
    int width = 0;
    int height = 0;
};
PlotSize plotSize(const PlotContent& content);

/// Draws the picture and writes it to `png` as a PNG image. Returns false and
/// sets `error` to one line when cairo cannot draw or encode it.
bool drawPlot(const PlotContent& content, std::ostream& png, std::string& error);

}  // namespace varnoskel::cli
