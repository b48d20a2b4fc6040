#pragma once
// A PC with the station on it, in a known state, for tests of the station's operations.
#include <filesystem>
#include <string>
#include <string_view>

#include "control/startup.h"
#include "pc/dos/program_segment.h"
#include "pc/pc.h"
#include "state/station.h"

namespace test_support {

// A fresh directory under the system's temporary directory, removed at the end.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct StationFixture {
  explicit StationFixture(const pc::PcConfig& config = {}) : pc(config), st(pc) {}

  // Runs start-up with `tail`; on the VGA path a key (Enter) is waiting so the help screen
  // does not hold it up. The Enter stays in the buffer as on the real station.
  void start(std::string_view tail, bool press_enter = true);
  void press(std::string_view key_name);
  // Schedules a key press `seconds_from_now` into station time.
  void press_later(double seconds_from_now, std::string_view key_name);

  pc::Pc pc;
  station::Station st;
};

}  // namespace test_support
