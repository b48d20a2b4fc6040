/*
 * Checks station::save_picture, which creates the next free KORAPIX file on drive C:, stores the
 * screen in picture memory and writes the four planes to the file. The name in
 * station.state.save_name lasts from one save to the next, so several tests save more than once to
 * see where the numbering goes on. Failures are followed through the message on the status line,
 * the number of speaker sounds, the observer's save_failed call and what is left on the disk.
 */
#include "store/picture_files.h"
#include "store/store_fixture.h"
#include "timing/timer_services.h"

namespace store_test {
namespace {

using station::kModeVga640x480;

// The leading blank belongs to the text, since the tests compare the whole string.
constexpr std::string_view kDiskFull = " DISK FULL: CHANGE DRIVE/PATH or MEDIA";

std::string picture_name(int counter) {
  // Gives KORAPIX.007 for 7 and KORAPIX.098 for 98. The counter must stay within 0 to 99: with
  // three digits the unsigned subtraction below would wrap round.
  const std::string digits = std::to_string(counter);
  return "KORAPIX.0" + std::string(2 - digits.size(), '0') + digits;
}

class PictureSaveTest : public StoreTest {
 protected:
  void take_names(int first, int last) {
    // One byte is enough to take a name, and the size later tells such a file from a saved
    // picture.
    for (int n = first; n <= last; ++n) write_disk_file(picture_name(n), {1});
  }
  std::string next_name() const {
    return std::string(reinterpret_cast<const char*>(station.state.save_name.data()), 11);
  }
};

TEST_F(PictureSaveTest, TwoSavesInMode12hMakeTwoNumberedFilesOfTheFourPlanes) {
  use_mode(kModeVga640x480);
  fill_screen_with_pattern(11);
  const std::vector<uint8_t> screen = screen_planes();
  const pc::StationTime start = machine.clock().now();
  station::save_picture(station);
  EXPECT_EQ(speaker_sounds_since(start), 3u);  // the store's key beep, then two
  station::save_picture(station);
  EXPECT_EQ(below_status_line(read_disk_file("KORAPIX.000")), below_status_line(screen));
  EXPECT_EQ(read_disk_file("KORAPIX.001").size(), 153600u);
  EXPECT_EQ(below_status_line(picture_memory()), below_status_line(screen));
  EXPECT_EQ(station.state.plane_bytes, 38400);
}

struct ModeFileSize {
  uint8_t video_mode;
  size_t file_bytes;
};

class SaveSizeTest : public PictureSaveTest, public ::testing::WithParamInterface<ModeFileSize> {};

TEST_P(SaveSizeTest, TheFileHoldsTheVisibleRowsOfEachPlane) {
  use_mode(GetParam().video_mode);
  fill_screen_with_pattern(12);
  station::save_picture(station);
  const size_t plane_bytes = GetParam().file_bytes / 4;
  // The same plane size goes to all three calls, so that plane k starts at the same offset on both
  // sides and its status line part is blanked in the right place.
  EXPECT_EQ(below_status_line(read_disk_file("KORAPIX.000"), plane_bytes),
            below_status_line(screen_planes(plane_bytes), plane_bytes));
}

// The size is bytes a row times rows times four planes: 40 * 200 * 4 = 32000 for mode 0x0D and 80
// * 350 * 4 = 112000 for 0x10.
INSTANTIATE_TEST_SUITE_P(Modes, SaveSizeTest,
                         ::testing::Values(ModeFileSize{0x0D, 32000}, ModeFileSize{0x0E, 64000},
                                           ModeFileSize{0x10, 112000}, ModeFileSize{0x12, 153600}));

class NoSaveDisplayTest : public PictureSaveTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(NoSaveDisplayTest, CgaAndHerculesLeaveTheDiskAndTheSpeakerAlone) {
  use_mode(GetParam());
  const pc::StationTime start = machine.clock().now();
  station::save_picture(station);
  EXPECT_TRUE(fs::is_empty(disk));
  EXPECT_EQ(speaker_sounds_since(start), 0u);
  EXPECT_EQ(next_name(), "KORAPIX.000");
}

INSTANTIATE_TEST_SUITE_P(Displays, NoSaveDisplayTest, ::testing::Values(0x05, 0x40));

TEST_F(PictureSaveTest, TheCounterCarriesFromNineToTen) {
  use_mode(kModeVga640x480);
  take_names(0, 9);
  station::save_picture(station);
  EXPECT_EQ(read_disk_file("KORAPIX.010").size(), 153600u);
  // After a save the name is still the one just written; the next save finds it taken and goes on
  // from there.
  EXPECT_EQ(next_name(), "KORAPIX.010");
}

// A save with no name it can create loses the picture: the operator hears the alarm under the
// disk-full message, the host is told, and the counter stays at 98 for the next try.
TEST_F(PictureSaveTest, WithNoNameToCreateTheSaveSaysDiskFullAndTheNextSaveTries98First) {
  use_mode(kModeVga640x480);
  std::vector<std::string> failed;
  machine.observer().save_failed = [&](std::string_view name) { failed.emplace_back(name); };
  take_names(0, 98);
  const pc::StationTime start = machine.clock().now();
  station::save_picture(station);
  // The alarm is all that sounds. The store's beep is missing, so the save gives up on the name
  // before it copies the screen.
  EXPECT_EQ(speaker_sounds_since(start), static_cast<size_t>(station::kAlarmBursts));
  ASSERT_FALSE(strings.empty());
  EXPECT_EQ(strings.back().text, kDiskFull);
  EXPECT_EQ(station.state.disk_full, 0);
  EXPECT_EQ(failed, std::vector<std::string>{"KORAPIX.098"});
  // 99 was free all along, but the numbering stops at 98.
  EXPECT_FALSE(fs::exists(disk / "KORAPIX.099"));
  EXPECT_EQ(next_name(), "KORAPIX.098");
  // Still the one byte from take_names: a taken name is not overwritten.
  EXPECT_EQ(read_disk_file("KORAPIX.098").size(), 1u);

  // This frees the very name the counter stands at, so the next save succeeds without any change
  // to the state.
  fs::remove(disk / "KORAPIX.098");
  station::save_picture(station);
  EXPECT_EQ(read_disk_file("KORAPIX.098").size(), 153600u);
  EXPECT_EQ(failed.size(), 1u);

  const pc::StationTime again = machine.clock().now();
  station::save_picture(station);  // 98 taken now: gives up at once, and says so again
  EXPECT_EQ(speaker_sounds_since(again), static_cast<size_t>(station::kAlarmBursts));
  EXPECT_EQ(failed.size(), 2u);
  EXPECT_FALSE(fs::exists(disk / "KORAPIX.099"));
}

// A directory that takes no new file (gone, or read-only) is the same: every name is refused.
TEST_F(PictureSaveTest, ADirectoryThatRefusesNewFilesSaysDiskFull) {
  use_mode(kModeVga640x480);
  int failed = 0;
  machine.observer().save_failed = [&](std::string_view) { ++failed; };
  // With its directory gone, drive C: cannot take a new file under any name.
  fs::remove_all(disk);
  const pc::StationTime start = machine.clock().now();
  station::save_picture(station);
  EXPECT_EQ(speaker_sounds_since(start), static_cast<size_t>(station::kAlarmBursts));
  EXPECT_EQ(strings.back().text, kDiskFull);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(next_name(), "KORAPIX.098");
}

TEST_F(PictureSaveTest, AFullDiskDuringTheThirdPlaneShowsTheMessageAndLeavesNoFile) {
  use_mode(kModeVga640x480);
  // The drive has room for 77800 bytes: two whole planes and the first 1000 bytes of the third.
  machine.dos().map_drive('C', disk, 2 * 38400 + 1000);
  const pc::StationTime start = machine.clock().now();
  station::save_picture(station);
  EXPECT_TRUE(fs::is_empty(disk));
  // The partly written file is gone and the counter has not moved, so the save after the drive has
  // room again can use 000.
  EXPECT_EQ(next_name(), "KORAPIX.000");
  EXPECT_EQ(station.state.disk_full, 0);
  // The message is the last text written: it stays on the status line through the alarm.
  ASSERT_FALSE(strings.empty());
  EXPECT_EQ(strings.back().text, kDiskFull);
  EXPECT_EQ(strings.back().cursor.row, 0);
  const auto& intervals = machine.pit().speaker_intervals();
  // Counting from the moment the message was written shows that the whole alarm comes after it.
  EXPECT_EQ(speaker_sounds_since(strings.back().time), static_cast<size_t>(station::kAlarmBursts));
  EXPECT_EQ(speaker_sounds_since(start), 1u + station::kAlarmBursts);  // the store's beep first
  EXPECT_GT(intervals.back().start, strings.back().time);

  machine.dos().map_drive('C', disk);  // room again
  station::save_picture(station);
  EXPECT_EQ(read_disk_file("KORAPIX.000").size(), 153600u);
}

}  // namespace
}  // namespace store_test
