// `varnoskel plot --repaired`: the repaired samples drawn over the close-ups.
#include <cairo.h>

#include <cmath>
#include <cstring>

#include "cli_test_support.h"
#include "plot_layout.h"

namespace varnoskel::cli::test {
namespace {

/// Pixels of the picture at `path` that have exactly `colour`.
int pixelsOf(const std::string& path, varnoskel::cli::plot::Colour colour)
{
    // Cairo returns a surface object even when the file cannot be read, so the status is tested
    // rather than the pointer, and the surface is destroyed on either path.
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    int count = 0;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        for (int y = 0; y < cairo_image_surface_get_height(surface); ++y)
            for (int x = 0; x < cairo_image_surface_get_width(surface); ++x) {
                std::uint32_t pixel;  // 0xAARRGGBB in the machine's byte order
                // Rows are stride bytes apart, which may exceed 4 * width, so y steps by stride
                // and x by 4 bytes. Copying with memcpy reads the pixel without an aliasing or
                // alignment problem.
                std::memcpy(&pixel, data + static_cast<std::ptrdiff_t>(y) * stride + 4 * x, sizeof pixel);
                // The comparison adds 1 or 0. It is exact and ignores alpha, so an edge pixel
                // blended with its background does not count.
                count += ((pixel >> 16) & 0xFFu) == colour.red && ((pixel >> 8) & 0xFFu) == colour.green &&
                         (pixel & 0xFFu) == colour.blue;
            }
    }
    cairo_surface_destroy(surface);
    return count;
}

class PlotRepaired : public CommandTest {};

TEST_F(PlotRepaired, DrawsTheRepairedSamplesOnlyWhenAsked)
{
    const std::string path = audio("click.wav", clickSignal(1, 20000, {{8000, 0, 0.6f}}));
    // Both passes write the same click.png. The plain pass runs first, so no repaired colour can
    // remain from an earlier picture when it expects 0.
    for (const bool repaired : {false, true}) {
        std::vector<std::string> arguments = {"plot", "-m", "0x103", path, "-o", file("click.png")};
        if (repaired) arguments.push_back("--repaired");
        const CommandResult result = run(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        const int green = pixelsOf(file("click.png"), varnoskel::cli::plot::kRepaired);
        if (repaired) EXPECT_GT(green, 100);
        else EXPECT_EQ(green, 0);
    }
}

TEST_F(PlotRepaired, EachCloseUpSaysWhatTheRepairDid)
{
    // A lone spike (repaired) and a 45 ms burst whose samples 0x103 marks one
    // by one: longer than any damage the repair follows past its runs, and
    // no interpolation of a run fits it clearly better, so it is left alone.
    // (A 7 ms burst, as this was, is now followed and repaired whole.)
    Rows rows = clickSignal(1, 20000, {{5000, 0, 0.6f}});
    for (int k = 0; k < 2000; ++k) rows[0][12000 + k] += 0.4f * static_cast<float>(std::sin(0.7 * k));
    const std::string path = audio("mixed.wav", rows, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const CommandResult result = run({"plot", "-m", "0x103", "--repaired", "--panels", "3", path, "-o", file("mixed.png")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(linesStartingWith(result.err, path + ": close-up #1 at 0:00:00.113: repaired"), 1) << result.err;
    EXPECT_EQ(linesStartingWith(result.err, path + ": close-up #2 at 0:00:00.273: left alone: "), 1) << result.err;
    // A label in the colour of the marks, not the green of a repair.
    EXPECT_GT(pixelsOf(file("mixed.png"), varnoskel::cli::plot::kMark), 0);
}

TEST_F(PlotRepaired, CloseUpsComeInTimeOrderWhateverOrderTheClicksAreReported)
{
    // Clicks on two channels at different rates: a method that reports
    // each channel on its own would list them out of time order.
    Rows rows = smoothSignal(2, 44100 * 20);
    for (std::size_t t = 7; t < rows[0].size(); t += 44101) rows[0][t] += 0.8f;
    for (std::size_t t = 5; t < rows[1].size(); t += 30011) rows[1][t] -= 0.7f;
    const std::string path = audio("two-rates.wav", rows);
    const CommandResult result = run({"plot", "--repaired", "--panels", "16", path, "-o", file("two-rates.png")});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> times;
    std::istringstream lines(result.err);
    for (std::string line; std::getline(lines, line);)
        if (const std::size_t at = line.find(" at "); line.find(": close-up #") != std::string::npos)
            times.push_back(line.substr(at + 4, 11));
    EXPECT_EQ(times.size(), 16u) << result.err;
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end())) << result.err;
}

}  // namespace
}  // namespace varnoskel::cli::test
