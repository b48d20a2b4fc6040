#pragma once
// What passes between the station's thread and the window's: the latest screen (with the mouse
// pointer's state) one way, operator input the other. Neither side waits for the other long.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "host/run/script.h"
#include "pc/video/renderer.h"

namespace host {

struct PointerState {
  bool visible = false;
  int x = 0;  // screen pixels of the current mode
  int y = 0;
  bool operator==(const PointerState&) const = default;
};

struct ScreenFrame {
  pc::RgbImage image;
  PointerState pointer;
  uint64_t serial = 0;  // grows with every published change
};

// One station publishes, one window takes; only the rows that changed are copied either way.
class FrameExchange {
 public:
  // Publishes the station's screen, of which the rows in `changed` differ from the image
  // published last (a new size counts as every row).
  void publish(const pc::RgbImage& image, pc::RowBand changed, PointerState pointer) {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      const bool resized = image.width != latest_.image.width || image.height != latest_.image.height;
      if (latest_.serial != 0 && !resized && changed.empty() && pointer == latest_.pointer) return;
      if (resized) {
        latest_.image = image;
        pending_ = {0, image.height};
      } else {
        copy_rows(image, latest_.image, changed);
        pending_.add(changed);
      }
      latest_.pointer = pointer;
      ++latest_.serial;
      wake = waker_;
    }
    if (wake) wake();
  }
  // Called after each new frame, outside the lock: the window wakes its event loop with it.
  void set_waker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
  }
  // Brings `out` up to the latest frame if that is newer; `changed` gets the rows of its image
  // that changed (every row when its size did).
  bool take_if_newer(ScreenFrame& out, pc::RowBand* changed) {
    std::lock_guard lock(mutex_);
    if (latest_.serial == out.serial) return false;
    if (out.image.width != latest_.image.width || out.image.height != latest_.image.height) {
      out.image = latest_.image;
      *changed = {0, latest_.image.height};
    } else {
      copy_rows(latest_.image, out.image, pending_);
      *changed = pending_;
    }
    pending_ = {};
    out.pointer = latest_.pointer;
    out.serial = latest_.serial;
    return true;
  }

 private:
  static void copy_rows(const pc::RgbImage& from, pc::RgbImage& to, pc::RowBand rows) {
    if (rows.empty()) return;
    std::copy(from.at(0, rows.top),
              from.at(0, rows.top) + static_cast<ptrdiff_t>(rows.bottom - rows.top) * from.width * 3,
              to.at(0, rows.top));
  }
  std::mutex mutex_;
  ScreenFrame latest_;
  pc::RowBand pending_;  // rows changed since the window last took a frame
  std::function<void()> waker_;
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
