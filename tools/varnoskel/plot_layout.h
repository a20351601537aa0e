// Geometry and colours of the review picture that `varnoskel plot` draws, in
// pixels. Shared with the tests, which look for the marks where the events are.
#pragma once

#include <algorithm>
#include <cstdint>

namespace varnoskel::cli::plot {

/// A colour as 8-bit red, green, blue.
struct Colour {
    std::uint8_t red, green, blue;
};

inline constexpr Colour kBackground{255, 255, 255};
inline constexpr Colour kLaneBackground{246, 247, 249};
inline constexpr Colour kMarkStripBackground{232, 234, 238};
inline constexpr Colour kWaveform{31, 94, 160};
/// The event marks of the overview: opaque, drawn without antialiasing.
inline constexpr Colour kMark{214, 39, 40};
inline constexpr Colour kRepaired{44, 160, 44};
inline constexpr Colour kText{34, 34, 34};
inline constexpr Colour kFaintText{110, 110, 110};

inline constexpr int kImageWidth = 1600;
inline constexpr int kMargin = 24;

// Header: the file's name and one line about the file, the method and the result.
inline constexpr int kHeaderHeight = 78;

// Overview: one lane per channel, the labels on their left, the time axis under them.
inline constexpr int kLaneLeft = 170;
inline constexpr int kLaneRight = kImageWidth - kMargin;
inline constexpr int kLaneWidth = kLaneRight - kLaneLeft;
inline constexpr int kLaneGap = 8;
/// Band at the top of each lane that holds the event marks.
inline constexpr int kMarkStripHeight = 12;
inline constexpr int kAxisHeight = 34;
/// Event marks are at least this wide, so that a one-sample click shows.
inline constexpr int kMarkMinimumWidth = 3;

/// Height of one lane: the lanes share about 340 pixels, each 40 to 160.
constexpr int laneHeight(int channels)
{
    return std::clamp(340 / std::max(channels, 1), 40, 160);
}

constexpr int laneTop(int channel, int channels)
{
    return kHeaderHeight + channel * (laneHeight(channels) + kLaneGap);
}

/// A pixel row inside the mark strip of `channel`'s lane.
constexpr int markRow(int channel, int channels)
{
    return laneTop(channel, channels) + kMarkStripHeight / 2;
}

constexpr int overviewBottom(int channels)
{
    return laneTop(channels, channels) - kLaneGap + kAxisHeight;
}

/// The pixel column of frame `frame` of a file of `frames` frames (frames > 0).
constexpr int overviewColumn(std::int64_t frame, std::int64_t frames)
{
    const std::int64_t clamped = std::clamp<std::int64_t>(frame, 0, frames);
    // frame * width overflows a 64-bit integer past 2^53 frames; the 64-bit
    // mantissa of x86's long double holds the product of any file's length.
    return kLaneLeft + static_cast<int>(static_cast<long double>(clamped) * kLaneWidth / frames);
}

// Close-ups: a grid of panels, kPanelColumns to a row, under a title line.
inline constexpr int kGridTitleHeight = 40;
inline constexpr int kPanelColumns = 4;
inline constexpr int kPanelGap = 18;
inline constexpr int kPanelWidth =
    (kImageWidth - 2 * kMargin - (kPanelColumns - 1) * kPanelGap) / kPanelColumns;
inline constexpr int kPanelHeight = 200;
/// Text lines above each panel's waveform: time, length, channels.
inline constexpr int kPanelCaptionHeight = 38;
/// Band that takes the grid's place when there is no close-up to show.
inline constexpr int kMessageHeight = 90;

constexpr int panelRows(int panels) { return (panels + kPanelColumns - 1) / kPanelColumns; }

constexpr int panelLeft(int panel) { return kMargin + (panel % kPanelColumns) * (kPanelWidth + kPanelGap); }

constexpr int panelTop(int panel, int channels)
{
    return overviewBottom(channels) + kGridTitleHeight + (panel / kPanelColumns) * (kPanelHeight + kPanelGap);
}

/// Height of the whole picture for `channels` lanes and `panels` close-ups.
constexpr int imageHeight(int channels, int panels)
{
    const int below = panels > 0 ? kGridTitleHeight + panelRows(panels) * (kPanelHeight + kPanelGap)
                                 : kMessageHeight;
    return overviewBottom(channels) + below + kMargin;
}

}  // namespace varnoskel::cli::plot
