// send_pixel: grey levels to serial characters, the grey bar and the CGA and Hercules sources.
#include <algorithm>

#include "display/pixel_access.h"
#include "transmit_fixture.h"

namespace transmitter_test {
namespace {

using station::send_pixel;

// These tests call send_pixel directly instead of running a whole transmission, so SetUp has to
// switch the modem control lines to transmit itself. The base SetUp must run first, because it
// attaches the recorder and sets up the display and window.
class SendPixelTest : public TransmitFixture {
 protected:
  void SetUp() override {
    TransmitFixture::SetUp();
    station::set_modem_control(st, station::kModemControlTransmit);
  }

  // Sends one pixel on a freshly set-up line and waits until it has left the UART.
  std::vector<SentCharacter> send_one(uint16_t c, uint16_t r) {
    // Tests change fast_cpu between calls, and characters() decodes with the bit time that
    // fast_cpu selects, so the line is set up again for each pixel. Changes are cleared after
    // that, so only this pixel's edges are decoded.
    station::setup_tx_line(st);
    txd.changes.clear();
    send_pixel(st, c, r);
    drain();
    return characters();
  }

  // Polls the line status until the transmitter is empty. Decoding earlier could miss characters
  // still in the UART. The loop body is empty, so the port reads alone have to move the simulated
  // clock on.
  void drain() {
    const uint16_t line_status = station::interface_register(st.state, station::kLineStatusLow);
    while ((machine.in8(line_status) & pc::Uart::kTransmitterEmpty) == 0) {
    }
  }

  // Column count c that send_pixel turns into window column `column`.
  uint16_t count_for(uint16_t column) const { return static_cast<uint16_t>(st.state.tx_width - column); }

  // Paints one column beyond the width, because column count 0 reads the pixel right of the row,
  // and at least one row even when the window height is 0.
  void fill_window_and_border(uint8_t level) {
    const auto& s = st.state;
    for (int y = s.tx_top; y < s.tx_top + std::max<int>(s.tx_win_height, 1); ++y)
      for (int x = s.tx_left; x <= s.tx_left + s.tx_width; ++x) paint(x, y, level);
  }

  // Copies the CGA or Hercules screen into the copy buffer, as a transmission start does.
  void copy_screen(uint16_t segment, uint16_t bytes) {
    // The copy is a snapshot: a test has to draw its pixels before calling this, and later drawing
    // does not reach the buffer.
    for (uint16_t offset = 0; offset < bytes; ++offset)
      machine.write8(kCopySegment, offset, machine.read8(segment, offset));
  }
};

// The start bit counts as a space bit, so even a character whose data bits are all ones
// contributes 1.
int total_space_bits(const std::vector<SentCharacter>& sent) {
  int bits = 0;
  for (const SentCharacter& character : sent) bits += character.space_bits;
  return bits;
}

std::vector<uint8_t> data_of(const std::vector<SentCharacter>& sent) {
  std::vector<uint8_t> data;
  for (const SentCharacter& character : sent) data.push_back(character.data);
  return data;
}

// The 9-bit total is for the single character of the slow line, the 27-bit total for the three
// characters of the fast line.
struct LevelCase {
  uint8_t level;
  uint8_t character;  // as written; bit 7 never reaches the line
  int space_bits_of_9;
  int space_bits_of_27;
};

// Two neighbouring levels share a first character; an odd level adds one space bit in the second.
// Level 5: 0xFC has two zero data bits plus the start bit, 3 in all; 0x7E adds 2 and 0x7F adds 1,
// giving 6. Levels 1 and 2 both total 4, so the test compares the characters as well as the sums.
constexpr LevelCase kLevelCases[] = {
    {0, 0x7F, 1, 3},  {1, 0x7F, 1, 4},   {2, 0xFE, 2, 4},   {3, 0xFE, 2, 5},
    {4, 0xFC, 3, 5},  {5, 0xFC, 3, 6},   {6, 0xF8, 4, 6},   {7, 0xF8, 4, 7},
    {8, 0xF0, 5, 7},  {9, 0xF0, 5, 8},   {10, 0xE0, 6, 8},  {11, 0xE0, 6, 9},
    {12, 0xC0, 7, 9}, {13, 0xC0, 7, 10}, {14, 0x80, 8, 10}, {15, 0x80, 8, 11},
};

TEST_F(SendPixelTest, EachLevelGivesItsCharactersAtBothSpeeds) {
  for (const LevelCase& level_case : kLevelCases) {
    SCOPED_TRACE(testing::Message() << "level " << int{level_case.level});
    // With the window at 100, 100 this is column 10 of row 5, and count_for(10) is 240 - 10 = 230.
    paint(110, 105, level_case.level);
    const uint8_t on_line = level_case.character & 0x7F;

    st.state.fast_cpu = 0;
    std::vector<SentCharacter> sent = send_one(count_for(10), 5);
    EXPECT_EQ(data_of(sent), std::vector<uint8_t>{on_line});
    EXPECT_EQ(total_space_bits(sent), level_case.space_bits_of_9);
    EXPECT_EQ(st.state.tx_level, level_case.level);

    st.state.fast_cpu = 1;
    sent = send_one(count_for(10), 5);
    const uint8_t second = level_case.level % 2 == 1 ? 0x7E : 0x7F;
    EXPECT_EQ(data_of(sent), (std::vector<uint8_t>{on_line, second, 0x7F}));
    EXPECT_EQ(total_space_bits(sent), level_case.space_bits_of_27);
    // The check of the data above does not stop the test on failure, so the size is asserted
    // before sent[2] is read.
    ASSERT_EQ(sent.size(), 3u);
    // Three characters back to back take the pixel time of one character at 38400 baud.
    EXPECT_NEAR(static_cast<double>(sent[2].start - sent[0].start) + 9 * kBitNs115200, kPixelNs, 2.0);
    for (const SentCharacter& character : sent) EXPECT_TRUE(character.framed);
  }
}

TEST_F(SendPixelTest, WaitLoopRunsFromTheLevelUpToSevenAtLeastOnce) {
  st.state.fast_cpu = 0;
  station::setup_tx_line(st);
  // Draining comes before the clock is read, so the measured time does not include waiting for the
  // previous character. The time ends when send_pixel returns, not when its character has left the
  // UART.
  auto send_time = [&](uint8_t level) {
    paint(110, 105, level);
    drain();
    const pc::StationTime before = machine.clock().now();
    send_pixel(st, count_for(10), 5);
    return machine.clock().now() - before;
  };
  // Level 15 gives max(1, 7 - 15) = 1 pass and serves as the baseline. Level 0 takes 7 passes and
  // so must last 6 passes longer; from level 6 up the difference is zero.
  const pc::StationTime one_pass_time = send_time(15);
  const pc::StationTime pass_ns = machine.clock().cpu().loop_pass;
  for (uint8_t level = 0; level <= 15; ++level) {
    const int passes = std::max(1, 7 - level);
    EXPECT_EQ(send_time(level) - one_pass_time, (passes - 1) * pass_ns) << "level " << int{level};
  }
}

// The column is tx_width - c: c = 240 is column 0, c = 1 is column 239 and c = 0 is column 240,
// outside the window. Each has its own level here, so an offset of one would show. Row 3 lies
// above the grey bar.
TEST_F(SendPixelTest, ColumnCountZeroSendsThePixelJustRightOfTheRow) {
  fill_window_and_border(2);
  paint(100 + 240, 103, 13);
  EXPECT_EQ(level_of(data_of(send_one(0, 3))), 13);
  EXPECT_EQ(level_of(data_of(send_one(count_for(239), 3))), 2);
  paint(100, 103, 9);
  EXPECT_EQ(level_of(data_of(send_one(st.state.tx_width, 3))), 9);
}

struct GreyBarCase {
  const char* name;
  uint8_t fax_mode;
  uint16_t top;
  uint16_t win_width;
  uint16_t win_height;
  uint16_t row;
  uint16_t column;  // from tx_left; win_width itself is c = 0
  int level;
};

// The bar covers rows from win_height - 8 and has four steps of win_width / 4 columns with levels
// 0, 5, 10 and 15. Width 10 gives steps of 10 / 4 = 2: column 5 is in step 2, level 10, while
// column 9 would be step 4 and is held at step 3, level 15.
constexpr GreyBarCase kGreyBarCases[] = {
    {"row above the bar", 0, 100, 240, 128, 119, 0, 7},
    {"bar step 0 start", 0, 100, 240, 128, 120, 0, 0},
    {"bar step 0 end", 0, 100, 240, 128, 120, 59, 0},
    {"bar step 1 start", 0, 100, 240, 128, 120, 60, 5},
    {"bar step 1 end", 0, 100, 240, 128, 127, 119, 5},
    {"bar step 2 start", 0, 100, 240, 128, 124, 120, 10},
    {"bar step 2 end", 0, 100, 240, 128, 124, 179, 10},
    {"bar step 3 start", 0, 100, 240, 128, 127, 180, 15},
    {"bar step 3 end", 0, 100, 240, 128, 127, 239, 15},
    {"bar right of the row", 0, 100, 240, 128, 121, 240, 15},
    {"FAX reads the last rows", 1, 100, 240, 128, 120, 0, 7},
    {"FAX reads the last row", 1, 100, 240, 128, 127, 200, 7},
    {"width 10: steps of 2", 0, 100, 10, 128, 125, 1, 0},
    {"width 10: step 1", 0, 100, 10, 128, 125, 2, 5},
    {"width 10: step 2", 0, 100, 10, 128, 125, 5, 10},
    {"width 10: last step takes the rest", 0, 100, 10, 128, 125, 6, 15},
    {"width 10: last column", 0, 100, 10, 128, 125, 9, 15},
    {"window lower than the bar", 0, 100, 240, 3, 0, 0, 0},
    {"window height 0", 0, 100, 240, 0, 0, 200, 15},
    // The bar would start at row -3: only a signed comparison puts row 0 in it.
    {"bar above the screen top", 0, 2, 240, 3, 0, 61, 5},
};

TEST_F(SendPixelTest, GreyBarReplacesTheLastEightSstvRowsOnEgaVga) {
  for (const GreyBarCase& bar : kGreyBarCases) {
    SCOPED_TRACE(bar.name);
    set_window(100, bar.top, bar.win_width, bar.win_height);
    st.state.fax_mode = bar.fax_mode;
    // Level 7 is none of the bar's levels, so the result tells whether a pixel came from the
    // screen or from the bar. The column right of the window is painted too, for the case with c =
    // 0.
    for (int y = bar.top; y < bar.top + 128; ++y)
      for (int x = 100; x <= 100 + bar.win_width; ++x) paint(x, y, 7);
    EXPECT_EQ(level_of(data_of(send_one(count_for(bar.column), bar.row))), bar.level);
  }
}

TEST_F(SendPixelTest, CgaPixelsAreScaledByFiveFromTheCopyBuffer) {
  use_display(station::kModeCga320x200);
  set_window(10, 50, 240, 128);
  // Screen row 170 is window row 170 - 50 = 120, where the bar would begin on EGA or VGA. Values 0
  // to 3 must still come out as 0, 5, 10 and 15.
  for (uint8_t value = 0; value < 4; ++value) machine.cga().set_pixel(20 + value, 170, value);
  machine.cga().set_pixel(30, 170, 3);
  copy_screen(station::kCgaSegment, 16384);
  for (uint8_t value = 0; value < 4; ++value) {
    EXPECT_EQ(level_of(data_of(send_one(count_for(10 + value), 120))), 5 * value)
        << "in the SSTV bar rows too";
    EXPECT_EQ(st.state.tx_level, 5 * value);
  }
  // The screen drawn after the copy is not what goes out.
  machine.cga().set_pixel(30, 170, 0);
  EXPECT_EQ(level_of(data_of(send_one(count_for(20), 120))), 15);
}

// earlier_tx_level is the level left by a previous pixel. On the fast line its parity still
// chooses the second character: 9 is odd, so a lit pixel sends 0x7E there and has 5 + 2 + 1 = 8
// space bits instead of 7.
struct HerculesCase {
  bool lit;
  uint8_t fast_cpu;
  uint8_t earlier_tx_level;
  std::vector<uint8_t> characters;
  int space_bits;
};

TEST_F(SendPixelTest, HerculesPixelsHaveTheirOwnTwoCharactersAndLeaveTxLevelAlone) {
  use_display(station::kModeHercules);
  set_window(0, 100, 240, 128);
  // Screen row 226 is window row 126, which would be a bar row on EGA or VGA. Column 40 is lit and
  // its neighbour 41 stays dark.
  machine.hercules().set_pixel(40, 226, true);
  copy_screen(station::kHerculesMemorySegment, 32768);
  const HerculesCase cases[] = {
      {false, 0, 0, {0x7F}, 1},
      {true, 0, 0, {0x70}, 5},
      {false, 1, 0, {0x7F, 0x7F, 0x7F}, 3},
      {true, 1, 0, {0x70, 0x7F, 0x7F}, 7},
      {true, 1, 9, {0x70, 0x7E, 0x7F}, 8},
  };
  for (const HerculesCase& herc : cases) {
    SCOPED_TRACE(testing::Message() << "lit " << herc.lit << " fast " << int{herc.fast_cpu});
    st.state.fast_cpu = herc.fast_cpu;
    st.state.tx_level = herc.earlier_tx_level;
    const std::vector<SentCharacter> sent = send_one(count_for(herc.lit ? 40 : 41), 126);
    EXPECT_EQ(data_of(sent), herc.characters);
    EXPECT_EQ(total_space_bits(sent), herc.space_bits);
    EXPECT_EQ(st.state.tx_level, herc.earlier_tx_level);
  }
}

TEST_F(SendPixelTest, HerculesDarkCharacterHasTheLinePatternOfLevelZero) {
  st.state.fast_cpu = 0;
  paint(110, 105, 0);
  send_one(count_for(10), 5);
  // Kept as a copy, since the next send_one clears the recorded changes.
  const std::vector<LineChange> level_zero = txd.changes;

  use_display(station::kModeHercules);
  set_window(100, 100, 240, 128);
  copy_screen(station::kHerculesMemorySegment, 32768);
  send_one(count_for(10), 5);
  const std::vector<LineChange> dark = txd.changes;

  ASSERT_EQ(level_zero.size(), dark.size());
  ASSERT_FALSE(dark.empty());
  for (size_t i = 0; i < dark.size(); ++i) {
    EXPECT_EQ(dark[i].space, level_zero[i].space);
    // The two sends happen at different clock times, so edges are compared relative to the first
    // edge of each.
    EXPECT_EQ(dark[i].when - dark[0].when, level_zero[i].when - level_zero[0].when);
  }
}

}  // namespace
}  // namespace transmitter_test
