/*
 * Checks the commands that work on picture memory, four blocks of 38400 bytes holding one plane
 * each. Store copies the screen into the blocks and restore copies them back; a shift does both,
 * with the bytes moved by one place in between. Most tests fill the planes with seeded random
 * bytes, run a command and compare the result with a copy taken beforehand, leaving out the part
 * under the status line. The last suite checks that CGA and Hercules displays leave the blocks as
 * they were.
 */
#include "store/picture_memory.h"

#include "store/store_fixture.h"

namespace store_test {
namespace {

using station::kModeCga320x200;
using station::kModeEga640x350;
using station::kModeHercules;
using station::kModeVga640x480;

class PictureMemoryTest : public StoreTest {};

TEST_F(PictureMemoryTest, StoreCopiesTheFourPlanesAndRestoreBringsThemBack) {
  use_mode(kModeVga640x480);
  fill_screen_with_pattern(1);
  const std::vector<uint8_t> screen = screen_planes();
  const pc::StationTime start = machine.clock().now();
  station::store_to_picture_memory(station);
  EXPECT_EQ(below_status_line(picture_memory()), below_status_line(screen));
  EXPECT_EQ(speaker_sounds_since(start), 1u);

  use_mode(kModeVga640x480);  // clears the screen
  // Both flags are set by hand so that the zeros expected below can only come from the restore.
  station.state.load_active = 1;
  station.state.tool_busy = 1;
  station::restore_from_picture_memory(station);
  EXPECT_EQ(below_status_line(screen_planes()), below_status_line(screen));
  EXPECT_EQ(station.state.load_active, 0);
  EXPECT_EQ(station.state.tool_busy, 0);
  EXPECT_EQ(machine.vga().graphics_register(5), 0);     // mode register at rest
  EXPECT_EQ(machine.vga().graphics_register(8), 0xFF);  // bit mask at rest
  EXPECT_EQ(machine.vga().map_mask(), 3);
}

TEST_F(PictureMemoryTest, StoreShowsItsTextOnlyWhileCopyingAndKeepsItScrambled) {
  use_mode(kModeVga640x480);
  station::store_to_picture_memory(station);
  // The strings are not cleared after the mode change, so the text is searched for and not taken
  // from a fixed index.
  const auto shown = std::find_if(strings.begin(), strings.end(), [](const StringOutput& s) {
    return s.text.starts_with(std::string(" ") + std::string(station::kStoreText));
  });
  ASSERT_NE(shown, strings.end());
  // The extra byte is the blank written in front of the text.
  EXPECT_EQ(shown->text.size(), 1 + station::kStoreTextBytes);
  // The usual key-mode line follows; the stored text is scrambled again.
  EXPECT_TRUE(strings.back().text.starts_with("opt:"));
  EXPECT_EQ(station.state.scrambled_text, station::scrambled_store_text());
  EXPECT_EQ(station.state.text_shown, 0);
}

TEST_F(PictureMemoryTest, RightThenLeftShiftGivesThePictureBackButTheLastByteOfEachPlane) {
  use_mode(kModeVga640x480);
  fill_screen_with_pattern(2);
  std::vector<uint8_t> expected = screen_planes();
  station::shift_right(station);
  station::shift_left(station);
  // The right shift pushes the last byte of each plane out and puts a 0 in front. The left shift
  // drops that 0 and puts another at the end, so byte 38399 of each plane is the one that is lost.
  for (int k = 0; k < 4; ++k) expected[k * kBlockBytes + kBlockBytes - 1] = 0;  // the fill byte
  EXPECT_EQ(below_status_line(screen_planes()), below_status_line(expected));
}

TEST_F(PictureMemoryTest, RightShiftMovesEveryRowEightPixelsIntoTheNextRow) {
  use_mode(kModeVga640x480);
  fill_screen_with_pattern(3);
  const std::vector<uint8_t> before = screen_planes();
  const pc::StationTime start = machine.clock().now();
  station::shift_right(station);
  EXPECT_EQ(speaker_sounds_since(start), 2u);  // store and restore
  const std::vector<uint8_t> memory = picture_memory();
  for (int k = 0; k < 4; ++k) {
    const size_t plane = k * kBlockBytes;
    EXPECT_EQ(memory[plane + 0], 0);  // the fill byte, level-0 pixels, under the status line on screen
    // Byte 8000, the first of row 100, moves to 8001. Byte 8080, the first of row 101, receives
    // 8079, so pixels that leave on the right come in on the left one row lower.
    EXPECT_EQ(machine.vga().plane_byte(k, 100 * 80 + 1), before[plane + 100 * 80]);
    EXPECT_EQ(machine.vga().plane_byte(k, 101 * 80), before[plane + 101 * 80 - 1]);  // row 100's last byte
    EXPECT_EQ(machine.vga().plane_byte(k, kBlockBytes - 1), before[plane + kBlockBytes - 2]);
  }
}

TEST_F(PictureMemoryTest, LeftShiftPutsTheFillByteAtTheEndOfEachBlock) {
  use_mode(kModeVga640x480);
  fill_screen_with_pattern(4);
  const std::vector<uint8_t> before = screen_planes();
  station::shift_left(station);
  for (int k = 0; k < 4; ++k) {
    const size_t plane = k * kBlockBytes;
    EXPECT_EQ(machine.vga().plane_byte(k, 100 * 80), before[plane + 100 * 80 + 1]);
    EXPECT_EQ(machine.vga().plane_byte(k, 100 * 80 + 79), before[plane + 101 * 80]);  // row 101's first byte
    // Each block is shifted by itself: the first byte of the next plane must not come in here.
    EXPECT_EQ(machine.vga().plane_byte(k, kBlockBytes - 1), 0);
  }
}

TEST_F(PictureMemoryTest, InvertTurnsEveryLevelIntoFifteenMinusItAndTwiceIsExact) {
  use_mode(kModeVga640x480);
  fill_screen_with_pattern(5);
  const std::vector<uint8_t> before = screen_planes();
  // Row 45 lies below the status line, which takes at most 32 rows, so its text cannot change this
  // pixel.
  const uint8_t level_before = machine.vga().pixel(123, 45, 80);
  station.state.tool_busy = 1;
  station::invert_picture(station);
  // Turning over the bit in all four planes makes level 6 (0110) into 9 (1001), that is 15 - 6.
  EXPECT_EQ(machine.vga().pixel(123, 45, 80), 15 - level_before);
  EXPECT_EQ(station.state.tool_busy, 0);
  station::invert_picture(station);
  EXPECT_EQ(below_status_line(screen_planes()), below_status_line(before));
}

TEST_F(PictureMemoryTest, AStoreInOneModeRestoresInAnotherWithThatModesRows) {
  use_mode(kModeVga640x480);
  fill_screen_with_pattern(6);
  const std::vector<uint8_t> stored = screen_planes();
  station::store_to_picture_memory(station);
  use_mode(kModeEga640x350);
  station::restore_from_picture_memory(station);
  // All three rows lie below the status line, and 349 is the last row this mode shows.
  for (int y : {40, 200, 349}) {
    for (int x : {0, 333, 639}) {
      int level = 0;
      const size_t offset = static_cast<size_t>(y) * 80 + x / 8;
      // Both modes have 80 bytes a row, so one offset serves for the two. For x = 333 the byte is
      // 333 / 8 = 41 and the bit 7 - 333 % 8 = 2; plane k supplies bit k of the level.
      for (int k = 0; k < 4; ++k) level |= ((stored[k * kBlockBytes + offset] >> (7 - x % 8)) & 1) << k;
      EXPECT_EQ(machine.vga().pixel(x, y, 80), level) << x << "," << y;
    }
  }
}

class CgaAndHerculesTest : public PictureMemoryTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(CgaAndHerculesTest, StoreCommandDoesNothingAtAll) {
  // Picture memory is filled in a VGA mode first, so that anything copied from the other display
  // would show as a change.
  use_mode(kModeVga640x480);
  fill_screen_with_pattern(7);
  station::store_to_picture_memory(station);
  const std::vector<uint8_t> kept = picture_memory();
  use_mode(GetParam());
  strings.clear();
  const pc::StationTime start = machine.clock().now();
  station::store_command(station);
  EXPECT_EQ(speaker_sounds_since(start), 0u);
  EXPECT_TRUE(strings.empty());
  EXPECT_EQ(picture_memory(), kept);
}

TEST_P(CgaAndHerculesTest, ShiftAndInvertKeepPictureMemoryAndGiveOnlyTheStoreBeep) {
  use_mode(kModeVga640x480);
  fill_screen_with_pattern(8);
  station::store_to_picture_memory(station);
  const std::vector<uint8_t> kept = picture_memory();
  use_mode(GetParam());
  for (auto command : {station::shift_right, station::shift_left, station::invert_picture}) {
    const pc::StationTime start = machine.clock().now();
    command(station);
    // A right shift in mode 12h gives two beeps, for store and restore; here one is expected.
    EXPECT_EQ(speaker_sounds_since(start), 1u);
    EXPECT_EQ(picture_memory(), kept);
  }
}

INSTANTIATE_TEST_SUITE_P(Displays, CgaAndHerculesTest, ::testing::Values(kModeCga320x200, kModeHercules));

}  // namespace
}  // namespace store_test
