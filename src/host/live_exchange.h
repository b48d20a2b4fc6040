#pragma once
// What passes between the station's thread and the window's: the latest screen (with the mouse
// pointer's state) one way, operator input the other. Neither side waits for the other long.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "host/script.h"
#include "pc/renderer.h"

namespace host {

struct ScreenFrame {
  pc::RgbImage image;
  bool pointer_visible = false;
  int pointer_x = 0;  // screen pixels of the current mode
  int pointer_y = 0;
  uint64_t serial = 0;  // grows with every published change
};

class FrameExchange {
 public:
  // Publishes `frame` if it differs from the last one published.
  void publish(ScreenFrame frame) {
    std::lock_guard lock(mutex_);
    if (latest_.serial != 0 && same_picture(frame, latest_)) return;
    frame.serial = latest_.serial + 1;
    latest_ = std::move(frame);
  }
  // Copies the latest frame into `out` if it is newer than `out`.
  bool take_if_newer(ScreenFrame& out) const {
    std::lock_guard lock(mutex_);
    if (latest_.serial == out.serial) return false;
    out = latest_;
    return true;
  }

 private:
  static bool same_picture(const ScreenFrame& a, const ScreenFrame& b) {
    return a.image.width == b.image.width && a.image.height == b.image.height &&
           a.pointer_visible == b.pointer_visible && a.pointer_x == b.pointer_x &&
           a.pointer_y == b.pointer_y && a.image.pixels == b.image.pixels;
  }
  mutable std::mutex mutex_;
  ScreenFrame latest_;
};

// Operator input from the window, in the script's terms, applied by the station's thread.
class InputQueue {
 public:
  void push(ScriptEvent event) {
    std::lock_guard lock(mutex_);
    if (event.action == ScriptAction::Off) off_requested_ = true;
    events_.push_back(std::move(event));
    if (oldest_pushed_ == std::chrono::steady_clock::time_point{})
      oldest_pushed_ = std::chrono::steady_clock::now();
  }
  // The window has been closed: what waits for the sound card gives up.
  bool off_requested() const { return off_requested_; }
  // `pushed` is when the oldest of them arrived (for the pacing figures).
  std::vector<ScriptEvent> take_all(std::chrono::steady_clock::time_point* pushed = nullptr) {
    std::lock_guard lock(mutex_);
    std::vector<ScriptEvent> taken(events_.begin(), events_.end());
    events_.clear();
    if (pushed) *pushed = oldest_pushed_;
    oldest_pushed_ = {};
    return taken;
  }

 private:
  std::mutex mutex_;
  std::deque<ScriptEvent> events_;
  std::atomic<bool> off_requested_{false};
  std::chrono::steady_clock::time_point oldest_pushed_{};
};

}  // namespace host
