#pragma once
// A FIFO whose reader takes everything until told to stop, then nothing: the writer on the
// other end is left waiting, as behind a player that has hung.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace test_support {

class StalledPipe {
 public:
  // Makes the FIFO at `path` and starts reading it; opened() says whether that went.
  explicit StalledPipe(const std::filesystem::path& path);
  ~StalledPipe();
  StalledPipe(const StalledPipe&) = delete;
  StalledPipe& operator=(const StalledPipe&) = delete;

  bool opened() const { return reader_ >= 0; }
  void stop_reading();
  // True once the pipe holds what the writer gave it and has taken nothing more for a while:
  // the writer waits. (A full pipe may hold less than its size: each write takes whole pages.)
  bool wait_until_stalled(std::chrono::seconds limit);

 private:
  int reader_ = -1;
  std::atomic<bool> reading_{true};
  std::thread drain_;
};

}  // namespace test_support
