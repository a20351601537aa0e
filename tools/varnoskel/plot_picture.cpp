/*
 * Renders a finished analysis as a PNG with cairo and writes it to a stream. drawPlot creates an
 * image of plotSize's dimensions and gives its context to Painter, which paints from top to
 * bottom: header, channel lanes, time axis, then close-up panels or a message. cairo then encodes
 * the pixels and hands the bytes to writeToStream. The context is shared state: colour, line
 * width, font and clip stay as the last call left them, so a drawing step must set what it needs
 * and undo what would disturb the next.
 */
#include "plot_picture.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>

#include "plot_layout.h"
#include "text_format.h"

namespace varnoskel::cli {

namespace {

using namespace plot;

// These deleters let unique_ptr own cairo objects, so that drawPlot releases them on its early
// returns too.
struct SurfaceRelease {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextRelease {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};

/// A rectangle in pixels.
struct Area {
    double left, top, width, height;
};

void setColour(cairo_t* cr, Colour colour, double alpha = 1.0)
{
    // cairo expects colour parts from 0 to 1, so the 8-bit values are divided by 255: a red of 214
    // becomes about 0.84.
    cairo_set_source_rgba(cr, colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, alpha);
}

void fill(cairo_t* cr, const Area& area, Colour colour, double alpha = 1.0)
{
    setColour(cr, colour, alpha);
    cairo_rectangle(cr, area.left, area.top, area.width, area.height);
    // cairo_fill also clears the path, so the next shape starts from an empty one. The source
    // colour stays set.
    cairo_fill(cr);
}

enum class Weight { normal, bold };
enum class Align { left, right, centre };

/// Writes `text` with its baseline at y; returns the text's width in pixels.
double write(cairo_t* cr, double x, double y, const std::string& text, double size,
             Colour colour = kText, Weight weight = Weight::normal, Align align = Align::left)
{
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           weight == Weight::bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t extents;
    // Measured after the font and size are set, because the extents depend on both. x_advance
    // counts trailing spaces, unlike the ink width; header relies on this when it continues a line
    // after a separator.
    cairo_text_extents(cr, text.c_str(), &extents);
    if (align == Align::right) x -= extents.x_advance;
    if (align == Align::centre) x -= extents.x_advance / 2.0;
    setColour(cr, colour);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
    return extents.x_advance;
}

std::string plural(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

/// A level as text with two significant decimals: "0.83", "0.0042".
std::string levelText(double level)
{
    char text[32];
    // Below 0.1 the format keeps two significant digits, not two decimals, so that small levels do
    // not all read 0.00. Levels under 0.0001 come out in exponent form: 0.00005 gives "5e-05".
    std::snprintf(text, sizeof text, level >= 0.1 ? "%.2f" : "%.2g", level);
    return text;
}

/// A duration in milliseconds: "0.272 ms", "12.5 ms".
std::string millisecondsText(double milliseconds)
{
    char text[32];
    // The size is tested without its sign because panel passes negative times for the left edge of
    // its window: -2.993 gives "-2.99 ms".
    std::snprintf(text, sizeof text, std::fabs(milliseconds) < 10.0 ? "%.3g ms" : "%.1f ms",
                  milliseconds);
    return text;
}

/// A tick label: h:mm:ss, with as many decimals as the tick step needs.
std::string tickText(double seconds, int decimals)
{
    const std::string full = clockText(seconds);  // h:mm:ss.mmm
    // Cuts digits from the end and does not round. For "0:01:02.345", 0 decimals drop the point
    // and three digits, leaving "0:01:02"; 1 decimal leaves "0:01:02.3". decimals must be 0 to 3.
    return decimals == 0 ? full.substr(0, full.size() - 4) : full.substr(0, full.size() - 3 + decimals);
}

/// The scale of a waveform: 1 maps to the half height; silence still gets a scale.
double amplitudeScale(double peak) { return peak > 1e-9 ? peak : 1.0; }

/// Draws channel `channel` of `envelope` across `area`, 0 at the middle and
/// ±scale at the edges: a bar per bucket from its lowest to its highest
/// sample, or a line through the samples when there are few of them.
void drawWaveform(cairo_t* cr, const WaveformEnvelope& envelope, int channel, const Area& area,
                  double scale, const Colour& colour = kWaveform)
{
    const std::int64_t frames = envelope.frames();
    // An envelope without frames has nothing to draw and would make the division for perFrame
    // below fail to give a usable width.
    if (frames <= 0) return;
    const double middle = area.top + area.height / 2.0;
    // One pixel less than half the height keeps the peaks just inside the area.
    const double half = area.height / 2.0 - 1.0;
    const auto y = [&](double value) {
        // The clamp matters when the scale was taken from other samples: a repaired curve drawn on
        // the original's scale is held at the edge instead of running into the next strip.
        return middle - std::clamp(value / scale, -1.0, 1.0) * half;
    };
    const double perFrame = area.width / static_cast<double>(frames);
    const std::int64_t length = envelope.bucketLength();
    const int buckets = envelope.bucketCount();
    setColour(cr, colour);
    // With one frame per bucket the minimum and maximum are the same sample, so the maximum alone
    // gives the curve. In a 374-pixel panel, 133 frames are 2.8 pixels apart and get a line; 265
    // frames are 1.4 apart and get bars.
    if (length == 1 && perFrame >= 1.5) {
        cairo_set_line_width(cr, 1.5);
        for (int b = 0; b < buckets; ++b) {
            const double x = area.left + (b + 0.5) * perFrame;
            if (b == 0) cairo_move_to(cr, x, y(envelope.maximum(channel, b)));
            else cairo_line_to(cr, x, y(envelope.maximum(channel, b)));
        }
        cairo_stroke(cr);
        // Dots appear only when samples are at least 4 pixels apart. Their radius is at most a
        // third of the spacing, so neighbouring dots do not touch: 1.33 pixels at a spacing of 4,
        // and 2.5 from 7.5 on.
        if (perFrame >= 4.0) {
            for (int b = 0; b < buckets; ++b) {
                cairo_arc(cr, area.left + (b + 0.5) * perFrame, y(envelope.maximum(channel, b)),
                          std::min(2.5, perFrame / 3.0), 0.0, 2.0 * 3.14159265358979323846);
                cairo_fill(cr);
            }
        }
        return;
    }
    for (int b = 0; b < buckets; ++b) {
        const double x0 = area.left + static_cast<double>(b * length) * perFrame;
        // The last bucket may be only partly filled, so its right edge stops at the final frame.
        const double x1 =
            area.left + static_cast<double>(std::min<std::int64_t>((b + 1) * length, frames)) * perFrame;
        // Each bar reaches to the previous bucket's range, as a line through
        // the samples would: a lone spike stands as a bar, not a dot.
        float low = envelope.minimum(channel, b);
        float high = envelope.maximum(channel, b);
        // Only a gap between the two ranges changes the bar. After a bucket of -0.5 to -0.3, one
        // of 0.1 to 0.2 is drawn from -0.3 to 0.2; overlapping ranges leave it as it is. The first
        // bucket has no neighbour to reach to.
        if (b > 0) {
            low = std::min(low, envelope.maximum(channel, b - 1));
            high = std::max(high, envelope.minimum(channel, b - 1));
        }
        // Pixel rows grow downwards, so the highest sample gives the top edge.
        const double top = y(high);
        const double bottom = y(low);
        // At least a pixel each way, so that silence and single columns show.
        cairo_rectangle(cr, x0, top, std::max(x1 - x0, 1.0), std::max(bottom - top, 1.0));
    }
    cairo_fill(cr);
}

void drawZeroLine(cairo_t* cr, const Area& area)
{
    setColour(cr, kFaintText, 0.35);
    cairo_set_line_width(cr, 1.0);
    // The half pixel puts a line of width 1 on the centre of a pixel row; on a whole number it
    // would be smeared over two rows at half strength.
    const double middle = std::floor(area.top + area.height / 2.0) + 0.5;
    cairo_move_to(cr, area.left, middle);
    cairo_line_to(cr, area.left + area.width, middle);
    cairo_stroke(cr);
}

/// True when channel `channel` (0-based) is among `channels` (numbered from 1, rising).
bool concerns(std::span<const std::int32_t> channels, int channel)
{
    // The binary search needs the rising order. The + 1 turns the 0-based lane index into the
    // 1-based number stored with the click.
    return std::binary_search(channels.begin(), channels.end(), channel + 1);
}

/// Timeline seconds between ticks: about one every 120 pixels.
double tickStep(double duration)
{
    static constexpr double kSteps[] = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5,
                                        1.0,   2.0,   5.0,   10.0, 15.0, 30.0, 60.0, 120.0,
                                        300.0, 600.0, 900.0, 1800.0, 3600.0, 7200.0, 18000.0};
    // The lane is 1406 pixels wide, so a 10-second file wants 0.85 seconds per tick and gets 1,
    // and a 3-minute file wants 15.4 and gets 30. The table must stay in rising order, as the
    // first step that is large enough wins.
    const double wanted = duration * 120.0 / kLaneWidth;
    for (double step : kSteps)
        if (step >= wanted) return step;
    // Past the table's five hours, steps are whole multiples of ten hours: a wanted 20000 seconds
    // becomes 36000.
    return std::ceil(wanted / 36000.0) * 36000.0;
}

// Draws one PlotContent onto a context that it borrows. It keeps a reference to the content and
// does not release the context, so both must outlive it. The methods pass nothing to each other
// through members; each works out its position from the layout functions.
class Painter {
public:
    Painter(cairo_t* cr, const PlotContent& content) : cr_(cr), content_(content) {}

    void paint()
    {
        const PlotSize size = plotSize(content_);
        // The background goes first because later steps paint over it, some with partly
        // transparent colours.
        fill(cr_, {0, 0, static_cast<double>(size.width), static_cast<double>(size.height)}, kBackground);
        header();
        for (int c = 0; c < channels(); ++c) lane(c);
        timeAxis();
        // The same test on the number of close-ups decides in imageHeight whether room is left for
        // the grid or for the message band.
        if (content_.closeUps.empty()) message();
        else {
            gridTitle();
            for (std::size_t i = 0; i < content_.closeUps.size(); ++i)
                panel(static_cast<int>(i), content_.closeUps[i]);
        }
    }

private:
    int channels() const { return content_.result.channelCount; }
    std::int64_t frames() const { return content_.result.frames; }
    std::int32_t rate() const { return content_.result.sampleRate; }
    const ClickList& events() const { return content_.result.events; }
    std::int64_t frameOf(const DetectionEvent& event) const
    {
        // Events carry timeline positions while pixel columns count from the file's first sample:
        // with a start position of 1000, an event at 1500 lies at frame 500.
        return event.start - content_.settings.startPosition;
    }

    /// The event's channels in a few characters: "ch 1, 2", "ch 1-8", "all 40 channels".
    std::string channelsText(const ReportedClick& click) const
    {
        const std::span<const std::int32_t> numbers = content_.result.channelsOf(click);
        if (numbers.empty()) return "no channel";
        // Up to four channels are listed even when they are all the file has, so a stereo click
        // reads "ch 1, 2" and not "all 2 channels".
        if (numbers.size() <= 4) return "ch " + channelListText(numbers, ", ");
        if (static_cast<int>(numbers.size()) >= channels()) return "all " + std::to_string(channels()) + " channels";
        // The numbers rise, so the span equals the count only when none is missing: 3 to 10 is 8
        // numbers and reads "ch 3-10". Channels 1 to 8 without 5 span 8 but count 7, and read "7
        // channels".
        if (numbers.back() - numbers.front() + 1 == static_cast<int>(numbers.size()))
            return "ch " + std::to_string(numbers.front()) + "-" + std::to_string(numbers.back());
        return std::to_string(numbers.size()) + " channels";
    }

    void header()
    {
        const FileResult& result = content_.result;
        const MethodDescriptor& method = content_.settings.method;
        write(cr_, kMargin, 34, result.path, 22, kText, Weight::bold);
        // The method's name may be null, which must not reach std::string, so it is replaced by an
        // empty text between the quotes.
        std::string line = std::to_string(result.sampleRate) + " Hz  ·  " +
                           plural(static_cast<std::size_t>(channels()), "channel", "channels") +
                           "  ·  " + clockText(result.durationSeconds()) + "  ·  method " +
                           methodIdText(method.methodId) + " \"" + (method.name ? method.name : "") + "\"";
        const std::string parameters = parameterSummary(content_.settings);
        if (!parameters.empty()) line += ": " + parameters;
        // The returned width places the bold result right behind this line, since one call can
        // write only one colour and weight.
        const double width = write(cr_, kMargin, 60, line + "  ·  ", 15, kFaintText);
        const std::string found =
            events().empty() ? std::string("no clicks found") : plural(events().size(), "click", "clicks");
        write(cr_, kMargin + width, 60, found, 15, events().empty() ? kText : kMark, Weight::bold);
    }

    void lane(int c)
    {
        const int height = laneHeight(channels());
        const double top = laneTop(c, channels());
        const Area strip{kLaneLeft, top, kLaneWidth, kMarkStripHeight};
        const Area wave{kLaneLeft, top + kMarkStripHeight, kLaneWidth,
                        static_cast<double>(height - kMarkStripHeight)};
        fill(cr_, strip, kMarkStripBackground);
        fill(cr_, wave, kLaneBackground);
        drawZeroLine(cr_, wave);
        // The peak is that of the whole overview, so all lanes share one scale and their heights
        // can be compared.
        const double scale = amplitudeScale(content_.overview.peak());
        drawWaveform(cr_, content_.overview, c, wave, scale);

        std::size_t count = 0;
        std::size_t busiest = 0;  // clicks in the busiest column when the lane shows density
        // overviewColumn divides by the number of frames, so an empty file must not get here.
        if (frames() > 0) {
            // Marks of at least kMarkMinimumWidth columns each: beyond one
            // per two marks' width they would merge into a solid band, so a
            // busy lane shows its click density instead.
            std::vector<std::size_t> perColumn(kLaneWidth + 1, 0);
            for (const ReportedClick& click : events()) {
                if (!concerns(content_.result.channelsOf(click), c)) continue;
                ++count;
                // A click counts once, in the column where it starts. A frame equal to the file's
                // length maps to index 1406, one past the lane's last column, which is why the
                // table has an extra entry.
                ++perColumn[overviewColumn(frameOf(click.event), frames()) - kLaneLeft];
            }
            // The limit is 1406 / 6 = 234: that many clicks still get their own marks, and the
            // 235th switches the lane to density. Each lane decides for itself from its own count.
            if (count > static_cast<std::size_t>(kLaneWidth / (2 * kMarkMinimumWidth)))
                busiest = densityStrip(top, wave, perColumn);
            else
                for (const ReportedClick& click : events())
                    if (concerns(content_.result.channelsOf(click), c)) mark(top, wave, click.event);
        }
        const std::string counted = plural(count, "click", "clicks");
        const Colour countColour = count > 0 ? kMark : kFaintText;
        // Lanes get lower as channels are added, and the labels thin out with them: seven channels
        // give 48 pixels and a single line, four give 85 and room for the scale, three give 113
        // and room for the density as well.
        if (height < 56) {  // one line: "ch 12  96 clicks"
            const double width = write(cr_, kMargin, top + height / 2 + 5, "ch " + std::to_string(c + 1) + "  ", 13,
                                       kText, Weight::bold);
            write(cr_, kMargin + width, top + height / 2 + 5, counted, 13, countColour);
            return;
        }
        const double labelTop = top + 22;
        write(cr_, kMargin, labelTop, "ch " + std::to_string(c + 1), 16, kText, Weight::bold);
        write(cr_, kMargin, labelTop + 18, counted, 14, countColour);
        if (height >= 76)
            write(cr_, kMargin, labelTop + 36, "scale ±" + levelText(scale), 12, kFaintText);
        if (height >= 96 && busiest > 0)
            write(cr_, kMargin, labelTop + 54, "density: up to " + std::to_string(busiest) + "/px", 12, kFaintText);
    }

    /// A click's mark: a faint line through the waveform, an opaque mark in the strip.
    void mark(double top, const Area& wave, const DetectionEvent& event)
    {
        const int first = overviewColumn(frameOf(event), frames());
        const int last = overviewColumn(frameOf(event) + event.length, frames());
        setColour(cr_, kMark, 0.3);
        cairo_set_line_width(cr_, 1.0);
        cairo_move_to(cr_, first + 0.5, wave.top);
        cairo_line_to(cr_, first + 0.5, wave.top + wave.height);
        cairo_stroke(cr_);
        // A one-sample click at column 500 covers columns 499 to 501, centred on its start. One
        // that runs from column 500 to 510 reaches from 499 to 510. The outer limits keep marks
        // out of the labels and the margin.
        const int left = std::max(first - kMarkMinimumWidth / 2, kLaneLeft);
        const int right =
            std::min(std::max(first - kMarkMinimumWidth / 2 + kMarkMinimumWidth, last + 1), kLaneRight);
        // Without antialiasing the strip's pixels have exactly the mark colour. The default is
        // restored afterwards because text and curves are drawn with the same context.
        cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
        fill(cr_, {static_cast<double>(left), top, static_cast<double>(right - left), kMarkStripHeight}, kMark);
        cairo_set_antialias(cr_, CAIRO_ANTIALIAS_DEFAULT);
    }

    /// Clicks per pixel column as a heat strip: the busiest column in the
    /// mark colour, others fainter on a logarithmic scale, empty ones clear;
    /// and under the strip, through the waveform, a bar as tall as the share.
    /// Returns the clicks of the busiest column.
    std::size_t densityStrip(double top, const Area& wave, const std::vector<std::size_t>& perColumn)
    {
        const std::size_t busiest = *std::max_element(perColumn.begin(), perColumn.end());
        cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
        for (std::size_t x = 0; x < perColumn.size() && static_cast<int>(x) < kLaneWidth; ++x) {
            if (perColumn[x] == 0) continue;
            // With 15 clicks in the busiest column, a column of 3 gets log 4 / log 16 = 0.5, so an
            // opacity of 0.625 and a bar of half the height. The divisor is not zero, because lane
            // calls this only when it has counted clicks.
            const double share = std::log1p(static_cast<double>(perColumn[x])) / std::log1p(static_cast<double>(busiest));
            const double left = kLaneLeft + static_cast<double>(x);
            // The opacity starts from 0.25, so a column with a single click still shows beside a
            // very busy one.
            fill(cr_, {left, top, 1.0, kMarkStripHeight}, kMark, 0.25 + 0.75 * share);
            // The top edge moves down by the missing share, so that the bars stand on the bottom
            // of the lane.
            fill(cr_, {left, wave.top + wave.height * (1.0 - share), 1.0, wave.height * share}, kMark, 0.18);
        }
        cairo_set_antialias(cr_, CAIRO_ANTIALIAS_DEFAULT);
        return busiest;
    }

    void timeAxis()
    {
        const double y = laneTop(channels(), channels()) - kLaneGap + 4;
        const double origin = positionSeconds(content_.settings.startPosition, rate());
        const double duration = content_.result.durationSeconds();
        // Without a duration there is no scale to divide by, so the axis shows just the start
        // time.
        if (duration <= 0.0) {
            write(cr_, kLaneLeft, y + 16, tickText(origin, 0), 13, kFaintText);
            return;
        }
        const double step = tickStep(duration);
        // The decimals follow the step, so that neighbouring labels differ: a step of 0.2 needs
        // one, 0.05 two and 0.002 three.
        const int decimals = step >= 1.0 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
        setColour(cr_, kFaintText);
        cairo_set_line_width(cr_, 1.0);
        // Ticks sit on multiples of the step, not at the file's start: from 7.3 seconds with a
        // step of 2, the first is at 8. The small allowance keeps a tick that falls on the end but
        // was rounded slightly past it.
        for (double tick = std::ceil(origin / step) * step; tick <= origin + duration + 1e-9; tick += step) {
            const double x = std::floor(kLaneLeft + (tick - origin) / duration * kLaneWidth) + 0.5;
            setColour(cr_, kFaintText);
            cairo_move_to(cr_, x, y);
            cairo_line_to(cr_, x, y + 6);
            cairo_stroke(cr_);
            // A centred label near the right end could run past the picture, as only a 24-pixel
            // margin is left there; labels close to either end are therefore aligned inwards.
            const Align align = x < kLaneLeft + 30 ? Align::left : x > kLaneRight - 30 ? Align::right : Align::centre;
            write(cr_, x, y + 20, tickText(tick, decimals), 13, kFaintText, Weight::normal, align);
        }
    }

    void message()
    {
        const double top = overviewBottom(channels());
        // Reached in two cases that need different words: nothing was detected, or clicks exist
        // but no close-up was asked for.
        const std::string text = events().empty()
                                     ? std::string("no clicks found")
                                     : plural(events().size(), "click", "clicks") + " found; no close-ups drawn (--panels 0)";
        write(cr_, kImageWidth / 2.0, top + kMessageHeight / 2.0 + 8, text, 26,
              events().empty() ? kText : kFaintText, Weight::bold, Align::centre);
    }

    void gridTitle()
    {
        const std::size_t shown = content_.closeUps.size();
        const std::size_t total = events().size();
        std::string title = "Close-ups: ";
        // Equal counts are tested first, so "first" and "longest" appear only when some clicks
        // were left out, as in "the first 12 of 96 clicks".
        if (shown == total) title += shown == 1 ? "the click" : "all " + std::to_string(total) + " clicks";
        else if (content_.largest) title += "the " + std::to_string(shown) + " longest of " + std::to_string(total) + " clicks";
        else title += "the first " + std::to_string(shown) + " of " + std::to_string(total) + " clicks";
        title += content_.largest ? ", longest first" : ", in time order";
        write(cr_, kMargin, overviewBottom(channels()) + 28, title, 17, kText, Weight::bold);
    }

    void panel(int index, const CloseUp& closeUp)
    {
        const DetectionEvent& event = closeUp.click.event;
        const double left = panelLeft(index);
        const double top = panelTop(index, channels());
        write(cr_, left, top + 15,
              "#" + std::to_string(closeUp.number) + "  " + clockText(positionSeconds(event.start, rate())),
              15, kText, Weight::bold);
        // Captions stay inside their panel, however long a file name or number gets.
        cairo_save(cr_);
        // A cairo clip can only be narrowed, so it sits between save and restore; otherwise the
        // rest of the picture would be cut to this caption.
        cairo_rectangle(cr_, left, top, kPanelWidth, kPanelCaptionHeight);
        cairo_clip(cr_);
        write(cr_, left, top + 32,
              plural(static_cast<std::size_t>(event.length), "sample", "samples") + " (" +
                  millisecondsText(1000.0 * event.length / rate()) + ")  ·  " + channelsText(closeUp.click) +
                  "  ·  at " + std::to_string(event.start),
              13, kFaintText);
        cairo_restore(cr_);

        const Area box{left, top + kPanelCaptionHeight, kPanelWidth,
                       static_cast<double>(kPanelHeight - kPanelCaptionHeight - 16)};
        fill(cr_, box, kLaneBackground);
        const WaveformEnvelope& samples = closeUp.samples;
        if (samples.frames() <= 0) {
            write(cr_, left + kPanelWidth / 2.0, box.top + box.height / 2.0, "samples not readable", 14,
                  kFaintText, Weight::normal, Align::centre);
            return;
        }
        const double perFrame = box.width / static_cast<double>(samples.frames());
        // The window may have been cut at the start of the file, so the span's place is measured
        // from the first frame actually shown.
        const double spanLeft = box.left + static_cast<double>(frameOf(event) - closeUp.firstFrame) * perFrame;
        const double spanWidth = event.length * perFrame;  // at least 3 pixels, centred on the span
        // A span of 1 pixel is moved left by (3 - 1) / 2 = 1 and drawn 3 wide; from 3 pixels on,
        // nothing is shifted.
        fill(cr_, {spanLeft + std::min(0.0, spanWidth - 3.0) / 2.0, box.top, std::max(spanWidth, 3.0), box.height},
             kMark, 0.16);

        // One strip per channel of the event, at most eight; each panel has its own scale.
        std::vector<int> shown;
        for (int c = 0; c < channels() && shown.size() < 8; ++c)
            if (concerns(content_.result.channelsOf(closeUp.click), c)) shown.push_back(c);
        // An event without channels still gets a curve, that of the first channel, and the strip
        // height below never divides by zero.
        if (shown.empty()) shown.push_back(0);
        double peak = 0.0;
        // The peak comes from the original samples of the shown channels only, so a loud channel
        // that is not drawn does not flatten the others.
        for (int c : shown)
            for (int b = 0; b < samples.bucketCount(); ++b)
                peak = std::max({peak, std::fabs(static_cast<double>(samples.minimum(c, b))),
                                 std::fabs(static_cast<double>(samples.maximum(c, b)))});
        const double scale = amplitudeScale(peak);
        const double strip = box.height / static_cast<double>(shown.size());
        for (std::size_t k = 0; k < shown.size(); ++k) {
            const Area area{box.left, box.top + k * strip, box.width, strip};
            drawZeroLine(cr_, area);
            drawWaveform(cr_, samples, shown[k], area, scale);
            // Each curve is stretched over the full width by its own frame count, so unequal
            // lengths would not line up in time. It is drawn second to lie on top of the original.
            if (closeUp.repaired && closeUp.repaired->frames() == samples.frames())
                drawWaveform(cr_, *closeUp.repaired, shown[k], area, scale, kRepaired);
            if (shown.size() > 1)
                write(cr_, box.left + 4, area.top + 13, "ch " + std::to_string(shown[k] + 1), 11, kFaintText);
        }
        write(cr_, box.left + box.width - 4, box.top + 13, "±" + levelText(scale), 11, kFaintText,
              Weight::normal, Align::right);
        if (closeUp.repaired) {
            const std::string verdict = repairVerdict(closeUp);
            // Compares with the exact text repairVerdict returns for a full repair. Partial
            // repairs read differently and get the mark colour, so a change of that wording must
            // be made here too.
            write(cr_, box.left + box.width - 4, box.top + box.height - 5, verdict, 11,
                  verdict == "repaired" ? kRepaired : kMark, Weight::normal, Align::right);
        }

        // The window's edges in milliseconds from the event's start.
        const double before = 1000.0 * static_cast<double>(closeUp.firstFrame - frameOf(event)) / rate();
        const double after =
            1000.0 * static_cast<double>(closeUp.firstFrame + samples.frames() - frameOf(event)) / rate();
        const double y = box.top + box.height + 13;
        write(cr_, box.left, y, millisecondsText(before), 11, kFaintText);
        write(cr_, box.left + box.width, y, "+" + millisecondsText(after), 11, kFaintText, Weight::normal,
              Align::right);
    }

    cairo_t* cr_;
    const PlotContent& content_;
};

// cairo calls this for each piece of the encoded PNG, with the stream that drawPlot passed as
// closure. A failed stream is returned as a write error, which becomes the status drawPlot checks.
cairo_status_t writeToStream(void* closure, const unsigned char* data, unsigned int length)
{
    auto& out = *static_cast<std::ostream*>(closure);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
    return out ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

// Sorts the decisions into repaired channels and those left alone, numbered from 1, and picks the
// shortest wording that loses nothing. Channels are named only when their outcomes differ.
std::string repairVerdict(const CloseUp& closeUp)
{
    std::vector<std::int32_t> repaired;
    std::vector<std::pair<std::int32_t, std::int32_t>> alone;  // channel, status
    for (const VrnRepairResult& decided : closeUp.decisions) {
        if (decided.status == VRN_REPAIR_REPAIRED) repaired.push_back(decided.channel + 1);
        else alone.emplace_back(decided.channel + 1, decided.status);
    }
    // With no channel left alone and none repaired there were no decisions at all, so the click
    // never reached the repair.
    if (alone.empty()) return repaired.empty() ? "left alone: not handed to the repair" : "repaired";
    bool oneReason = true;
    for (const auto& [channel, status] : alone) oneReason = oneReason && status == alone[0].second;
    // One reason shared by all channels is given once, without channel numbers.
    if (repaired.empty() && oneReason) return std::string("left alone: ") + vrnRepairStatusText(alone[0].second);
    std::string text;
    if (!repaired.empty()) text = "repaired ch " + channelListText(repaired, ", ") + "; ";
    text += "left alone";
    // Builds "repaired ch 1; left alone ch 2: ..., ch 3: ...", each channel followed by its own
    // reason.
    for (std::size_t k = 0; k < alone.size(); ++k)
        text += std::string(k == 0 ? " ch " : ", ch ") + std::to_string(alone[k].first) + ": " +
                vrnRepairStatusText(alone[k].second);
    return text;
}

// Adds lanes until one more would pass the limit. From nine channels on each takes 48 pixels, so
// 200 close-ups leave room for 452 channels and none for 678. The first misfit is final because
// the height grows with each channel.
int drawableChannels(int panels)
{
    constexpr int kTallestImage = 32767;  // cairo's limit on an image surface
    int channels = 1;
    while (imageHeight(channels + 1, panels) <= kTallestImage) ++channels;
    return channels;
}

PlotSize plotSize(const PlotContent& content)
{
    // Counts the close-ups actually present, not the number requested. Two channels with 12
    // close-ups give 440 pixels down to the axis, 694 for the grid and 24 of margin: 1600 x 1158.
    return {kImageWidth, imageHeight(content.result.channelCount, static_cast<int>(content.closeUps.size()))};
}

bool drawPlot(const PlotContent& content, std::ostream& png, std::string& error)
{
    const PlotSize size = plotSize(content);
    const std::unique_ptr<cairo_surface_t, SurfaceRelease> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, size.width, size.height));
    // Declared after the surface, so it is released before it. cairo reports a failed surface
    // through the context made from it, which lets the single status check below cover both.
    const std::unique_ptr<cairo_t, ContextRelease> cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
        error = std::string("cannot draw a picture of ") + std::to_string(size.width) + " x " +
                std::to_string(size.height) + " pixels (" + cairo_status_to_string(cairo_status(cr.get())) + ")";
        return false;
    }
    Painter(cr.get(), content).paint();
    // Completes pending drawing before the pixels are read for encoding.
    cairo_surface_flush(surface.get());
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface.get(), writeToStream, &png);
    // Part of the PNG may already be in the stream at this point, so the caller has to discard the
    // output when false comes back.
    if (status != CAIRO_STATUS_SUCCESS) {
        error = std::string("cannot write the PNG (") + cairo_status_to_string(status) + ")";
        return false;
    }
    return true;
}

}  // namespace varnoskel::cli
