// DOS drives, directories, searches and files on host directories.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "pc/dos/dos.h"
#include "pc/pc.h"
#include "pc/scratch_directory.h"

namespace fs = std::filesystem;

namespace pc {
namespace {

constexpr size_t kTransferAreaBytes = 43;
constexpr uint8_t kUntouched = 0xAA;
constexpr uint16_t kDataSegment = 0x3000;  // free conventional memory for transfers
constexpr uint8_t kRead = 0;
constexpr uint8_t kReadWrite = 2;
constexpr uint16_t kDirectoryAttribute = 0x10;
constexpr uint8_t kDriveC = 2;

class DosFilesTest : public ::testing::Test {
 protected:
  DosFilesTest() {
    fs::create_directories(drive_);
    fs::create_directories(outside_);
    scratch_.write_file("outside/secret.txt", "SECRET");
    pc_.dos().map_drive('C', drive_);
    area_.fill(kUntouched);
    pc_.dos().set_transfer_area(area_);
  }

  Dos& dos() { return pc_.dos(); }
  fs::path write(const fs::path& relative, std::string_view contents) {
    return scratch_.write_file(fs::path("drive") / relative, contents);
  }
  std::string found_name() const {
    return std::string(reinterpret_cast<const char*>(area_.data() + 0x1E));  // up to its NUL
  }
  uint32_t found_size() const {
    return area_[0x1A] | area_[0x1B] << 8 | area_[0x1C] << 16 | static_cast<uint32_t>(area_[0x1D]) << 24;
  }
  std::vector<std::string> find_all(std::string_view pattern, uint16_t attributes = 0) {
    std::vector<std::string> names;
    for (bool found = dos().find_first(pattern, attributes); found; found = dos().find_next()) {
      names.push_back(found_name());
    }
    return names;
  }
  std::string current_directory(uint8_t drive = 0) {
    std::array<uint8_t, 64> buffer{};
    if (!dos().current_directory(drive, buffer)) return "<carry>";
    return std::string(reinterpret_cast<const char*>(buffer.data()));
  }
  std::string read_all(uint16_t handle) {
    std::string contents;
    std::array<uint8_t, 7> chunk{};
    for (;;) {
      const DosResult result = dos().read(handle, chunk);
      if (result.carry || result.value == 0) return contents;
      contents.append(reinterpret_cast<const char*>(chunk.data()), result.value);
    }
  }
  void fill_memory(uint16_t count, uint8_t first) {
    for (uint16_t i = 0; i < count; ++i) pc_.write8(kDataSegment, i, static_cast<uint8_t>(first + i));
  }
  std::vector<std::string> host_names(const fs::path& directory) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::ScratchDirectory scratch_;
  fs::path drive_ = scratch_.path() / "drive";
  fs::path outside_ = scratch_.path() / "outside";
  Pc pc_;
  std::array<uint8_t, kTransferAreaBytes> area_{};
};

TEST_F(DosFilesTest, ListingShowsOnlyPlainFilesWithDosNamesInNameOrder) {
  write("pic.dat", "12345");
  write("korapix.000", "");
  write("NOEXT", "x");
  write("readme.markdown", "not 8.3");
  write("LongFileName.txt", "not 8.3");
  write(".hidden", "dot file");
  write("a b.txt", "blank");
  write("con.txt", "device name");
  write("two.dots.txt", "two dots");
  fs::create_directories(drive_ / "sub");
  write("sub/inner.txt", "inside");
  EXPECT_EQ(find_all("*.*"), (std::vector<std::string>{"KORAPIX.000", "NOEXT", "PIC.DAT"}));
  EXPECT_EQ(find_all("*.*", kDirectoryAttribute),
            (std::vector<std::string>{"KORAPIX.000", "NOEXT", "PIC.DAT", "SUB"}));
  EXPECT_FALSE(dos().find_next());  // the search is over
}

TEST_F(DosFilesTest, PatternsSelectLikeDos) {
  for (const char* name :
       {"KORAPIX.000", "KORAPIX.001", "korapix.010", "PIC.DAT", "NOEXT", "sub/INNER.TXT"}) {
    write(name, "x");
  }
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"*", {"NOEXT"}},
      {"KORAPIX.*", {"KORAPIX.000", "KORAPIX.001", "KORAPIX.010"}},
      {"k*.0?0", {"KORAPIX.000", "KORAPIX.010"}},
      {"?IC.DAT", {"PIC.DAT"}},
      {"P?.DAT", {}},
      {"pic.dat", {"PIC.DAT"}},
      {"*.TXT", {}},
      {"SUB\\*.*", {"INNER.TXT"}},
      {"c:\\sub\\inner.TXT", {"INNER.TXT"}},
      {"MISSING\\*.*", {}},
  };
  for (const auto& [pattern, expected] : cases) EXPECT_EQ(find_all(pattern), expected) << pattern;
}

TEST_F(DosFilesTest, FindRecordHoldsAttributeTimeDateSizeAndName) {
  const fs::path file = write("big.pic", std::string(70000, 'x'));
  namespace chrono = std::chrono;
  const chrono::sys_seconds when = chrono::sys_days{chrono::year{2001} / 2 / 3} + chrono::hours(12) +
                                   chrono::minutes(34) + chrono::seconds(56);
  fs::last_write_time(file, chrono::file_clock::from_sys(when));
  area_[0x1E + 8] = 'Z';  // "BIG.PIC" ends at 0x25; the rest of the name field stays
  ASSERT_TRUE(dos().find_first("BIG.PIC", 0));
  EXPECT_EQ(area_[0x15], 0x20);
  EXPECT_EQ(found_size(), 70000u);
  EXPECT_EQ(found_name(), "BIG.PIC");
  EXPECT_EQ(area_[0x1E + 8], 'Z');
  EXPECT_EQ(area_[0], kUntouched);
  const std::time_t seconds_since_epoch = chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds_since_epoch, &local);
  const int time = area_[0x16] | area_[0x17] << 8;
  const int date = area_[0x18] | area_[0x19] << 8;
  EXPECT_EQ(time, local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  EXPECT_EQ(date, (local.tm_year + 1900 - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
}

TEST_F(DosFilesTest, OpenMatchesNamesWithoutRegardToCase) {
  write("korapix.000", "lower");
  write("Pic.Dat", "mixed");
  for (const char* name : {"KORAPIX.000", "korapix.000", "KoRaPiX.000"}) {
    const DosResult opened = dos().open(name, kRead);
    ASSERT_FALSE(opened.carry) << name;
    EXPECT_GE(opened.value, 5);
    EXPECT_EQ(read_all(opened.value), "lower");
    EXPECT_FALSE(dos().close(opened.value).carry);
  }
  const DosResult mixed = dos().open("PIC.DAT", kRead);
  ASSERT_FALSE(mixed.carry);
  EXPECT_EQ(read_all(mixed.value), "mixed");
}

TEST_F(DosFilesTest, HostFilesWithoutDosNamesCannotBeOpened) {
  write("LongFileName.txt", "x");
  write("readme.markdown", "x");
  for (const char* name : {"LongFileName.txt", "LONGFILE.TXT", "readme.markdown", "README.MAR"}) {
    const DosResult opened = dos().open(name, kRead);
    EXPECT_TRUE(opened.carry) << name;
    EXPECT_EQ(opened.value, kFileNotFound) << name;
  }
}

TEST_F(DosFilesTest, ReadsIntoPcMemoryThroughTheBus) {
  write("planes.dat", "ABCDEFGH");
  pc_.video_bios().set_mode(VideoBios::kVga640x480Mode);
  pc_.out8(VgaAdapter::kSequencerIndex, 0x02);  // map mask
  pc_.out8(VgaAdapter::kSequencerData, 0x04);   // plane 2 only
  const DosResult opened = dos().open("PLANES.DAT", kRead);
  ASSERT_FALSE(opened.carry);
  const DosResult read = dos().read(opened.value, 100, FarPointer{0xA000, 0x0010});
  ASSERT_FALSE(read.carry);
  EXPECT_EQ(read.value, 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(pc_.vga().plane_byte(2, 0x10 + i), 'A' + i);
    EXPECT_EQ(pc_.vga().plane_byte(0, 0x10 + i), 0);
  }
  EXPECT_EQ(dos().read(opened.value, 100, FarPointer{kDataSegment, 0}).value, 0);  // end of file
}

TEST_F(DosFilesTest, CreateNewWritesAnUpperCaseFileAndNeverOverwrites) {
  write("korapix.000", "KEEP");
  const DosResult taken = dos().create_new("KORAPIX.000", 0);
  EXPECT_TRUE(taken.carry);
  EXPECT_EQ(taken.value, kFileExists);
  EXPECT_EQ(testing::read_file(drive_ / "korapix.000"), "KEEP");

  const DosResult created = dos().create_new("korapix.001", 0);
  ASSERT_FALSE(created.carry);
  fill_memory(1000, 7);
  const DosResult written = dos().write(created.value, 1000, FarPointer{kDataSegment, 0});
  ASSERT_FALSE(written.carry);
  EXPECT_EQ(written.value, 1000);
  EXPECT_FALSE(dos().close(created.value).carry);
  const std::string contents = testing::read_file(drive_ / "KORAPIX.001");
  ASSERT_EQ(contents.size(), 1000u);
  EXPECT_EQ(static_cast<uint8_t>(contents[999]), static_cast<uint8_t>(7 + 999));
  EXPECT_EQ(dos().create_new("KORAPIX.001", 0).value, kFileExists);
  EXPECT_EQ(host_names(drive_), (std::vector<std::string>{"KORAPIX.001", "korapix.000"}));
}

TEST_F(DosFilesTest, CreateNewDoesNotFollowALinkOfTheSameName) {
  fs::create_symlink(outside_ / "planted.txt", drive_ / "SAVE.PIC");  // dangling, points outside
  const DosResult created = dos().create_new("SAVE.PIC", 0);
  EXPECT_TRUE(created.carry);
  EXPECT_FALSE(fs::exists(outside_ / "planted.txt"));
}

TEST_F(DosFilesTest, ASizeLimitMakesAFullDiskWithAShortWrite) {
  write("old.dat", std::string(500, 'o'));
  dos().map_drive('C', drive_, 500 + 1500);
  const DosResult created = dos().create_new("NEW.DAT", 0);
  ASSERT_FALSE(created.carry);
  fill_memory(1000, 0);
  EXPECT_EQ(dos().write(created.value, 1000, FarPointer{kDataSegment, 0}).value, 1000);
  const DosResult second = dos().write(created.value, 1000, FarPointer{kDataSegment, 0});
  EXPECT_FALSE(second.carry);
  EXPECT_EQ(second.value, 500);
  EXPECT_EQ(dos().write(created.value, 1000, FarPointer{kDataSegment, 0}).value, 0);
  EXPECT_FALSE(dos().close(created.value).carry);
  EXPECT_EQ(fs::file_size(drive_ / "NEW.DAT"), 1500u);
  EXPECT_TRUE(dos().remove("NEW.DAT"));
  EXPECT_FALSE(fs::exists(drive_ / "NEW.DAT"));
}

TEST_F(DosFilesTest, HandlesAreCheckedAndAccessIsEnforced) {
  write("ro.dat", "data");
  const DosResult opened = dos().open("RO.DAT", kRead);
  ASSERT_FALSE(opened.carry);
  EXPECT_EQ(dos().write(opened.value, 1, FarPointer{kDataSegment, 0}).value, kAccessDenied);
  EXPECT_TRUE(dos().write(opened.value, 1, FarPointer{kDataSegment, 0}).carry);
  std::array<uint8_t, 4> buffer{};
  for (const uint16_t handle : std::initializer_list<uint16_t>{0, 4, 19, 20, 0xFFFF}) {
    const DosResult result = dos().read(handle, buffer);
    EXPECT_TRUE(result.carry);
    EXPECT_EQ(result.value, kInvalidHandle);
  }
  EXPECT_FALSE(dos().close(opened.value).carry);
  EXPECT_EQ(dos().close(opened.value).value, kInvalidHandle);
  EXPECT_EQ(dos().read(opened.value, buffer).value, kInvalidHandle);
  EXPECT_EQ(dos().open("RO.DAT", 3).value, kAccessDenied);
}

TEST_F(DosFilesTest, TheHandleTableRunsOut) {
  write("a.dat", "a");
  std::vector<uint16_t> handles;
  for (;;) {
    const DosResult opened = dos().open("A.DAT", kRead);
    if (opened.carry) {
      EXPECT_EQ(opened.value, kTooManyOpenFiles);
      break;
    }
    handles.push_back(opened.value);
  }
  EXPECT_EQ(handles.size(), 15u);  // 5 to 19
  EXPECT_FALSE(dos().close(handles[3]).carry);
  EXPECT_EQ(dos().open("A.DAT", kRead).value, handles[3]);
}

TEST_F(DosFilesTest, ReadWriteHandleReadsBackWhatWasWritten) {
  write("rw.dat", "0123456789");
  const DosResult opened = dos().open("RW.DAT", kReadWrite);
  ASSERT_FALSE(opened.carry);
  std::array<uint8_t, 4> head{};
  EXPECT_EQ(dos().read(opened.value, head).value, 4);
  fill_memory(2, 'a');
  EXPECT_EQ(dos().write(opened.value, 2, FarPointer{kDataSegment, 0}).value, 2);
  EXPECT_EQ(read_all(opened.value), "6789");
  EXPECT_FALSE(dos().close(opened.value).carry);
  EXPECT_EQ(testing::read_file(drive_ / "rw.dat"), "0123ab6789");
}

TEST_F(DosFilesTest, InjectedFailuresGiveAccessDenied) {
  write("a.dat", "abc");
  dos().inject_open_failure(true);
  EXPECT_EQ(dos().open("A.DAT", kRead).value, kAccessDenied);
  EXPECT_TRUE(dos().create_new("B.DAT", 0).carry);
  EXPECT_FALSE(fs::exists(drive_ / "B.DAT"));
  dos().inject_open_failure(false);
  const DosResult opened = dos().open("A.DAT", kRead);
  ASSERT_FALSE(opened.carry);
  dos().inject_read_failure(true);
  std::array<uint8_t, 3> buffer{};
  const DosResult failed = dos().read(opened.value, buffer);
  EXPECT_TRUE(failed.carry);
  EXPECT_EQ(failed.value, kAccessDenied);
  EXPECT_TRUE(dos().read(opened.value, 3, FarPointer{kDataSegment, 0}).carry);
  dos().inject_read_failure(false);
  EXPECT_EQ(read_all(opened.value), "abc");
}

TEST_F(DosFilesTest, VanishedFilesAndDrivesAreNotFound) {
  write("gone.dat", "x");
  ASSERT_TRUE(dos().find_first("*.*", 0));
  fs::remove(drive_ / "gone.dat");
  EXPECT_EQ(dos().open("GONE.DAT", kRead).value, kFileNotFound);
  EXPECT_FALSE(dos().remove("GONE.DAT"));
  fs::remove_all(drive_);
  EXPECT_FALSE(dos().find_first("*.*", 0));
  EXPECT_TRUE(dos().open("GONE.DAT", kRead).carry);
  EXPECT_TRUE(dos().create_new("NEW.DAT", 0).carry);
  EXPECT_FALSE(dos().change_directory("\\"));
}

TEST_F(DosFilesTest, ChangeDirectoryAndCurrentDirectory) {
  fs::create_directories(drive_ / "pictures" / "Fax");
  write("pictures/Fax/noon.pic", "noon");
  EXPECT_EQ(current_directory(), "");
  const std::pair<std::string_view, std::string_view> steps[] = {
      {"PICTURES", "PICTURES"},
      {"fax", "PICTURES\\FAX"},
      {"..", "PICTURES"},
      {".\\FAX\\.", "PICTURES\\FAX"},
      {"\\", ""},
      {"C:\\pictures\\fax\\", "PICTURES\\FAX"},
      {"..\\..", ""},
      {"c:pictures", "PICTURES"},
      {"C:", "PICTURES"},
  };
  for (const auto& [path, expected] : steps) {
    EXPECT_TRUE(dos().change_directory(path)) << path;
    EXPECT_EQ(current_directory(), expected) << path;
  }
  for (const std::string_view refused : {"MISSING", "FAX\\NOON.PIC", "\\..", "..\\..", "", "D:\\"}) {
    EXPECT_FALSE(dos().change_directory(refused)) << refused;
    EXPECT_EQ(current_directory(), "PICTURES") << refused;
  }
  EXPECT_EQ(current_directory(kDriveC + 1), "PICTURES");
  EXPECT_EQ(current_directory(4), "<carry>");  // D: is not mapped
  EXPECT_EQ(current_directory(27), "<carry>");
  // Names with a directory part are taken from the current directory.
  EXPECT_EQ(find_all("FAX\\*.PIC"), std::vector<std::string>{"NOON.PIC"});
  const DosResult opened = dos().open("fax\\noon.pic", kRead);
  ASSERT_FALSE(opened.carry);
  EXPECT_EQ(read_all(opened.value), "noon");
}

TEST_F(DosFilesTest, DrivesKeepTheirOwnCurrentDirectories) {
  const fs::path other = scratch_.path() / "other";
  fs::create_directories(other / "pics");
  scratch_.write_file("other/pics/d.pic", "d");
  EXPECT_EQ(dos().current_drive(), kDriveC);
  dos().select_drive(3);  // D: not mapped yet
  EXPECT_EQ(dos().current_drive(), kDriveC);
  dos().map_drive('d', other);
  EXPECT_TRUE(dos().change_directory("D:\\PICS"));
  EXPECT_EQ(current_directory(), "");  // C: unchanged
  EXPECT_EQ(current_directory(4), "PICS");
  dos().select_drive(3);
  EXPECT_EQ(dos().current_drive(), 3);
  EXPECT_EQ(current_directory(), "PICS");
  EXPECT_EQ(find_all("*.*"), std::vector<std::string>{"D.PIC"});
  EXPECT_EQ(find_all("C:*.*"), std::vector<std::string>{});
  dos().select_drive(200);
  EXPECT_EQ(dos().current_drive(), 3);
}

TEST_F(DosFilesTest, SymlinksInsideTheDriveWork) {
  write("real.dat", "real");
  fs::create_directories(drive_ / "realdir");
  write("realdir/in.dat", "in");
  fs::create_symlink(drive_ / "real.dat", drive_ / "ALIAS.DAT");
  fs::create_directory_symlink(drive_ / "realdir", drive_ / "ALIASDIR");
  const DosResult opened = dos().open("ALIAS.DAT", kRead);
  ASSERT_FALSE(opened.carry);
  EXPECT_EQ(read_all(opened.value), "real");
  EXPECT_TRUE(dos().change_directory("ALIASDIR"));
  EXPECT_EQ(find_all("*.*"), std::vector<std::string>{"IN.DAT"});
  EXPECT_TRUE(dos().remove("\\ALIAS.DAT"));  // the link goes, its target stays
  EXPECT_TRUE(fs::exists(drive_ / "real.dat"));
}

// Names an operator could type to reach outside the drive, or that are no DOS file names.
TEST_F(DosFilesTest, HostileNamesFindNothingAndTouchNothing) {
  write("A", "plain");
  write("sub/x", "x");
  fs::create_symlink(outside_ / "secret.txt", drive_ / "LINKOUT.TXT");
  fs::create_directory_symlink(outside_, drive_ / "LINKDIR");
  fs::create_symlink("../outside/secret.txt", drive_ / "RELOUT.TXT");
  ASSERT_TRUE(dos().change_directory("SUB"));
  const std::string_view hostile[] = {
      "..\\..\\etc\\passwd",
      "..\\..\\outside\\secret.txt",
      "\\..\\x",
      "\\..\\outside\\SECRET.TXT",
      "C:\\..\\outside\\secret.txt",
      "C:..\\..\\x",
      "/etc/passwd",
      "../outside/secret.txt",
      "..\\LINKOUT.TXT",
      "\\RELOUT.TXT",
      "\\LINKDIR\\SECRET.TXT",
      "\\LINKDIR\\*.*",
      "NUL",
      "\\CON.TXT",
      "prn",
      "AUX.DAT",
      "\\COM1",
      "LPT2.X",
      "A*B",
      "\\A?",
      "BAD\x01NAME",
      "TAB\tNAME",
      std::string_view("NUL\0.TXT", 8),
      "\\\\server\\share",
      "Z:\\X",
      "1:\\X",
      ":X",
      "TOOLONGNAME.TXT",
      "\\A.TOOL",
      "",
  };
  for (const std::string_view name : hostile) {
    SCOPED_TRACE(std::string(name));
    EXPECT_TRUE(dos().open(name, kRead).carry);
    EXPECT_TRUE(dos().open(name, kReadWrite).carry);
    EXPECT_TRUE(dos().create_new(name, 0).carry);
    EXPECT_FALSE(dos().remove(name));
    EXPECT_FALSE(dos().change_directory(name));
    if (name.find_first_of("*?") == std::string_view::npos) {
      EXPECT_FALSE(dos().find_first(name, 0));
    }
    EXPECT_EQ(current_directory(), "SUB");
  }
  EXPECT_TRUE(find_all("\\LINKDIR\\*.*", kDirectoryAttribute).empty());
  EXPECT_EQ(find_all("\\*.*", kDirectoryAttribute), (std::vector<std::string>{"A", "SUB"}));
  EXPECT_EQ(host_names(outside_), std::vector<std::string>{"secret.txt"});
  EXPECT_EQ(testing::read_file(outside_ / "secret.txt"), "SECRET");
  EXPECT_EQ(host_names(drive_ / "sub"), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace pc
