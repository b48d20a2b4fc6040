/*
 * Checks what station::directory_listing writes, using the strings the store fixture records from
 * DOS output. Each test puts entries on the temporary drive C:, clears the strings recorded so
 * far, runs the listing, then looks at texts and cursor positions. The layout check is repeated
 * for three video modes, because the number of names on a line depends on the mode.
 */
#include "store/picture_files.h"
#include "store/store_fixture.h"

namespace store_test {
namespace {

class DirectoryListingTest : public StoreTest {
 protected:
  void make_files(int count) {
    for (int n = 0; n < count; ++n) write_disk_file("FILE" + std::to_string(n) + ".PIC", {1});
  }
  // Where each file name was written, in listing order.
  std::vector<pc::CursorPosition> name_positions() const {
    std::vector<pc::CursorPosition> positions;
    for (const StringOutput& s : strings) {
      // Only names from make_files pass this filter; the drive, directory and line-end strings are
      // left out.
      if (s.text.starts_with("FILE")) positions.push_back(s.cursor);
    }
    return positions;
  }
};

struct SlotCase {
  uint8_t video_mode;
  int names_per_line;
};

class ListingSlotTest : public DirectoryListingTest, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(ListingSlotTest, NamesStandInSixteenColumnSlots) {
  use_mode(GetParam().video_mode);
  make_files(7);
  strings.clear();
  station::directory_listing(station);
  const std::vector<pc::CursorPosition> positions = name_positions();
  ASSERT_EQ(positions.size(), 7u);
  const int per_line = GetParam().names_per_line;
  for (size_t i = 0; i < positions.size(); ++i) {
    // With 5 names a line, name 6 belongs at column 16 * (6 % 5) = 16, one row down; with 2 a
    // line, at column 0, three rows down.
    EXPECT_EQ(positions[i].column, 16 * (static_cast<int>(i) % per_line)) << "name " << i;
    EXPECT_EQ(positions[i].row, positions[0].row + static_cast<int>(i) / per_line) << "name " << i;
  }
  // Each name field is 13 cells: the name, its NUL and the blanks after it.
  const auto field = std::find_if(strings.begin(), strings.end(),
                                  [](const StringOutput& s) { return s.text.starts_with("FILE"); });
  // FILE0.PIC has 9 characters, so with the NUL and 3 blanks it fills the 13 cells. The digit is
  // copied from the string itself, so no listing order is assumed.
  EXPECT_EQ(field->text, std::string("FILE") + field->text[4] + ".PIC" + '\0' + std::string(3, ' '));
}

INSTANTIATE_TEST_SUITE_P(Modes, ListingSlotTest,
                         ::testing::Values(SlotCase{station::kModeVga640x480, 5},
                                           SlotCase{station::kModeEga640x350, 5},
                                           SlotCase{station::kModeEga320x200, 2}));

TEST_F(DirectoryListingTest, TheFirstLineShowsDriveAndPathWithoutABackslash) {
  use_mode(station::kModeVga640x480);
  write_disk_file("PICTURES/FAX/NOON.PIC", {1});
  ASSERT_TRUE(machine.dos().change_directory("\\PICTURES\\FAX"));
  strings.clear();
  station::directory_listing(station);
  ASSERT_GE(strings.size(), 3u);
  // Index 0 holds the opening line end, so the drive comes at 1 and the directory line at 2.
  EXPECT_EQ(strings[1].text, "C:");
  EXPECT_TRUE(strings[2].text.starts_with(std::string("PICTURES\\FAX") + '\0' + ' '));
  EXPECT_EQ(strings[2].text.size(), 66u);  // 64 bytes, LF and CR
  EXPECT_TRUE(was_written(std::string("NOON.PIC") + '\0' + std::string(4, ' ')));
}

TEST_F(DirectoryListingTest, ADirectoryWithoutPlainFilesListsOnlyItsFirstLine) {
  use_mode(station::kModeVga640x480);
  fs::create_directories(disk / "EMPTY");
  strings.clear();
  station::directory_listing(station);
  ASSERT_EQ(strings.size(), 4u);  // line end, drive, directory line, line end
  EXPECT_EQ(strings[3].text, "\r\n");
}

}  // namespace
}  // namespace store_test
