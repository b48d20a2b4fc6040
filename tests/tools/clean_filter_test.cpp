/*
 * Runs the clean filter on a simulated PC and compares the picture's pixels, the station state,
 * the pointer and the speaker with worked values. A test sets the tx_ window and some pixels,
 * schedules a key press at a later station time, and then runs the filter, which waits for that
 * key and makes its pass. The key must be scheduled first, because the run returns only when the
 * tool has ended. Shape, window and stray-key tests share one fixture; those that need another
 * display, no mouse or a speaker listener build their own bench.
 */
#include "tools/clean_filter.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tools/tool_bench.h"

namespace tools_test {
namespace {

// The pixel that a 1 x 1 window at (199, 299) writes.
constexpr int kX = 200;
constexpr int kY = 300;

// Corner and size as the station keeps them in its tx_ fields. The corner itself is normally only
// read: left 100 with width 20 writes columns 101 to 120.
struct Window {
  uint16_t left, top, width, height;
};

class CleanFilterTest : public ::testing::Test {
 protected:
  void set_window(const Window& window) {
    auto& s = bench.st.state;
    s.tx_left = window.left;
    s.tx_top = window.top;
    s.tx_width = window.width;
    s.tx_height = window.height;
  }
  // The key arrives a millisecond of station time after the tool starts, so the filter meets it
  // while waiting and not as a key left over from before.
  void clean(const char* key) {
    bench.key_after(0.001, key);
    bench.run([this] { station::clean_filter(bench.st); });
  }
  // The corner lies one column and one row before the target, since writing starts just past it;
  // (199, 299) with size 1 x 1 therefore writes (200, 300) alone.
  void clean_one_pixel(const char* key) {
    set_window({kX - 1, kY - 1, 1, 1});
    clean(key);
  }

  ToolBench bench;
};

struct PlacedLevel {
  int dx, dy;
  uint8_t level;
};

// One picture around the written pixel and the level the filter must leave there. The listed
// levels replace the background, so anything not listed counts as background in the mean.
struct GroupCase {
  const char* key;
  uint8_t background;
  std::vector<PlacedLevel> levels;  // relative to the pixel written
  uint8_t expected;
};

void PrintTo(const GroupCase& c, std::ostream* out) {
  *out << "value key " << c.key << " over " << int(c.background);
}

class CleanValueTest : public CleanFilterTest, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(CleanValueTest, WritesTheMeanOfTheGroupOrTheFill) {
  const auto& c = GetParam();
  // The painted area reaches one pixel beyond the largest group, which spans dx -3 to 0 and dy -2
  // to 0, on every side. A group read one pixel too far still meets the background and not an
  // unset pixel.
  for (int dy = -3; dy <= 1; ++dy)
    for (int dx = -5; dx <= 1; ++dx) bench.set_pixel(kX + dx, kY + dy, c.background);
  for (const auto& placed : c.levels) bench.set_pixel(kX + placed.dx, kY + placed.dy, placed.level);
  clean_one_pixel(c.key);
  EXPECT_EQ(bench.pixel(kX, kY), c.expected);
}

// Means are cut to whole numbers: key 2 adds 9 and 4 and gives 6, ignoring the 15 to the left,
// while key 9 adds eleven nines and a zero, 99, and gives 8. Keys 0 and Space read no group and
// write the fixed levels 12 and 4 whatever the background.
INSTANTIATE_TEST_SUITE_P(
    Values, CleanValueTest,
    ::testing::Values(GroupCase{"1", 0, {{0, 0, 9}, {-1, 0, 4}}, 6},  // 13 shifted right
                      GroupCase{"2", 0, {{0, 0, 9}, {0, -1, 4}, {-1, 0, 15}}, 6},
                      GroupCase{"3", 0, {{0, 0, 15}, {-1, 0, 15}, {0, -1, 14}}, 14},  // 44 / 3
                      GroupCase{"4", 15, {{0, -1, 14}}, 14},                          // 59 / 4
                      GroupCase{"5", 12, {{-3, 0, 0}, {0, -2, 0}}, 12},
                      GroupCase{"6", 10, {{-1, 0, 0}, {0, -1, 0}}, 10},  // the X skips them
                      GroupCase{"7", 5, {{0, 0, 15}}, 5},                // the pixel is not read
                      GroupCase{"8", 9, {{0, 0, 0}}, 8},                 // 72 / 9
                      GroupCase{"9", 7, {}, 7}, GroupCase{"9", 0, {}, 0},
                      GroupCase{"9", 9, {{-3, -2, 0}}, 8},  // 99 / 12
                      GroupCase{"0", 5, {}, 12}, GroupCase{"Space", 5, {}, 4}));

// Which pixels each value reads, rows dy = -2..0 and columns dx = -4..0 of the pixel written.
struct GroupShape {
  const char* key;
  // The number of X marks in the rows, which is also the divisor of the mean; the two must agree
  // when a shape is edited.
  int size;
  const char* rows[3];
};

constexpr GroupShape kGroupShapes[] = {
    {"1", 2, {".....", ".....", "...XX"}},  {"2", 2, {".....", "....X", "....X"}},
    {"3", 3, {".....", "....X", "...XX"}},  {"4", 4, {".....", "...XX", "...XX"}},
    {"5", 6, {".....", "..XXX", "..XXX"}},  {"6", 5, {"..X.X", "...X.", "..X.X"}},
    {"7", 7, {"..X..", "XXXXX", "..X.."}},  {"8", 9, {"..XXX", "..XXX", "..XXX"}},
    {"9", 12, {".XXXX", ".XXXX", ".XXXX"}},
};

// A single marker of level 15 is moved over all fifteen positions while the rest stays at 0. If
// the group reads the marker, the result is 15 / size, which even for twelve pixels is 1 and so
// differs from the 0 of a position outside the group.
TEST_F(CleanFilterTest, EachValueReadsExactlyItsGroup) {
  for (const auto& shape : kGroupShapes) {
    for (int dy = -2; dy <= 0; ++dy) {
      for (int dx = -4; dx <= 0; ++dx) {
        const bool in_group = shape.rows[dy + 2][dx + 4] == 'X';
        bench.set_pixel(kX + dx, kY + dy, 15);
        clean_one_pixel(shape.key);
        EXPECT_EQ(bench.pixel(kX, kY), in_group ? 15 / shape.size : 0)
            << "value " << shape.key << ", marker at (" << dx << ", " << dy << ")";
        // Both pixels go back to 0 before the next position. The written pixel belongs to most
        // groups, so a result left in it would be added to the next mean.
        bench.set_pixel(kX + dx, kY + dy, 0);
        bench.set_pixel(kX, kY, 0);
      }
    }
  }
}

TEST_F(CleanFilterTest, ReadsThePictureAsItWasBeforeThePass) {
  // Value 1 over a ramp: every pixel takes the mean of itself and its old left neighbour.
  set_window({300, 200, 7, 1});
  // The ramp stays within four bits, ending at 14. Column 302 must become (4 + 2) / 2 = 3; had the
  // pass read the 1 just written to column 301, it would become 2.
  for (int x = 300; x <= 307; ++x) bench.set_pixel(x, 201, static_cast<uint8_t>(2 * (x - 300)));
  clean("1");
  for (int x = 301; x <= 307; ++x) EXPECT_EQ(bench.pixel(x, 201), 2 * (x - 300) - 1) << "column " << x;
  EXPECT_EQ(bench.pixel(300, 201), 0);
}

struct WindowCase {
  Window window;
  int first_x, last_x, first_y, last_y;  // the written area; first > last for none
};

void PrintTo(const WindowCase& c, std::ostream* out) {
  *out << "window (" << c.window.left << ", " << c.window.top << ", " << c.window.width << " x "
       << c.window.height << ")";
}

class CleanWindowTest : public CleanFilterTest, public ::testing::WithParamInterface<WindowCase> {};

// Key 0 writes 12 without regard to neighbours, so over a background of 3 the level alone tells
// whether a pixel was written.
TEST_P(CleanWindowTest, WritesOnlyTheColumnsAndRowsPastTheCorner) {
  const auto& c = GetParam();
  bench.fill(3);
  set_window(c.window);
  clean("0");
  int wrong = 0;
  for (int y = bench.first_picture_row(); y <= bench.st.state.y_max; ++y) {
    for (int x = 0; x <= bench.st.state.x_max; ++x) {
      const bool inside = x >= c.first_x && x <= c.last_x && y >= c.first_y && y <= c.last_y;
      // The count rises only on a mismatch, and just the first five are reported, so a misplaced
      // window does not flood the log with thousands of failures.
      if (bench.pixel(x, y) != (inside ? 12 : 3) && ++wrong <= 5)
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(bench.pixel(x, y));
    }
  }
  EXPECT_EQ(wrong, 0);
}

// The last column is left + width and the last row top + height, as 15 + 128 = 143. A size of 0
// still writes one column or row, at the corner itself. In the last case first exceeds last, so no
// pixel counts as inside.
INSTANTIATE_TEST_SUITE_P(
    Windows, CleanWindowTest,
    ::testing::Values(WindowCase{{0, 15, 240, 128}, 1, 240, 16, 143},  // column 0, row 15 only read
                      WindowCase{{0, 100, 240, 128}, 1, 240, 101, 228},
                      WindowCase{{100, 200, 20, 10}, 101, 120, 201, 210},
                      WindowCase{{100, 200, 0, 10}, 100, 100, 201, 210},   // width 0: column tx_left
                      WindowCase{{100, 200, 20, 0}, 101, 120, 200, 200},   // height 0: row tx_top
                      WindowCase{{0, 200, 0, 0}, 0, 0, 200, 200},          // never left of column 0
                      WindowCase{{630, 470, 20, 20}, 631, 639, 471, 479},  // cut at the screen edges
                      WindowCase{{650, 200, 10, 10}, 1, 0, 1, 0}));        // off the screen

TEST_F(CleanFilterTest, NeighboursLeftOfTheScreenCountAsThePixelWritten) {
  // Value 9 at column 0: nine of the twelve pixels lie off the screen and count as (0, 200).
  set_window({0, 199, 0, 1});
  // The zeros above tell the substitutes apart: repeating column 0 of each row would give 4 x 12 /
  // 12 = 4, and counting missing pixels as 0 would give 1.
  bench.set_pixel(0, 198, 0);
  bench.set_pixel(0, 199, 0);
  bench.set_pixel(0, 200, 12);
  clean("9");
  EXPECT_EQ(bench.pixel(0, 200), 10);  // (10 x 12 + 0 + 0) / 12
}

class CleanOtherKeyTest : public CleanFilterTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CleanOtherKeyTest, EndsWithoutWritingAPixel) {
  bench.fill(7);
  // One pixel differs from the rest, because averaging an even picture would change nothing and
  // could pass for no write at all.
  bench.set_pixel(150, 150, 0);
  // A preset value shows that the stray key leaves the recorded one alone.
  bench.st.state.clean_value = 5;
  const auto before = bench.picture();
  clean(GetParam());
  EXPECT_TRUE(bench.changed_since(before).empty());
  const auto& s = bench.st.state;
  EXPECT_EQ(s.clean_value, 5);
  EXPECT_EQ(s.pen_level, 0);
  EXPECT_EQ(s.clean_active, 0);
  EXPECT_EQ(s.tool_busy, 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, CleanOtherKeyTest, ::testing::Values("Enter", "A", "F5", "Esc"));

TEST_F(CleanFilterTest, AltStopsAfterTheRowInProgress) {
  bench.fill(3);
  set_window({100, 200, 20, 10});
  // The value key and Alt go down in one action, so Alt is already held when the pass begins. That
  // is why the key is not sent through clean().
  bench.after(0.001, [this] {
    bench.machine().keyboard().press(*pc::key_named("0"));
    bench.machine().keyboard().set_alt_held(true);
  });
  const auto before = bench.picture();
  bench.run([this] { station::clean_filter(bench.st); });
  const auto changed = bench.changed_since(before);
  // Twenty changed pixels are one full row of the window. That it is row 210 = 200 + 10 shows the
  // pass working from the bottom up.
  ASSERT_EQ(changed.size(), 20u);
  for (const auto& pixel : changed) EXPECT_EQ(pixel.y, 210);
  EXPECT_EQ(bench.machine().mouse().screen_x(), 100);  // the pointer went to the row's left end
  EXPECT_EQ(bench.machine().mouse().screen_y(), 210);
  EXPECT_FALSE(bench.machine().mouse().pointer_visible());
}

// The bench starts with tool_busy at 1, so the 0 expected here shows that the tool cleared it.
TEST_F(CleanFilterTest, RecordsTheValueAndLeavesTheToolFlagsClear) {
  set_window({100, 200, 2, 2});
  clean("Space");
  const auto& s = bench.st.state;
  EXPECT_EQ(s.clean_value, 0xF0);
  EXPECT_EQ(s.pen_level, 4);
  EXPECT_EQ(s.clean_active, 0);
  EXPECT_EQ(s.tool_busy, 0);
  EXPECT_FALSE(bench.machine().mouse().pointer_visible());
}

// The fixture's bench has a mouse, so this test builds one without. The 200 changed pixels are the
// whole 20 x 10 window, and (120, 210) is its far corner.
TEST(CleanFilterWithoutMouse, RunsTheSame) {
  ToolBench bench(kVga640x480, false);
  bench.fill(3);
  auto& s = bench.st.state;
  s.tx_left = 100;
  s.tx_top = 200;
  s.tx_width = 20;
  s.tx_height = 10;
  const auto before = bench.picture();
  bench.key_after(0.001, "0");
  bench.run([&] { station::clean_filter(bench.st); });
  EXPECT_EQ(bench.changed_since(before).size(), 200u);
  EXPECT_EQ(bench.pixel(120, 210), 12);
}

TEST(CleanFilterSpeaker, TicksWithKeyBeepsUntilTheValueKey) {
  ToolBench bench;
  std::vector<pc::SpeakerInterval> beeps;
  bench.machine().pit().set_speaker_listener([&](const pc::SpeakerInterval& beep) { beeps.push_back(beep); });
  auto& s = bench.st.state;
  s.tx_width = s.tx_height = 1;
  // Taken before the run, on the same clock as the key, so that beeps ending after the key press
  // can be left out of the count.
  const pc::StationTime key_time = bench.machine().clock().now() + pc::seconds(0.3);
  bench.key_after(0.3, "0");
  bench.run([&] { station::clean_filter(bench.st); });
  int beeps_before_key = 0;
  for (const auto& beep : beeps) {
    EXPECT_GT(beep.end - beep.start, pc::milliseconds(20));  // key beeps, 25.7 ms each
    if (beep.end <= key_time) ++beeps_before_key;
  }
  // At 25.7 ms each, at most eleven beeps fit into the 0.3 s before the key; ten leaves room for
  // small gaps.
  EXPECT_GE(beeps_before_key, 10);
}

class CleanFilterElsewhere : public ::testing::TestWithParam<DisplayGeometry> {};

TEST_P(CleanFilterElsewhere, IsNotOfferedOnCgaAndHercules) {
  ToolBench bench(GetParam());
  // Pressed before the run and not scheduled: a tool that returns at once would end before a later
  // key arrived, and the count of waiting keys would prove nothing.
  bench.machine().keyboard().press(*pc::key_named("0"));
  bench.run([&] { station::clean_filter(bench.st); });
  EXPECT_EQ(bench.machine().keyboard().keys_waiting(), 1u);  // the value key was never asked for
  EXPECT_EQ(bench.st.state.clean_active, 0);
  EXPECT_EQ(bench.st.state.tool_busy, 0);
}

INSTANTIATE_TEST_SUITE_P(Displays, CleanFilterElsewhere, ::testing::Values(kCga320x200, kHercules));

}  // namespace
}  // namespace tools_test
