/*
 * Checks how the format tool turns one key and two mouse points into the station's picture window.
 * The key picks the source format; with a mouse, the left button then sets the upper left corner
 * and the right button the lower right one, and the difference becomes the window size. Each test
 * schedules these inputs in order of station time and then runs the tool to its end. Without a
 * mouse the tool ends after the key, so only the format can change.
 */
#include "tools/format_window.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "tools/tool_bench.h"

namespace tools_test {
namespace {

struct FormatKeyCase {
  const char* key;
  uint16_t pixels, lines;  // the format afterwards
};

void PrintTo(const FormatKeyCase& c, std::ostream* out) { *out << "key " << c.key; }

class FormatKeyTest : public ::testing::TestWithParam<FormatKeyCase> {};

// The window size of 111 x 77 and the corner (20, 30) match no format, so any write to them would
// show.
TEST_P(FormatKeyTest, WithoutAMouseOnlyTheFormatChanges) {
  const auto& c = GetParam();
  ToolBench bench(kVga640x480, false);
  auto& s = bench.st.state;
  s.tx_left = 20;
  s.tx_top = 30;
  // 300 x 200 is not a format of keys 8, 6 or 2, so a key that should keep the old format cannot
  // pass by selecting an equal one.
  s.tx_width = s.tx_src_pixels = 300;
  s.tx_height = s.tx_src_lines = 200;
  s.tx_win_width = 111;
  s.tx_win_height = 77;
  bench.key_after(0.01, c.key);
  bench.run([&] { station::format_window(bench.st); });
  EXPECT_EQ(s.tx_src_pixels, c.pixels);
  EXPECT_EQ(s.tx_width, c.pixels);
  EXPECT_EQ(s.tx_src_lines, c.lines);
  EXPECT_EQ(s.tx_height, c.lines);
  EXPECT_EQ(s.tx_win_width, 111);
  EXPECT_EQ(s.tx_win_height, 77);
  EXPECT_EQ(s.tx_left, 20);
  EXPECT_EQ(s.tx_top, 30);
  EXPECT_EQ(s.format_active, 0);
  EXPECT_EQ(s.tool_busy, 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, FormatKeyTest,
                         ::testing::Values(FormatKeyCase{"8", 240, 128}, FormatKeyCase{"6", 480, 128},
                                           FormatKeyCase{"2", 480, 256}, FormatKeyCase{"Enter", 300, 200},
                                           FormatKeyCase{"X", 300, 200}, FormatKeyCase{"F1", 300, 200}));

// One step of the operator's hand: a position and the buttons held from then on.
struct MouseEvent {
  double seconds;  // after the format key
  int x, y;        // screen pixels; x < 0 leaves the pointer where the station put it
  uint16_t buttons;
};

// A run of mouse steps and the window they must give. Width and height are the right point minus
// the left point, not a count that includes both ends.
struct WindowCase {
  const char* name;
  DisplayGeometry display;
  std::vector<MouseEvent> events;
  uint16_t left, top, width, height;
};

void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }

class FormatMouseTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(FormatMouseTest, TakesTheWindowFromTheCorners) {
  const auto& c = GetParam();
  ToolBench bench(c.display);
  bench.key_after(0.01, "8");
  for (const auto& event : c.events) {
    // Only the buttons change here, since moving the pointer would destroy the position under
    // test. The added 0.01 s is the time of the format key.
    if (event.x < 0) {
      bench.buttons_after(0.01 + event.seconds, event.buttons);
    } else {
      bench.mouse_after(0.01 + event.seconds, event.x, event.y, event.buttons);
    }
  }
  bench.run([&] { station::format_window(bench.st); });
  const auto& s = bench.st.state;
  EXPECT_EQ(s.tx_left, c.left);
  EXPECT_EQ(s.tx_top, c.top);
  EXPECT_EQ(s.tx_width, c.width);
  EXPECT_EQ(s.tx_win_width, c.width);
  EXPECT_EQ(s.tx_height, c.height);
  EXPECT_EQ(s.tx_win_height, c.height);
  // The source format stays at the 240 x 128 of key 8 even when the corners give another window
  // size.
  EXPECT_EQ(s.tx_src_pixels, 240);  // the format of the key
  EXPECT_EQ(s.tx_src_lines, 128);
  EXPECT_EQ(s.format_active, 0);
  EXPECT_EQ(s.tool_busy, 0);
  EXPECT_FALSE(bench.machine().mouse().pointer_visible());
}

// From (50, 40) to (150, 100) the window is 100 x 60. A right point level with the left one is
// accepted and gives a size of 0, but one further left or higher is refused; those cases go on
// with a new pair, (60, 50) and (70, 55), which gives 10 x 5.
INSTANTIATE_TEST_SUITE_P(
    Corners, FormatMouseTest,
    ::testing::Values(
        WindowCase{"Vga", kVga640x480, {{0.1, 50, 40, kLeft}, {0.2, 150, 100, kRight}}, 50, 40, 100, 60},
        WindowCase{"Ega320", kEga320x200, {{0.1, 50, 40, kLeft}, {0.2, 150, 100, kRight}}, 50, 40, 100, 60},
        // Right without moving: the corner the station put the pointer at, the size of the format.
        WindowCase{"Unmoved", kVga640x480, {{0.1, 50, 40, kLeft}, {0.2, -1, 0, kRight}}, 50, 40, 240, 128},
        WindowCase{
            "UnmovedEga320", kEga320x200, {{0.1, 50, 40, kLeft}, {0.2, -1, 0, kRight}}, 50, 40, 240, 128},
        WindowCase{"ZeroWidth", kVga640x480, {{0.1, 50, 40, kLeft}, {0.2, 50, 100, kRight}}, 50, 40, 0, 60},
        WindowCase{"ZeroHeight", kVga640x480, {{0.1, 50, 40, kLeft}, {0.2, 90, 40, kRight}}, 50, 40, 40, 0},
        WindowCase{
            "LeftOfTheLeftPoint",
            kVga640x480,
            {{0.1, 50, 40, kLeft}, {0.2, 40, 100, kRight}, {0.3, 60, 50, kLeft}, {0.4, 70, 55, kRight}},
            60,
            50,
            10,
            5},
        WindowCase{
            "AboveTheLeftPoint",
            kVga640x480,
            {{0.1, 50, 40, kLeft}, {0.2, 150, 30, kRight}, {0.3, 60, 50, kLeft}, {0.4, 70, 55, kRight}},
            60,
            50,
            10,
            5}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(FormatWindowRefusal, KeepsTheLeftPointUntilTheNextLeftButton) {
  ToolBench bench;
  bench.key_after(0.01, "Enter");
  bench.mouse_after(0.1, 50, 40, kLeft);
  bench.mouse_after(0.2, 40, 100, kRight);  // refused
  bool left_point_kept = false;
  // Looks at the state between the refused right button at 0.2 s and the new left button at 0.4 s.
  // The flag starts false, so the test also fails if this moment is never reached.
  bench.after(0.3, [&] { left_point_kept = bench.st.state.tx_left == 50 && bench.st.state.tx_top == 40; });
  bench.mouse_after(0.4, 60, 50, kLeft);
  bench.mouse_after(0.5, 70, 55, kRight);
  bench.run([&] { station::format_window(bench.st); });
  EXPECT_TRUE(left_point_kept);
  EXPECT_EQ(bench.st.state.tx_width, 10);
}

TEST(FormatWindowPointer, StartsAtTheWindowAndJumpsToItsFarCorner) {
  ToolBench bench(kEga320x200);
  auto& s = bench.st.state;
  s.tx_left = 30;
  s.tx_top = 20;
  // No screen position is -1, so a reading that was never taken cannot match.
  int first_x = -1, first_y = -1, corner_x = -1, corner_y = -1;
  bench.key_after(0.01, "6");
  // Reads the pointer after the key at 0.01 s and before the first movement at 0.1 s, while it is
  // still where the tool put it.
  bench.after(0.05, [&] {
    first_x = bench.machine().mouse().screen_x();
    first_y = bench.machine().mouse().screen_y();
  });
  bench.mouse_after(0.1, 10, 12, kLeft);
  // Reads the corner and presses the right button in one action, so the tool takes the very
  // position that was read. The clipped corner then counts: 319 - 10 gives a width of 309, not
  // 480.
  bench.after(0.2, [&] {
    corner_x = bench.machine().mouse().screen_x();
    corner_y = bench.machine().mouse().screen_y();
    bench.machine().mouse().set_buttons(kRight);
  });
  bench.run([&] { station::format_window(bench.st); });
  EXPECT_EQ(first_x, 30);
  EXPECT_EQ(first_y, 20);
  EXPECT_EQ(corner_x, 319);  // 10 + 480 lies past the right edge: the driver stops there
  EXPECT_EQ(corner_y, 140);  // 12 + 128
  EXPECT_EQ(s.tx_width, 309);
  EXPECT_EQ(s.tx_height, 128);
}

// The beep length tells which input the tool is waiting for, so the beeps are sorted by the time
// of the left button, 0.2 s after the start.
TEST(FormatWindowSpeaker, ShortBeepsForTheKeyAndLeftButtonKeyBeepsForTheRight) {
  ToolBench bench;
  std::vector<pc::SpeakerInterval> beeps;
  bench.machine().pit().set_speaker_listener([&](const pc::SpeakerInterval& beep) { beeps.push_back(beep); });
  const pc::StationTime start = bench.machine().clock().now();
  bench.key_after(0.1, "8");
  bench.mouse_after(0.2, 50, 40, kLeft);
  bench.mouse_after(0.5, 150, 100, kRight);
  bench.run([&] { station::format_window(bench.st); });
  int short_beeps = 0;
  int key_beeps = 0;
  for (const auto& beep : beeps) {
    const auto length = beep.end - beep.start;
    // A beep that runs across the 0.2 s mark falls in neither branch and is not judged, as it may
    // belong to either wait.
    if (beep.end <= start + pc::seconds(0.2)) {
      EXPECT_LT(length, pc::milliseconds(5)) << "at " << pc::to_seconds(beep.start - start);  // 3.35 ms
      ++short_beeps;
    } else if (beep.start >= start + pc::seconds(0.2)) {
      EXPECT_GT(length, pc::milliseconds(20)) << "at " << pc::to_seconds(beep.start - start);  // 25.7 ms
      ++key_beeps;
    }
  }
  // Upper bounds are 59 short beeps of 3.35 ms in the first 0.2 s and 11 key beeps of 25.7 ms in
  // the 0.3 s up to the right button; the limits leave room for gaps.
  EXPECT_GT(short_beeps, 40);
  EXPECT_GT(key_beeps, 8);
}

}  // namespace
}  // namespace tools_test
