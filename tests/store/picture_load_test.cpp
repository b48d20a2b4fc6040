/*
 * Drives station::load_picture with typed answers and checks what reaches the display. The keys
 * are scheduled on the machine's clock before the load is called, and the load takes them while it
 * runs. On EGA and VGA the four planes are compared with the file, or with picture memory when the
 * load has to fall back on it. On Hercules single bytes are looked up by row and column. The part
 * under the status line is left out of the comparisons.
 */
#include "display/pixel_access.h"
#include "store/picture_files.h"
#include "store/store_fixture.h"

namespace store_test {
namespace {

using station::kModeEga640x350;
using station::kModeHercules;
using station::kModeVga640x480;

// The row data of a Hercules file begin after 62 bytes; each row then takes 90 bytes, 8 pixels to
// a byte.
constexpr size_t kHerculesHeader = 62;
constexpr size_t kHerculesRow = 90;

class PictureLoadTest : public StoreTest {
 protected:
  // A picture kept in picture memory, then a cleared screen: what the fallback brings back.
  std::vector<uint8_t> keep_a_picture() {
    fill_screen_with_pattern(21);
    station::store_to_picture_memory(station);
    const std::vector<uint8_t> kept = picture_memory();
    // Setting the same mode again clears the screen, so a later match with the kept bytes must
    // come from a restore and not from pixels left standing.
    use_mode(station.state.video_mode);
    return kept;
  }
  void load(const std::vector<std::string>& lines) {
    // Answers start 1 s, 3 s, 5 s and so on from now. At 20 ms a key, the 11 characters of
    // D:\PICTURES and their Enter are in by 1.22 s, well before the second answer.
    for (size_t i = 0; i < lines.size(); ++i) type_line_at(1.0 + 2.0 * static_cast<double>(i), lines[i]);
    station.state.key_mode = 1;
    station::load_picture(station);
  }
  uint8_t hercules_byte(uint16_t offset) const { return machine.hercules().read_memory(offset); }
};

TEST_F(PictureLoadTest, ATypedNameLoadsTheFourPlanesAndEndsWithAKeyBeep) {
  use_mode(kModeVga640x480);
  // 153600 bytes are four planes of 38400 (80 bytes by 480 rows), one after another in the file.
  const std::vector<uint8_t> file = pattern_bytes(153600, 22);
  write_disk_file("NOON.PIC", file);
  const pc::StationTime start = machine.clock().now();
  load({"NOON.PIC"});
  EXPECT_EQ(below_status_line(screen_planes()), below_status_line(file));
  EXPECT_EQ(station.state.load_active, 0);
  EXPECT_EQ(station.state.tool_busy, 0);
  EXPECT_EQ(station.state.plane_bytes, 38400);
  EXPECT_EQ(speaker_sounds_since(start), 2u);  // the prompt's short beep and the closing key beep
}

TEST_F(PictureLoadTest, ANameWithADirectoryPartIsFoundFromTheCurrentDirectory) {
  use_mode(kModeVga640x480);
  const std::vector<uint8_t> file = pattern_bytes(153600, 23);
  write_disk_file("PICTURES/NOON.PIC", file);
  load({"PICTURES\\NOON.PIC"});
  EXPECT_EQ(below_status_line(screen_planes()), below_status_line(file));
}

TEST_F(PictureLoadTest, AnEmptyAnswerBringsBackPictureMemory) {
  use_mode(kModeVga640x480);
  const std::vector<uint8_t> kept = keep_a_picture();
  load({""});
  EXPECT_EQ(below_status_line(screen_planes()), below_status_line(kept));
  EXPECT_EQ(station.state.load_active, 0);
}

TEST_F(PictureLoadTest, ANameThatMatchesNothingBringsBackPictureMemory) {
  use_mode(kModeVga640x480);
  const std::vector<uint8_t> kept = keep_a_picture();
  write_disk_file("NOON.PIC", pattern_bytes(153600, 24));
  load({"MIDNIGHT.PIC"});
  EXPECT_EQ(below_status_line(screen_planes()), below_status_line(kept));
}

TEST_F(PictureLoadTest, AReadFailureClosesTheFileAndBringsBackPictureMemory) {
  use_mode(kModeVga640x480);
  const std::vector<uint8_t> kept = keep_a_picture();
  write_disk_file("NOON.PIC", pattern_bytes(153600, 25));
  // The failure is on only during the load itself, after the picture has been kept and the file
  // written.
  machine.dos().inject_read_failure(true);
  load({"NOON.PIC"});
  machine.dos().inject_read_failure(false);
  EXPECT_EQ(below_status_line(screen_planes()), below_status_line(kept));
  EXPECT_TRUE(fs::remove(disk / "NOON.PIC"));  // not held open
}

TEST_F(PictureLoadTest, AnOpenFailureBringsBackPictureMemory) {
  use_mode(kModeVga640x480);
  const std::vector<uint8_t> kept = keep_a_picture();
  write_disk_file("NOON.PIC", pattern_bytes(153600, 26));
  machine.dos().inject_open_failure(true);
  load({"NOON.PIC"});
  machine.dos().inject_open_failure(false);
  EXPECT_EQ(below_status_line(screen_planes()), below_status_line(kept));
}

TEST_F(PictureLoadTest, ADriveAndDirectoryAnswerChangesBothAndListsThem) {
  use_mode(kModeVga640x480);
  const fs::path second = disk / "second_drive";
  const std::vector<uint8_t> file = pattern_bytes(153600, 27);
  write_disk_file("second_drive/PICTURES/NOON.PIC", file);
  machine.dos().map_drive('D', second);
  // The first answer names no file, so the load changes drive and directory and takes a second
  // answer, which is then looked up in the new place.
  load({"D:\\PICTURES", "NOON.PIC"});
  EXPECT_EQ(below_status_line(screen_planes()), below_status_line(file));
  // The two calls number drives differently: current_drive counts A as 0, so D is 3, while
  // current_directory counts A as 1, so D is 4.
  EXPECT_EQ(machine.dos().current_drive(), 3);
  std::array<uint8_t, 64> directory{};
  ASSERT_TRUE(machine.dos().current_directory(4, directory));
  EXPECT_STREQ(reinterpret_cast<const char*>(directory.data()), "PICTURES");
  EXPECT_TRUE(was_written("D:"));
}

TEST_F(PictureLoadTest, ANameReachingOutsideTheDriveIsNotFound) {
  use_mode(kModeVga640x480);
  const std::vector<uint8_t> kept = keep_a_picture();
  write_disk_file("SECRET.PIC", pattern_bytes(153600, 31));
  // SECRET.PIC now lies one level above the directory mapped as C:, where the host's file system
  // would find it through the two dots. The kept picture coming back shows that the load did not.
  machine.dos().map_drive('C', disk / "drive");
  fs::create_directories(disk / "drive");
  load({"..\\SECRET.PIC"});
  EXPECT_EQ(below_status_line(screen_planes()), below_status_line(kept));
}

// The plane size is written out for each case instead of being computed from file_bytes, so the
// rounding and the 16-bit limit are stated by the table and not repeated from the code under test.
struct LoadSize {
  const char* name;
  uint8_t video_mode;
  size_t file_bytes;
  size_t bytes_per_plane;  // what each plane receives
};

class LoadSizeTest : public PictureLoadTest, public ::testing::WithParamInterface<LoadSize> {};

TEST_P(LoadSizeTest, EachPlaneGetsAQuarterOfTheFile) {
  const LoadSize& size = GetParam();
  use_mode(size.video_mode);
  const std::vector<uint8_t> file = pattern_bytes(size.file_bytes, 28);
  write_disk_file("SIZED.PIC", file);
  const pc::StationTime start = machine.clock().now();
  load({"SIZED.PIC"});
  EXPECT_EQ(speaker_sounds_since(start), 2u);  // a normal end, not the fallback
  for (int k = 0; k < 4; ++k) {
    for (size_t i = kStatusLineBytes; i < size.bytes_per_plane; ++i) {
      // Plane k starts at k * bytes_per_plane in the file: with 153603 bytes, plane 1 starts at
      // 38400 and the last 3 bytes belong to no plane. For the empty file the loop does not run.
      ASSERT_EQ(machine.vga().plane_byte(k, static_cast<uint32_t>(i)), file[k * size.bytes_per_plane + i])
          << "plane " << k << " byte " << i;
    }
    // The byte just past the loaded part must still be 0 from the mode change. For the empty file
    // that would be byte 0, under the status line, so byte 2560 is checked instead.
    const size_t first_untouched = std::max(size.bytes_per_plane, kStatusLineBytes);
    EXPECT_EQ(machine.vga().plane_byte(k, static_cast<uint32_t>(first_untouched)), 0) << "plane " << k;
  }
}

// The first two cases load a file sized for one mode in another. The quarter is rounded down, and
// 4 * 65535 + 3 = 262143 is the largest size whose quarter still fits 16 bits; one byte more would
// give 65536.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadSizeTest,
    ::testing::Values(LoadSize{"Vga640x480InMode10h", kModeEga640x350, 153600, 38400},
                      LoadSize{"Ega320x200InMode12h", kModeVga640x480, 32000, 8000},
                      LoadSize{"Bytes200000", kModeVga640x480, 200000, 50000},
                      LoadSize{"NotAMultipleOfFour", kModeVga640x480, 153603, 38400},
                      LoadSize{"Empty", kModeVga640x480, 0, 0},
                      LoadSize{"LargestQuartered", kModeVga640x480, 4 * 65535 + 3, 65535},
                      // A quarter no longer fits 16 bits: one picture memory's worth is read.
                      LoadSize{"Bytes300000", kModeVga640x480, 300000, 38400}),
    [](const ::testing::TestParamInfo<LoadSize>& test_case) { return std::string(test_case.param.name); });

TEST_F(PictureLoadTest, AShortHerculesFileFillsTheTopRowsAndLeavesTheRestDark) {
  use_mode(kModeHercules);
  // The file has 62 + 20 * 90 + 45 = 1907 bytes: rows 0 to 19 are whole and row 20 ends after 45
  // bytes.
  const size_t whole_rows = 20;
  const size_t partial_bytes = 45;
  const std::vector<uint8_t> file =
      pattern_bytes(kHerculesHeader + whole_rows * kHerculesRow + partial_bytes, 29);
  write_disk_file("HERC.PIC", file);
  load({"HERC.PIC"});
  // Rows 0 to 15 hold the status line's two text rows.
  for (uint16_t row = 16; row < 24; ++row) {
    for (uint16_t column = 0; column < kHerculesRow; ++column) {
      const size_t file_offset = kHerculesHeader + row * kHerculesRow + column;
      // Row 20 follows the file up to byte 44 and is 0 from byte 45 on; rows 21 to 23 lie wholly
      // past the end of the file.
      const uint8_t expected =
          file_offset < file.size() && (row < whole_rows || column < partial_bytes) ? file[file_offset] : 0;
      // hercules_address takes a pixel column, hence the byte column times 8.
      ASSERT_EQ(hercules_byte(station::hercules_address(static_cast<uint16_t>(column * 8), row)), expected)
          << "row " << row << " byte " << column;
    }
  }
  EXPECT_EQ(station.state.load_active, 0);
}

TEST_F(PictureLoadTest, AHerculesFileStopsAtTheBottomOfTheScreen) {
  use_mode(kModeHercules);
  const std::vector<uint8_t> file = pattern_bytes(kHerculesHeader + 400 * kHerculesRow, 30);
  write_disk_file("TALL.PIC", file);
  load({"TALL.PIC"});
  // The file holds 400 rows but the screen shows 348, numbered 0 to 347, so the last 52 must be
  // dropped.
  const uint16_t last_row = 347;
  EXPECT_EQ(hercules_byte(station::hercules_address(0, last_row)),
            file[kHerculesHeader + last_row * kHerculesRow]);
  // Row 348 would land in bank 0 below row 344: it stays dark.
  EXPECT_EQ(hercules_byte(87 * 90), 0);
}

TEST_F(PictureLoadTest, ALoadOnCgaEndsWithTheLoadFlagsCleared) {
  use_mode(station::kModeCga320x200);
  load({"MISSING.PIC"});
  EXPECT_EQ(station.state.load_active, 0);
  EXPECT_EQ(station.state.tool_busy, 0);
}

}  // namespace
}  // namespace store_test
