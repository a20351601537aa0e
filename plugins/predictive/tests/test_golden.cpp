// Events and scores on three seconds of real vinyl (tests/data/demo_excerpt.s16),
// held to a committed file that both builds must reproduce to the bit.
// PREDICTIVE_WRITE_GOLDEN=1 writes the file anew instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "predictive_run.h"

namespace predictive::testing {
namespace {

// The golden path is fixed at compile time through PREDICTIVE_TEST_DATA, so the test does not
// depend on the working directory.
const char* const kGolden = PREDICTIVE_TEST_DATA "/demo_excerpt.golden";

// Splits the interleaved 16-bit stereo excerpt into two rows of floats in [-1, 1). A file that
// cannot be opened gives two empty rows, not an error.
std::vector<std::vector<float>> readExcerpt()
{
    std::ifstream file(VARNOSKEL_TEST_DATA "/demo_excerpt.s16", std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    std::vector<std::vector<float>> rows(2);
    // Low byte first: 0x00 0x40 is 16384, which gives 0.5. Bytes 0 and 1 go to row 0, bytes 2 and
    // 3 to row 1; an odd last byte is dropped.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        rows[(i / 2) % 2].push_back(
            static_cast<float>(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8))) / 32768.0f);
    return rows;
}

std::string results()
{
    const auto rows = readExcerpt();
    std::ostringstream text;
    for (const auto& [label, values] :
         {std::pair{"default", defaults()}, std::pair{"eager", std::vector<float>{10, 3, 1, 0, 0, 0}}}) {
        for (const Click& click : detect(rows, 44100, 4096, values)) {
            char score[32];
            // %a writes the score in hexadecimal without rounding, so a change in its last bit
            // changes the text.
            std::snprintf(score, sizeof score, "%a", static_cast<double>(click.score));
            text << label << ' ' << click.start << ' ' << click.end << ' ' << click.channel + 1 << ' '
                 << score << '\n';
        }
    }
    return text.str();
}

TEST(PredictiveGolden, TheExcerptGivesTheCommittedEventsAndScores)
{
    const std::string text = results();
    // A golden file that cannot be read gives an empty string, which would equal empty results;
    // this stops the test first.
    ASSERT_FALSE(text.empty());
    if (std::getenv("PREDICTIVE_WRITE_GOLDEN") != nullptr) {
        std::ofstream(kGolden, std::ios::binary) << text;
        GTEST_SKIP() << "wrote " << kGolden;
    }
    std::ifstream file(kGolden, std::ios::binary);
    const std::string golden((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, golden);
}

}  // namespace
}  // namespace predictive::testing
