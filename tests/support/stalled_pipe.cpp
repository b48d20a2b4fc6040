#include "support/stalled_pipe.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace test_support {

namespace {
using namespace std::chrono_literals;
constexpr auto kStill = 500ms;  // no change for this long: the writer is waiting
}  // namespace

StalledPipe::StalledPipe(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) return;
  // Open without waiting for a writer; the writer's open then finds a reader at once.
  reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader_ < 0) return;
  drain_ = std::thread([this] {
    char discarded[65536];
    while (reading_) {
      if (::read(reader_, discarded, sizeof discarded) <= 0) std::this_thread::sleep_for(5ms);
    }
  });
}

StalledPipe::~StalledPipe() {
  stop_reading();
  if (reader_ >= 0) ::close(reader_);
}

void StalledPipe::stop_reading() {
  reading_ = false;
  if (drain_.joinable()) drain_.join();
}

bool StalledPipe::wait_until_stalled(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int last = -1;
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    int queued = 0;
    if (::ioctl(reader_, FIONREAD, &queued) != 0) return false;
    const auto now = std::chrono::steady_clock::now();
    if (queued != last) {
      last = queued;
      since = now;
    } else if (queued > 0 && now - since >= kStill) {
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

}  // namespace test_support
