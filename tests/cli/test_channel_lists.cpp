// Each click names the channels that marked it, for any channel count, and
// the clicks at the very end of a file come out.
#include <cairo.h>

#include <cstdio>
#include <cstring>

#include "cli_test_support.h"
#include "plot_layout.h"

namespace varnoskel::cli::test {
namespace {

using ChannelLists = CommandTest;

/// The csv rows of `out` without the file name and the score (the column
/// before the last), so that each ends with its channels.
std::vector<std::string> csvRows(const std::string& out)
{
    std::vector<std::string> rows;
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        const std::size_t first = line.find(",0x") + 1;
        const std::size_t channels = line.rfind(',');
        const std::size_t score = line.rfind(',', channels - 1);
        rows.push_back(line.substr(first, score - first) + line.substr(channels));
    }
    return rows;
}

/// The first `frames` frames of `path`, as rows.
Rows readRows(const std::string& path, std::int64_t frames)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    Rows rows(static_cast<std::size_t>(file != nullptr ? info.channels : 0), std::vector<float>(frames));
    if (file == nullptr) return rows;
    std::vector<float> interleaved(static_cast<std::size_t>(frames * info.channels));
    const sf_count_t got = sf_readf_float(file, interleaved.data(), frames);
    sf_close(file);
    for (sf_count_t t = 0; t < got; ++t)
        for (int c = 0; c < info.channels; ++c) rows[c][t] = interleaved[t * info.channels + c];
    return rows;
}

TEST_F(ChannelLists, EachClickNamesTheChannelsThatMarkedIt)
{
    // Method 0x103 reports a spike at frame p as [p, p + 1); the channel mask
    // stays the library's (every channel up to 32), the list is the truth.
    const struct {
        int channels;
        std::vector<Click> clicks;
        std::vector<std::string> rows;
    } cases[] = {
        {1, {{1000, 0, 0.5f}}, {"0x103,1000,1001,1,1,0.022676,0.022698,1"}},
        {2, {{1000, 1, 0.5f}, {2000, 0, 0.5f}, {2000, 1, -0.5f}},
         {"0x103,1000,1001,1,3,0.022676,0.022698,2", "0x103,2000,2001,1,3,0.045351,0.045374,1;2"}},
        {3, {{1000, 0, 0.5f}, {1000, 2, 0.5f}}, {"0x103,1000,1001,1,7,0.022676,0.022698,1;3"}},
        {40, {{1000, 0, 0.5f}, {1000, 39, 0.5f}, {2000, 35, 0.5f}},
         {"0x103,1000,1001,1,4294967295,0.022676,0.022698,1;40", "0x103,2000,2001,1,4294967295,0.045351,0.045374,36"}},
    };
    for (const auto& layout : cases) {
        Rows rows = smoothSignal(layout.channels, 4000);
        for (const Click& click : layout.clicks) rows[click.channel][click.frame] += click.height;
        const std::string path = audio("c" + std::to_string(layout.channels) + ".wav", rows);
        const CommandResult result = run({"detect", "-m", "0x103", "-f", "csv", path});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(csvRows(result.out), layout.rows) << layout.channels << " channels\n" << result.out;
    }
}

TEST_F(ChannelLists, ThePredictiveMethodGivesOneRowPerClickInTimeOrder)
{
    // A stereo click, then within one block a click on the right channel
    // before one on the left: one row "1;2", then one row per channel, in
    // time order (the detector decides each channel on its own).
    const std::string path = audio("predictive.wav", clickSignal(2, 44100, {{10000, 0, 0.5f},
                                                                            {10000, 1, 0.5f},
                                                                            {20000, 1, 0.5f},
                                                                            {21000, 0, 0.5f}}));
    const CommandResult result = run({"detect", "-m", "0x501", "-f", "csv", path});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> found = csvRows(result.out);
    const std::pair<std::int64_t, std::string> expected[] = {{10000, "1;2"}, {20000, "2"}, {21000, "1"}};
    ASSERT_EQ(found.size(), std::size(expected)) << result.out;
    for (std::size_t k = 0; k < found.size(); ++k) {
        long long start = 0;
        ASSERT_EQ(std::sscanf(found[k].c_str(), "0x%*x,%lld", &start), 1) << found[k];
        EXPECT_LE(start, expected[k].first) << found[k];
        EXPECT_GT(start, expected[k].first - 50) << found[k];
        EXPECT_EQ(found[k].substr(found[k].rfind(',') + 1), expected[k].second) << found[k];
    }
}

TEST_F(ChannelLists, ASilentChannelIsNamedByNoClickOfAnyMethodNorCountedInThePlot)
{
    // Left: music-like noise with clicks; right: digital silence.
    Rows rows = clickSignal(1, 44100, {{5000, 0, 0.6f}, {15000, 0, -0.6f}, {30000, 0, 0.6f}});
    rows.push_back(std::vector<float>(rows[0].size(), 0.0f));
    const std::string path = audio("left.wav", rows);
    for (const char* method : {"0x101", "0x102", "0x103"}) {
        const CommandResult result = run({"detect", "-m", method, "-f", "csv", path});
        ASSERT_EQ(result.status, 0) << result.err;
        const std::vector<std::string> found = csvRows(result.out);
        EXPECT_FALSE(found.empty()) << method;
        for (const std::string& row : found) EXPECT_EQ(row.substr(row.rfind(',')), ",1") << method << ": " << row;
    }
    const CommandResult plot = run({"plot", "-m", "0x103", path, "-o", file("left.png")});
    ASSERT_EQ(plot.status, 0) << plot.err;
    cairo_surface_t* picture = cairo_image_surface_create_from_png(file("left.png").c_str());
    ASSERT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS);
    int marks[2] = {0, 0};
    for (int channel = 0; channel < 2; ++channel) {
        const unsigned char* row = cairo_image_surface_get_data(picture) +
                                   static_cast<std::ptrdiff_t>(plot::markRow(channel, 2)) * cairo_image_surface_get_stride(picture);
        for (int x = plot::kLaneLeft; x < plot::kLaneRight; ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, row + 4 * x, sizeof pixel);
            marks[channel] += (pixel & 0xFFFFFFu) == (std::uint32_t{plot::kMark.red} << 16 | plot::kMark.green << 8 | plot::kMark.blue);
        }
    }
    cairo_surface_destroy(picture);
    EXPECT_GT(marks[0], 0);
    EXPECT_EQ(marks[1], 0);
}

TEST_F(ChannelLists, TheLastClicksOfAFileComeOut)
{
    // data/demo.flac cut to 9251 frames ends 300 samples after the click at
    // 8941-8951, inside the detector's latency.
    const std::string cut = audio("demo-9251.wav", readRows(VARNOSKEL_DEMO_FILE, 9251));
    const CommandResult demo = run({"detect", "-m", "0x102", "-f", "csv", cut});
    ASSERT_EQ(demo.status, 0) << demo.err;
    EXPECT_EQ(csvRows(demo.out), std::vector<std::string>{"0x102,8941,8951,10,3,0.202744,0.202971,1"}) << demo.out;

    // A click in the very last sample is reported by 0x101 and 0x102, one
    // in the sample before it by every method (0x103 judges a sample against
    // both its neighbours, and the last one has one), cut to the end; the
    // filtered methods start their runs a lead before it, as they do inside
    // a file (0x101 marks a lone spike from 42 samples before it).
    struct Case {
        const char* method;
        std::int64_t click;
    };
    for (const Case& c : {Case{"0x101", 4999}, Case{"0x102", 4999}, Case{"0x101", 4998}, Case{"0x102", 4998},
                          Case{"0x103", 4998}}) {
        const std::string last = audio("last.wav", clickSignal(1, 5000, {{c.click, 0, 0.6f}}));
        const CommandResult result = run({"detect", "-m", c.method, "-f", "csv", last});
        ASSERT_EQ(result.status, 0) << result.err;
        const std::vector<std::string> found = csvRows(result.out);
        ASSERT_EQ(found.size(), 1u) << c.method << " " << c.click << "\n" << result.out;
        std::int64_t start = 0, end = 0;
        ASSERT_EQ(std::sscanf(found[0].c_str(), "0x%*x,%lld,%lld", reinterpret_cast<long long*>(&start),
                              reinterpret_cast<long long*>(&end)),
                  2);
        EXPECT_GT(end, c.click) << c.method << " " << c.click;
        EXPECT_LE(end, 5000) << c.method << " " << c.click;
        EXPECT_GE(start, c.click - 100) << c.method << " " << c.click;
        EXPECT_LE(start, c.click) << c.method << " " << c.click;
    }
}

}  // namespace
}  // namespace varnoskel::cli::test
