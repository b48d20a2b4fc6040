#include "tools/writing_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "pc/video/font8x8.h"
#include "tools/tool_bench.h"

namespace tools_test {
namespace {

constexpr uint8_t kF1 = 0x3B;
constexpr uint8_t kF2 = 0x3C;
constexpr uint8_t kF3 = 0x3D;
constexpr uint8_t kBackground = 5;

std::vector<ToolBench::Pixel> sorted(std::vector<ToolBench::Pixel> pixels) {
  std::sort(pixels.begin(), pixels.end(), [](auto a, auto b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  return pixels;
}

struct MouseBlockCase {
  const char* name;
  DisplayGeometry display;
  int driver_x, y;
  uint16_t buttons;
  uint8_t colour;
  std::vector<ToolBench::Pixel> painted;
};

void PrintTo(const MouseBlockCase& c, std::ostream* out) { *out << c.name; }

class MouseWritingTest : public ::testing::TestWithParam<MouseBlockCase> {};

TEST_P(MouseWritingTest, PaintsTheBlockAboveLeftOfTheHotSpot) {
  const auto& c = GetParam();
  ToolBench bench(c.display);
  bench.fill(kBackground);
  const auto before = bench.picture();
  const int factor = station::mouse_x_doubled(c.display.video_mode) ? 2 : 1;
  bench.mouse_after(0.01, c.driver_x / factor, c.y, c.buttons);
  bench.after(0.02, [&] { ASSERT_EQ(bench.machine().mouse().driver_x(), c.driver_x); });
  bench.buttons_after(0.05, kBoth);
  bench.run([&] { station::mouse_writing(bench.st); });
  EXPECT_EQ(sorted(bench.changed_since(before)), c.painted);
  for (const auto& pixel : c.painted) EXPECT_EQ(bench.pixel(pixel.x, pixel.y), c.colour);
  EXPECT_EQ(bench.st.state.mouse_write_active, 0);
  EXPECT_EQ(bench.st.state.tool_busy, 0);
  EXPECT_FALSE(bench.machine().mouse().pointer_visible());
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, MouseWritingTest,
    ::testing::Values(
        MouseBlockCase{
            "LeftWhite", kVga640x480, 100, 50, kLeft, 15, {{98, 48}, {99, 48}, {98, 49}, {99, 49}}},
        MouseBlockCase{
            "RightBlack", kVga640x480, 100, 50, kRight, 0, {{98, 48}, {99, 48}, {98, 49}, {99, 49}}},
        MouseBlockCase{
            "HalvedInMode0D", kEga320x200, 200, 50, kLeft, 15, {{98, 48}, {99, 48}, {98, 49}, {99, 49}}},
        MouseBlockCase{"CutAtTheLeftEdge", kVga640x480, 1, 50, kLeft, 15, {{0, 48}, {0, 49}}},
        MouseBlockCase{"BothButtonsDrawNothing", kVga640x480, 100, 50, kBoth, 0, {}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(MouseWritingCga, DrawsThroughTheVideoBios) {
  ToolBench bench(kCga320x200);
  bench.mouse_after(0.01, 100, 50, kLeft);  // the driver counts 200
  bench.buttons_after(0.05, kBoth);
  bench.run([&] { station::mouse_writing(bench.st); });
  auto& cga = bench.machine().cga();
  for (int y = 48; y <= 49; ++y)
    for (int x = 97; x <= 100; ++x) EXPECT_EQ(cga.pixel(x, y), x == 98 || x == 99 ? 3 : 0) << x << "," << y;
}

class MouseWritingAbsent : public ::testing::TestWithParam<bool> {};

TEST_P(MouseWritingAbsent, NeedsAMouseAndAScreenTheBiosReaches) {
  const bool hercules = GetParam();
  ToolBench bench(hercules ? kHercules : kVga640x480, hercules);
  bench.machine().mouse().set_buttons(kLeft);
  const pc::StationTime start = bench.machine().clock().now();
  bench.run([&] { station::mouse_writing(bench.st); });
  EXPECT_EQ(bench.machine().clock().now(), start);  // back at once: no call made
  EXPECT_EQ(bench.st.state.mouse_write_active, 0);
}

INSTANTIATE_TEST_SUITE_P(Displays, MouseWritingAbsent, ::testing::Values(false, true));

// The pixels a glyph of the PC's own set paints with its lower-left corner at (x, y - 1).
std::vector<ToolBench::Pixel> glyph_pixels(uint8_t character, int x, int y, int scale, int x_max) {
  std::vector<ToolBench::Pixel> pixels;
  for (int row = 0; row < 8 * scale; ++row)
    for (int column = 0; column < 8 * scale; ++column) {
      const uint8_t bits = pc::kFont8x8[8 * character + row / scale];
      const int px = x + column;
      if ((bits & (0x80 >> (column / scale))) != 0 && px <= x_max)
        pixels.push_back({px, y - 8 * scale + row});
    }
  return sorted(pixels);
}

struct GlyphCase {
  const char* name;
  DisplayGeometry display;
  uint8_t scan_code;
  int x, y;  // the pointer, screen pixels
  uint16_t pen_button;
  int scale;
  uint8_t colour;
  int next_x;  // where the pointer goes, screen pixels
};

void PrintTo(const GlyphCase& c, std::ostream* out) { *out << c.name; }

class FontWritingTest : public ::testing::TestWithParam<GlyphCase> {};

TEST_P(FontWritingTest, DrawsTheGlyphAboveThePointerAndAdvances) {
  const auto& c = GetParam();
  ToolBench bench(c.display);
  bench.fill(kBackground);
  const auto before = bench.picture();
  bench.mouse_after(0.01, c.x, c.y, c.pen_button);
  bench.buttons_after(0.02, 0);
  bench.key_after(0.03, "A");
  bench.buttons_after(0.2, kBoth);
  bench.run([&] { station::font_writing(bench.st, c.scan_code); });
  const auto expected = glyph_pixels('A', c.x, c.y, c.scale, c.display.x_max);
  EXPECT_EQ(sorted(bench.changed_since(before)), expected);
  for (const auto& pixel : expected) EXPECT_EQ(bench.pixel(pixel.x, pixel.y), c.colour);
  EXPECT_EQ(bench.machine().mouse().screen_x(), c.next_x);
  EXPECT_EQ(bench.machine().mouse().screen_y(), c.y);
  const auto& s = bench.st.state;
  EXPECT_EQ(s.font_scale, c.scale);
  EXPECT_EQ(s.font_active, 0);
  EXPECT_EQ(s.tool_busy, 0);
  EXPECT_FALSE(bench.machine().mouse().pointer_visible());
}

INSTANTIATE_TEST_SUITE_P(Glyphs, FontWritingTest,
                         ::testing::Values(GlyphCase{"F2Left", kVga640x480, kF2, 40, 100, kLeft, 3, 13, 70},
                                           GlyphCase{"F2Right", kVga640x480, kF2, 40, 100, kRight, 3, 2, 70},
                                           GlyphCase{"F1Mode0D", kEga320x200, kF1, 40, 100, kLeft, 2, 13, 60},
                                           GlyphCase{"CutAtTheRightEdge", kVga640x480, kF1, 630, 100, kLeft,
                                                     2, 13, 639}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(FontWritingGlyph, FillsTheSquareOfColumns40To63AndRows76To99) {
  ToolBench bench;
  bench.mouse_after(0.01, 40, 100, kLeft);
  bench.key_after(0.02, "A");
  bench.buttons_after(0.2, kBoth);
  bench.run([&] { station::font_writing(bench.st, kF2); });
  int painted = 0;
  for (int y = 76; y <= 99; ++y)
    for (int x = 40; x <= 63; ++x) {
      const bool set = (pc::kFont8x8[8 * 'A' + (y - 76) / 3] & (0x80 >> ((x - 40) / 3))) != 0;
      EXPECT_EQ(bench.pixel(x, y), set ? 13 : 0) << x << "," << y;
      painted += set;
    }
  EXPECT_GT(painted, 0);
}

TEST(FontWritingKeys, F3AtF1SizeChangesTheSizeForTheNextCharacter) {
  ToolBench bench;
  bench.fill(kBackground);
  const auto before = bench.picture();
  bench.st.state.pen_level = 13;
  bench.mouse_after(0.01, 40, 100, 0);
  bench.key_after(0.02, "F3");
  bench.key_after(0.1, "A");
  bench.buttons_after(0.3, kBoth);
  bench.run([&] { station::font_writing(bench.st, kF1); });
  EXPECT_EQ(bench.st.state.font_scale, 4);
  EXPECT_EQ(sorted(bench.changed_since(before)), glyph_pixels('A', 40, 100, 4, 639));
  EXPECT_EQ(bench.machine().mouse().screen_x(), 80);
}

TEST(FontWritingKeys, EnterStartsANewLineAtTheLeftEdge) {
  ToolBench bench;
  bench.fill(kBackground);
  const auto before = bench.picture();
  bench.mouse_after(0.01, 300, 120, 0);
  bench.key_after(0.02, "Enter");
  bench.buttons_after(0.2, kBoth);
  bench.run([&] { station::font_writing(bench.st, kF3); });
  EXPECT_EQ(bench.machine().mouse().screen_x(), 0);
  EXPECT_EQ(bench.machine().mouse().screen_y(), 160);
  EXPECT_TRUE(bench.changed_since(before).empty());
}

TEST(FontWritingKeys, OtherExtendedKeysAreIgnored) {
  ToolBench bench;
  bench.fill(kBackground);
  const auto before = bench.picture();
  bench.mouse_after(0.01, 300, 120, 0);
  bench.key_after(0.02, "F5");
  bench.key_after(0.05, "Left");
  bench.buttons_after(0.2, kBoth);
  bench.run([&] { station::font_writing(bench.st, kF2); });
  EXPECT_EQ(bench.machine().mouse().screen_x(), 300);
  EXPECT_EQ(bench.st.state.font_scale, 3);
  EXPECT_TRUE(bench.changed_since(before).empty());
}

TEST(FontWritingKeys, ACharacterBeforeAnyButtonUsesThePenLevelAsItIs) {
  ToolBench bench;
  bench.st.state.pen_level = 7;  // say, the last level received
  bench.mouse_after(0.01, 40, 100, 0);
  bench.key_after(0.02, "A");
  bench.buttons_after(0.2, kBoth);
  bench.run([&] { station::font_writing(bench.st, kF2); });
  const auto pixels = glyph_pixels('A', 40, 100, 3, 639);
  ASSERT_FALSE(pixels.empty());
  for (const auto& pixel : pixels) EXPECT_EQ(bench.pixel(pixel.x, pixel.y), 7);
}

// What a key draws: its character as the BIOS gives it, control characters as the PC's symbols.
// Shift held since key mode was forgotten at the loop's flag-byte rewrite; Shift pressed during
// font writing inverts Caps Lock.
TEST(FontWritingKeys, EachKeyDrawsTheCharacterItArrivesAs) {
  enum class Shift { None, HeldSinceKeyMode, PressedWhileWriting };
  struct Case {
    const char* key;
    Shift shift;
    uint8_t drawn;
  };
  const Case cases[] = {
      {"a", Shift::None, 'A'},
      {"a", Shift::HeldSinceKeyMode, 'A'},
      {"a", Shift::PressedWhileWriting, 'a'},
      {"Backspace", Shift::None, 0x08},
      {"Tab", Shift::None, 0x09},
      {"Esc", Shift::None, 0x1B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " shift " + std::to_string(static_cast<int>(c.shift)));
    ToolBench bench;
    bench.fill(kBackground);
    const auto before = bench.picture();
    auto& keyboard = bench.machine().keyboard();
    if (c.shift == Shift::HeldSinceKeyMode) {
      keyboard.set_shift_held(true);
      bench.machine().write8(pc::kBiosDataSegment, pc::kBdaKeyboardFlags, station::kKeyModeFlags);
    }
    if (c.shift == Shift::PressedWhileWriting)
      bench.after(0.015, [&keyboard] { keyboard.set_shift_held(true); });
    bench.mouse_after(0.01, 40, 100, kLeft);
    bench.buttons_after(0.02, 0);
    bench.key_after(0.03, c.key);
    bench.buttons_after(0.2, kBoth);
    bench.run([&] { station::font_writing(bench.st, kF2); });
    const auto expected = glyph_pixels(c.drawn, 40, 100, 3, 639);
    EXPECT_FALSE(expected.empty()) << "a blank glyph";
    EXPECT_EQ(sorted(bench.changed_since(before)), expected);
  }
}

struct NoFontCase {
  DisplayGeometry display;
  bool mouse_installed;
};

void PrintTo(const NoFontCase& c, std::ostream* out) {
  PrintTo(c.display, out);
  *out << (c.mouse_installed ? " with a mouse" : " without a mouse");
}

class FontWritingAbsent : public ::testing::TestWithParam<NoFontCase> {};

TEST_P(FontWritingAbsent, OnlySetsTheSize) {
  const auto& c = GetParam();
  ToolBench bench(c.display, c.mouse_installed);
  bench.machine().keyboard().press(*pc::key_named("A"));
  bench.run([&] { station::font_writing(bench.st, kF3); });
  EXPECT_EQ(bench.st.state.font_scale, 4);
  EXPECT_EQ(bench.st.state.font_active, 0);
  EXPECT_EQ(bench.machine().keyboard().keys_waiting(), 1u);  // left for the key-mode loop
}

INSTANTIATE_TEST_SUITE_P(Displays, FontWritingAbsent,
                         ::testing::Values(NoFontCase{kVga640x480, false}, NoFontCase{kCga320x200, true},
                                           NoFontCase{kHercules, true}));

}  // namespace
}  // namespace tools_test
