#pragma once
// A station on a fresh PC with drive C: on an empty temporary directory, picture memory
// allocated as start-up does, Caps Lock on, and the DOS string output recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "display/display_modes.h"
#include "pc/pc.h"
#include "state/station.h"
#include "store/picture_memory.h"

namespace store_test {

namespace fs = std::filesystem;

inline constexpr uint16_t kPlaneParagraphs = 0x0960;  // 38400 bytes
inline constexpr size_t kBlockBytes = station::kPictureMemoryPlaneBytes;

struct StringOutput {
  pc::CursorPosition cursor;
  std::string text;
  pc::StationTime time;
};

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : station(machine) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("korapix_store_") + test->test_suite_name() + "_" + test->name() + "_" +
                       std::to_string(std::random_device{}());
    std::replace(name.begin(), name.end(), '/', '_');
    disk = fs::temp_directory_path() / name;
    fs::create_directories(disk);
    machine.dos().map_drive('C', disk);
    for (auto& segment : station.state.plane_seg) {
      const pc::DosResult block = machine.dos().allocate(kPlaneParagraphs);
      EXPECT_FALSE(block.carry);
      segment = block.value;
    }
    machine.write8(pc::kBiosDataSegment, pc::Keyboard::kFlagByteOffset, 0x60);  // Caps and Num Lock
    machine.clock().set_power_off_at(pc::seconds(600));  // a test waiting for keys never hangs
    machine.observer().string_output = [this](pc::CursorPosition cursor, std::string_view text) {
      strings.push_back({cursor, std::string(text), machine.clock().now()});
    };
  }
  ~StoreTest() override {
    std::error_code ignored;
    fs::remove_all(disk, ignored);
  }

  // The EGA/VGA modes through their display keys, CGA and Hercules as start-up leaves them.
  void use_mode(uint8_t mode) {
    auto& s = station.state;
    for (const station::DisplayRow& row : station::kDisplayTable) {
      if (row.video_mode == mode) {
        station::select_display(station, row.key);
        return;
      }
    }
    s.video_mode = mode;
    s.grey_max = mode == station::kModeHercules ? 1 : 3;
    station::set_display_mode(station);
  }

  // Every byte of the first 38400 of each plane, different from plane to plane.
  void fill_screen_with_pattern(uint32_t seed) {
    std::mt19937 random(seed);
    for (int k = 0; k < 4; ++k) {
      for (uint32_t i = 0; i < kBlockBytes; ++i)
        machine.vga().set_plane_byte(k, i, static_cast<uint8_t>(random()));
    }
  }

  std::vector<uint8_t> screen_planes(size_t bytes_per_plane = kBlockBytes) const {
    std::vector<uint8_t> bytes;
    for (int k = 0; k < 4; ++k) {
      for (uint32_t i = 0; i < bytes_per_plane; ++i) bytes.push_back(machine.vga().plane_byte(k, i));
    }
    return bytes;
  }

  std::vector<uint8_t> picture_memory() const {
    std::vector<uint8_t> bytes;
    for (uint16_t segment : station.state.plane_seg) {
      for (uint32_t i = 0; i < kBlockBytes; ++i) {
        bytes.push_back(machine.read_linear(pc::linear_address(segment, static_cast<uint16_t>(i))));
      }
    }
    return bytes;
  }

  size_t speaker_sounds_since(pc::StationTime since) const {
    const auto& intervals = machine.pit().speaker_intervals();
    return static_cast<size_t>(
        std::count_if(intervals.begin(), intervals.end(),
                      [since](const pc::SpeakerInterval& i) { return i.start >= since; }));
  }

  bool was_written(std::string_view text) const {
    return std::any_of(strings.begin(), strings.end(),
                       [text](const StringOutput& s) { return s.text == text; });
  }

  // Keys pressed a while after now, when the load has flushed the type-ahead buffer, one every
  // 20 ms: the BIOS buffer holds only 15.
  void type_line_at(double seconds_from_now, const std::string& line) {
    pc::StationTime when = machine.clock().now() + pc::seconds(seconds_from_now);
    for (char c : line) {
      const std::optional<pc::KeyInfo> key = pc::key_for_character(c);
      ASSERT_TRUE(key) << c;
      machine.clock().at(when, [this, key] { machine.keyboard().press(*key); });
      when += pc::milliseconds(20);
    }
    machine.clock().at(when, [this] { machine.keyboard().press(*pc::key_named("Enter")); });
  }

  // The first bytes of each plane lie under the status line (two text rows of up to 16 scan
  // lines of 80 bytes), which every store, restore and load rewrites; comparisons skip them.
  static std::vector<uint8_t> below_status_line(std::vector<uint8_t> planes,
                                                size_t bytes_per_plane = kBlockBytes) {
    for (int k = 0; k < 4; ++k) {
      std::fill_n(planes.begin() + k * bytes_per_plane, std::min(kStatusLineBytes, bytes_per_plane), 0);
    }
    return planes;
  }
  static constexpr size_t kStatusLineBytes = 2 * 16 * 80;

  void write_disk_file(const fs::path& relative, const std::vector<uint8_t>& bytes) const {
    fs::create_directories((disk / relative).parent_path());
    std::ofstream out(disk / relative, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  std::vector<uint8_t> read_disk_file(const fs::path& relative) const {
    std::ifstream in(disk / relative, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  static std::vector<uint8_t> pattern_bytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() | 1);  // never 0: told from a cleared screen
    return bytes;
  }

  pc::Pc machine;
  station::Station station;
  fs::path disk;
  std::vector<StringOutput> strings;
};

}  // namespace store_test
