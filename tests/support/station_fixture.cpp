#include "support/station_fixture.h"

#include <atomic>
#include <stdexcept>

#include <unistd.h>

namespace test_support {

TemporaryDirectory::TemporaryDirectory() {
  static std::atomic<int> counter{0};
  path_ = std::filesystem::temp_directory_path() /
          ("korapix-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

void StationFixture::start(std::string_view tail, bool press_enter) {
  pc::write_command_tail(pc, tail);
  if (press_enter) press("Enter");
  station::run_startup(st);
}

void StationFixture::press(std::string_view key_name) {
  const auto key = pc::key_named(key_name);
  if (!key) throw std::invalid_argument("no key named " + std::string(key_name));
  pc.keyboard().press(*key);
}

void StationFixture::press_later(double seconds_from_now, std::string_view key_name) {
  const std::string name(key_name);
  pc.clock().at(pc.clock().now() + pc::seconds(seconds_from_now), [this, name] { press(name); });
}

}  // namespace test_support
