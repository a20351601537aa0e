// `varnoskel plot`: the PNG, its size, and the event marks where the events are.
#include <cairo.h>

#include <cstring>

#include "cli_test_support.h"
#include "plot_layout.h"

namespace varnoskel::cli::test {
namespace {

namespace layout = varnoskel::cli::plot;

/// A PNG loaded with cairo; width 0 when it could not be read.
class Picture {
public:
    // On failure cairo returns a surface in an error state rather than a null pointer, so loaded()
    // can ask for its status and the destructor can release it in either case.
    explicit Picture(const std::string& path)
        : surface_(cairo_image_surface_create_from_png(path.c_str()))
    {
    }
    ~Picture() { cairo_surface_destroy(surface_); }
    // Each object owns one reference to its surface. A copied pointer would be released twice, so
    // copying is ruled out.
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    bool loaded() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
    int width() const { return loaded() ? cairo_image_surface_get_width(surface_) : 0; }
    int height() const { return loaded() ? cairo_image_surface_get_height(surface_) : 0; }

    /// True when the pixel at (x, y) has exactly `colour`.
    bool is(int x, int y, layout::Colour colour) const
    {
        // Needs a loaded picture and a point inside it. Rows are stride bytes apart, which can be
        // more than 4 times the width, and the cast keeps the offset from overflowing an int.
        const unsigned char* row =
            cairo_image_surface_get_data(surface_) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface_);
        std::uint32_t pixel;  // 0xAARRGGBB in the machine's byte order
        // Copying the four bytes avoids reading a byte buffer through a pointer of another type.
        // The shifts below then work on the value, whatever the byte order, and the top byte,
        // alpha, is left out of the comparison.
        std::memcpy(&pixel, row + 4 * x, sizeof pixel);
        return ((pixel >> 16) & 0xFFu) == colour.red && ((pixel >> 8) & 0xFFu) == colour.green &&
               (pixel & 0xFFu) == colour.blue;
    }

    /// Columns of the lane of `channel` whose mark strip has the mark colour.
    std::vector<int> markedColumns(int channel, int channels) const
    {
        // Scans a single row of the strip from left to right. The results are columns of the
        // picture, not offsets within the lane, in rising order, with kLaneRight itself excluded.
        std::vector<int> columns;
        for (int x = layout::kLaneLeft; x < layout::kLaneRight; ++x)
            if (is(x, layout::markRow(channel, channels), layout::kMark)) columns.push_back(x);
        return columns;
    }

private:
    // Owned: created in the constructor and released in the destructor.
    cairo_surface_t* surface_;
};

// Adds nothing to CommandTest but a suite name; each test makes its own audio.
class Plot : public CommandTest {};

/// The starts of the events of a `detect -f csv` run on one file.
std::vector<std::int64_t> csvStarts(const std::string& csv, const std::string& path)
{
    std::vector<std::int64_t> starts;
    std::istringstream rows(csv);
    std::string line;
    // Drops the header row. In the others the start follows the path and ",0x103,", which is 7
    // characters, hence the offset below; stoll then stops at the next comma. This relies on a
    // method id of that length and on a path written unquoted.
    std::getline(rows, line);
    while (std::getline(rows, line)) starts.push_back(std::stoll(line.substr(path.size() + 7)));
    return starts;
}

// Takes the event positions from detect and checks that plot, given the same options, paints marks
// at just those places. The two commands are thereby held to the same analysis.
TEST_F(Plot, MarksEveryEventOnItsLanesAndNothingElse)
{
    constexpr std::int64_t kFrames = 88200;
    // Two clicks per channel, taking turns and far apart, so that marks cannot merge and each lane
    // has places that must stay empty.
    const Rows rows = clickSignal(2, kFrames, {{9000, 0, 0.6f}, {30000, 1, -0.6f}, {61000, 0, 0.6f}, {80000, 1, 0.6f}});
    const std::string path = audio("clicks.wav", rows);
    // The options are handed to both commands. startPosition repeats the value of --start as a
    // number, for converting events back to frames of the file.
    const struct {
        std::vector<std::string> options;
        std::int64_t startPosition;
    } runs[] = {
        {{"-m", "0x103"}, 0},
        {{"-m", "0x103", "--start", "44100"}, 44100},
        // Delayed audio: the events are still on the input timeline.
        {{"-m", "0x102", "--block", "1000"}, 0},
    };
    // The trailing underscore keeps the variable from hiding the fixture's run(), which is called
    // inside the loop.
    for (const auto& run_ : runs) {
        std::vector<std::string> detect = {"detect", "-f", "csv"};
        detect.insert(detect.end(), run_.options.begin(), run_.options.end());
        detect.push_back(path);
        const CommandResult found = run(detect);
        ASSERT_EQ(found.status, 0) << found.err;
        const std::vector<std::int64_t> starts = csvStarts(found.out, path);
        // Has to stop the test on failure, because the next statement indexes four starts.
        ASSERT_EQ(starts.size(), 4u) << found.out;
        // In time order the clicks are on channels 1, 2, 1, 2.
        const std::vector<std::int64_t> lanes[2] = {{starts[0], starts[2]}, {starts[1], starts[3]}};

        std::vector<std::string> plot = {"plot", "--output", file("clicks.png")};
        plot.insert(plot.end(), run_.options.begin(), run_.options.end());
        plot.push_back(path);
        const CommandResult drawn = run(plot);
        ASSERT_EQ(drawn.status, 0) << drawn.err;
        EXPECT_EQ(drawn.out, "");
        EXPECT_NE(drawn.err.find(path + ": 4 clicks in 0:00:02.000 of audio"), std::string::npos) << drawn.err;

        const Picture picture(file("clicks.png"));
        ASSERT_TRUE(picture.loaded()) << run_.options.back();
        EXPECT_EQ(picture.width(), 1600);
        // Four clicks give four close-ups by default, which is the second argument here.
        EXPECT_EQ(picture.height(), layout::imageHeight(2, 4));
        for (int channel = 0; channel < 2; ++channel) {
            // Each lane marks the clicks of its own channel only.
            for (std::int64_t start : starts) {
                // Each start is looked up in both lanes: of the eight checks per run, four expect
                // a mark and four expect none.
                const bool own = std::find(lanes[channel].begin(), lanes[channel].end(), start) != lanes[channel].end();
                // Columns are counted from the start of the file, while detect reports shifted
                // positions. With --start 44100 the click at 9000 is reported as 53100, and 53100
                // - 44100 leads back to 9000.
                EXPECT_EQ(picture.is(layout::overviewColumn(start - run_.startPosition, kFrames),
                                     layout::markRow(channel, 2), layout::kMark),
                          own)
                    << "channel " << channel << ", event at " << start;
            }
            // Half-way between the events, and at the lane's ends, there is no mark.
            for (std::int64_t frame : {std::int64_t{100}, std::int64_t{20000}, std::int64_t{45000},
                                       std::int64_t{70000}, kFrames - 100})
                EXPECT_FALSE(picture.is(layout::overviewColumn(frame, kFrames), layout::markRow(channel, 2), layout::kMark))
                    << "channel " << channel << ", frame " << frame;
            // The checks above look at chosen frames; this one bounds the whole strip. Two clicks
            // per lane may each take two columns more than the minimum width.
            EXPECT_LE(picture.markedColumns(channel, 2).size(), 2u * (layout::kMarkMinimumWidth + 2));
        }
    }
}

TEST_F(Plot, PanelsAndLargestChooseTheCloseUps)
{
    // Six clicks; the picture grows by a row of close-ups for every four.
    const std::string path = audio("six.wav", clickSignal(1, 60000, {{5000, 0, 0.6f}, {15000, 0, 0.6f}, {25000, 0, 0.6f},
                                                                     {35000, 0, 0.6f}, {45000, 0, 0.6f}, {55000, 0, 0.6f}}));
    const struct {
        std::vector<std::string> options;
        // The number of close-ups expected in the picture.
        int panels;
    } cases[] = {
        {{}, 6}, {{"--panels", "4"}, 4}, {{"--panels=5", "--largest"}, 5}, {{"--panels", "0"}, 0},
    };
    for (const auto& plotCase : cases) {
        std::vector<std::string> arguments = {"plot", "-m", "0x103", path, "-o", file("six.png")};
        // The case's options come after the input and -o, so this also covers options that follow
        // the file name.
        arguments.insert(arguments.end(), plotCase.options.begin(), plotCase.options.end());
        const CommandResult result = run(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        const Picture picture(file("six.png"));
        // With four close-ups to a row, 4 panels need one row, 5 or 6 need two and 0 need none. A
        // picture that could not be read has height 0 and fails here.
        EXPECT_EQ(picture.height(), layout::imageHeight(1, plotCase.panels)) << plotCase.panels;
        // The number of close-ups must not change the overview. The clicks are 10000 frames apart,
        // too far for their marks to touch, so the strip holds six times the minimum width.
        EXPECT_EQ(picture.markedColumns(0, 1).size(), 6u * layout::kMarkMinimumWidth) << plotCase.panels;
    }
}

// Finding no clicks is a success: the status is 0 and the picture is written, with lanes but no
// close-ups.
TEST_F(Plot, AFileWithoutClicksStillGetsItsOverview)
{
    const std::string path = audio("smooth.wav", smoothSignal(3, 30000), 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const CommandResult result = run({"plot", path, "--output", file("smooth.png")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find(path + ": 0 clicks in"), std::string::npos) << result.err;
    const Picture picture(file("smooth.png"));
    ASSERT_TRUE(picture.loaded());
    EXPECT_EQ(picture.width(), 1600);
    EXPECT_EQ(picture.height(), layout::imageHeight(3, 0));
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_TRUE(picture.markedColumns(channel, 3).empty()) << channel;
        // An empty list of marks could also come from a strip that was not drawn, so one column is
        // checked for the strip's background.
        EXPECT_TRUE(picture.is(layout::kLaneLeft + 10, layout::markRow(channel, 3), layout::kMarkStripBackground));
        // The waveform is drawn: some column of the lane's middle row has its colour.
        const int middle = layout::laneTop(channel, 3) + (layout::kMarkStripHeight + layout::laneHeight(3)) / 2;
        bool drawn = false;
        for (int x = layout::kLaneLeft; x < layout::kLaneRight && !drawn; ++x)
            drawn = picture.is(x, middle, layout::kWaveform);
        EXPECT_TRUE(drawn) << channel;
    }
}

TEST_F(Plot, ABusyLaneShowsClickDensityInsteadOfASolidBand)
{
    // 600 clicks in the first half of the file: marks three columns wide
    // would fill it solid. The density strip keeps the empty columns clear
    // and the busiest columns in the mark colour.
    constexpr std::int64_t kFrames = 441000;
    Rows rows = smoothSignal(1, kFrames);
    // The last click is at 1000 + 599 * 360 = 216640, just before the middle at 220500. In a
    // picture 1600 wide a column covers at least 275 frames, so neighbouring clicks are less than
    // two columns apart and marks of three columns would overlap.
    for (int k = 0; k < 600; ++k) rows[0][1000 + k * 360] += 0.5f;
    const std::string path = audio("busy.wav", rows);
    const CommandResult result = run({"plot", "-m", "0x103", "--panels", "0", path, "-o", file("busy.png")});
    ASSERT_EQ(result.status, 0) << result.err;
    const Picture picture(file("busy.png"));
    ASSERT_TRUE(picture.loaded());
    const std::vector<int> busiest = picture.markedColumns(0, 1);
    EXPECT_FALSE(busiest.empty());
    // Divides the strip: the mark colour may appear up to this column, and the quiet half to its
    // right must be clear.
    const int lastClickColumn = layout::overviewColumn(1000 + 599 * 360, kFrames);
    for (int x : busiest) EXPECT_LE(x, lastClickColumn);
    int clear = 0;
    // Starts two columns on, leaving the column right after the last click unchecked as a margin.
    // Each comparison adds 0 or 1.
    for (int x = lastClickColumn + 2; x < layout::kLaneRight; ++x)
        clear += picture.is(x, layout::markRow(0, 1), layout::kMarkStripBackground);
    // The loop visits kLaneRight - (lastClickColumn + 2) columns, and every one of them has to be
    // background.
    EXPECT_EQ(clear, layout::kLaneRight - lastClickColumn - 2);
    // Columns between clicks in the busy half stay clear too: no solid band.
    int clearInBusyHalf = 0;
    for (int x = layout::kLaneLeft + 2; x < lastClickColumn; ++x)
        clearInBusyHalf += picture.is(x, layout::markRow(0, 1), layout::kMarkStripBackground);
    // A solid band across the range would give 0. The exact number depends on how clicks fall into
    // columns, so it is not fixed here.
    EXPECT_GT(clearInBusyHalf, 0);
}

TEST_F(Plot, AChannelCountThatCannotBeDrawnIsRefusedBeforeTheAnalysis)
{
    // 64 frames are enough, since the number of channels decides the outcome.
    const std::string wide = audio("wide.wav", smoothSignal(700, 64));
    const std::string png = file("wide.png");
    const CommandResult result = run({"plot", wide, "-o", png});
    EXPECT_EQ(result.status, 2);
    // The expected text stops before the limit, so the test need not change when the layout does.
    EXPECT_EQ(result.err.rfind("varnoskel: " + wide + ": 700 channels do not fit one picture (at most ", 0), 0u)
        << result.err;
    // The summary line comes with an analysis; its absence shows that the refusal came first.
    EXPECT_EQ(result.err.find(" clicks in "), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(png));
    // With fewer close-ups there is room for more lanes.
    const CommandResult fewer = run({"plot", "--panels", "0", audio("many.wav", smoothSignal(600, 64)), "-o", png});
    // 600 channels are fewer than the 700 refused above, and --panels 0 frees the space of the
    // close-ups.
    EXPECT_EQ(fewer.status, 0) << fewer.err;
}

// Separates the two failure statuses: 1 when the audio cannot be read, 2 when the command line is
// at fault. Neither may leave a picture behind.
TEST_F(Plot, BadInputGivesDetectsMessagesAndLeavesNoPicture)
{
    const std::string good = audio("good.wav", clickSignal(1, 4000, {{1000, 0, 0.5f}}));
    const std::string missing = file("missing.wav");
    const std::string png = file("out.png");
    const CommandResult failed = run({"plot", missing, "-o", png});
    EXPECT_EQ(failed.status, 1);
    // The complete message is compared, including the system's own wording for a file that does
    // not exist.
    EXPECT_EQ(failed.err, "varnoskel: " + missing + ": cannot open: No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(png));

    const struct {
        std::vector<std::string> arguments;
        // The start of the expected message, without the "varnoskel: " that the loop puts in
        // front. In the case where --panels is followed by the audio path, the path is taken as
        // its value and so appears in the message.
        std::string message;
    } cases[] = {
        {{"--method", "0x1FF", good, "-o", png}, "--method \"0x1FF\": no such method"},
        {{"-m", "0x103", "--width", "0.5", good, "-o", png},
         "--width \"0.5\": method 0x103 \"Digital click Detection\" has no parameter \"Detection Width\""},
        {{"--panels", "-1", good, "-o", png}, "--panels \"-1\": the number of close-ups must be a whole number from 0 to 200"},
        {{"--panels", good, "-o", png}, "--panels \"" + good + "\": the number of close-ups must be"},
        {{"--format", "csv", good, "-o", png}, "--format: does not apply to plot"},
        {{"--jobs=2", good, "-o", png}, "--jobs: does not apply to plot"},
        {{"--loud", good, "-o", png}, "unknown option \"--loud\""},
        {{good}, "plot: needs --output FILE.png"},
        {{good, good, "-o", png}, "plot: draws one file at a time (2 files given)"},
        {{"-o", png}, "plot: no audio file given"},
        {{good, "-o", file("no/such/folder/out.png")}, "--output \""},
    };
    for (const auto& usage : cases) {
        std::vector<std::string> arguments = {"plot"};
        arguments.insert(arguments.end(), usage.arguments.begin(), usage.arguments.end());
        const CommandResult result = run(arguments);
        EXPECT_EQ(result.status, 2) << usage.message;
        EXPECT_EQ(result.err.rfind("varnoskel: " + usage.message, 0), 0u) << result.err;
        EXPECT_EQ(result.out, "");
        // The same png path serves nearly all cases and is not removed in between, so a picture
        // left by one case would also fail those after it.
        EXPECT_FALSE(std::filesystem::exists(png)) << usage.message;
    }
}

}  // namespace
}  // namespace varnoskel::cli::test
