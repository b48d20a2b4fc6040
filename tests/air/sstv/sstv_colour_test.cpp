#include "air/sstv/sstv_colour.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using air::sstv::Channel;
using air::sstv::ScannedLine;

// Lines of `mode` whose scans are all `level`, with `bright` on the scan `channel` of line `line`.
std::vector<ScannedLine> flat_lines(const air::sstv::Mode& mode, float level, Channel channel, int line,
                                    float bright) {
  std::vector<ScannedLine> lines(mode.lines());
  for (int i = 0; i < mode.lines(); ++i) {
    lines[i].present = true;
    for (const Channel scan : {Channel::kLuminance, Channel::kSecondLuminance, Channel::kRedDifference,
                               Channel::kBlueDifference, Channel::kRed, Channel::kGreen, Channel::kBlue}) {
      const bool colour_difference = scan == Channel::kRedDifference || scan == Channel::kBlueDifference;
      lines[i].channels[static_cast<int>(scan)].assign(mode.width, colour_difference ? 128.0f : level);
    }
    if (i == line) lines[i].channels[static_cast<int>(channel)].assign(mode.width, bright);
  }
  return lines;
}

std::vector<std::uint8_t> painted(const air::sstv::Mode& mode, const std::vector<ScannedLine>& lines,
                                  double blend) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(mode.width) * mode.height * 3);
  for (int line = 0; line < mode.lines(); ++line) air::sstv::paint_line(mode, lines, line, pixels, blend);
  return pixels;
}

// A bright green scan on one Martin line alone: blended fully, it is shared out over the two rows
// either side with weights 1 and 1/2 (of 4 in all), and nothing else moves.
TEST(SstvColour, TheBlendSharesARowWithTheTwoRowsEitherSide) {
  const air::sstv::Mode& mode = *air::sstv::find_mode("martin1");
  const auto lines = flat_lines(mode, 0, Channel::kGreen, 100, 200);
  auto green = [&](const std::vector<std::uint8_t>& pixels, int row) {
    return pixels[(static_cast<std::size_t>(row) * mode.width + 7) * 3 + 1];
  };
  const auto sharp = painted(mode, lines, 0);
  EXPECT_EQ(green(sharp, 100), 200);
  EXPECT_EQ(green(sharp, 99), 0);
  const auto blended = painted(mode, lines, 1);
  EXPECT_EQ(green(blended, 100), 50);
  EXPECT_EQ(green(blended, 99), 50);
  EXPECT_EQ(green(blended, 101), 50);
  EXPECT_EQ(green(blended, 98), 25);
  EXPECT_EQ(green(blended, 102), 25);
  EXPECT_EQ(green(blended, 97), 0);
  EXPECT_EQ(green(blended, 103), 0);
  EXPECT_EQ(blended[(100 * static_cast<std::size_t>(mode.width) + 7) * 3], 0);  // red stays black
}

// PD sends two luminance rows a line: the rows next to a line's second row are its first and the
// next line's first, and those two rows off are the second rows of the lines either side.
TEST(SstvColour, PdLuminanceRowsAreBlendedInTheirOrderOnThePicture) {
  const air::sstv::Mode& mode = *air::sstv::find_mode("pd120");
  const auto lines = flat_lines(mode, 16, Channel::kSecondLuminance, 40, 216);  // row 81 bright
  const auto pixels = painted(mode, lines, 1);
  auto grey = [&](int row) { return pixels[(static_cast<std::size_t>(row) * mode.width + 3) * 3 + 1]; };
  // Studio range: a level of 16 + d is 1.164 d.
  EXPECT_EQ(grey(81), 58);  // (216 + 3 * 16) / 4 = 16 + 50
  EXPECT_EQ(grey(80), 58);
  EXPECT_EQ(grey(82), 58);
  EXPECT_EQ(grey(79), 29);  // 16 + 25
  EXPECT_EQ(grey(83), 29);
  EXPECT_EQ(grey(78), 0);
  EXPECT_EQ(grey(84), 0);
}

}  // namespace
