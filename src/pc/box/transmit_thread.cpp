#include "pc/box/transmit_thread.h"

#include <algorithm>

namespace pc {

TransmitThread::TransmitThread(BoxTransmitter& transmitter, bool keyed)
    : transmitter_(transmitter),
      keyed_(keyed),
      ring_(new int64_t[kCapacity]()),
      space_(transmitter.line_space) {
  thread_ = std::thread([this] { run(); });
}

TransmitThread::~TransmitThread() {
  stop_.store(true, std::memory_order_release);
  // Wakes the thread wherever it is: it takes one word more (whatever the ring holds there),
  // sees the stop and ends.
  produced_.publish(local_produced_ + 1);
  thread_.join();
}

void TransmitThread::flush(StationTime when) {
  push(kMark + kFlush);
  push(when);
  wait_for_thread();
  if (error_) std::rethrow_exception(error_);
}

void TransmitThread::drain() {
  push(kMark + kDrain);
  wait_for_thread();
}

void TransmitThread::make_room() {
  publish();
  while (local_produced_ - known_consumed_ == kCapacity) {
    uint64_t consumed = consumed_.load();
    if (consumed == known_consumed_) consumed = consumed_.wait_past(known_consumed_);
    known_consumed_ = consumed;
    room_until_ = room_until();
  }
}

void TransmitThread::wait_for_thread() {
  ++requests_;
  publish();
  uint64_t done = answered_.load();
  while (done != requests_) done = answered_.wait_past(done);
}

void TransmitThread::run() {
  bool failed = false;  // after a failure only the station's waits are answered
  while (true) {
    wait_for_words();
    if (stopping()) return;
    // The line's changes among the words handed over, up to the ring's end, go together.
    const size_t at = local_consumed_ & (kCapacity - 1);
    const std::span<const int64_t> words(
        &ring_[at], std::min<uint64_t>(known_produced_ - local_consumed_, kCapacity - at));
    if (words.front() >= 0) {
      size_t taken = 0;
      if (!failed) attempt(failed, [&] { taken = transmitter_.take_line_changes(words, keyed_); });
      if (failed)
        taken = static_cast<size_t>(
            std::find_if(words.begin(), words.end(), [](int64_t word) { return word < 0; }) - words.begin());
      local_consumed_ += taken;
      continue;
    }
    const int64_t word = pop();
    switch (word - kMark) {
      case kChangeBeforeZero: {
        const StationTime when = pop();
        const bool space = pop() != 0;
        if (stopping()) return;
        if (!failed) change(when, space, failed);
        break;
      }
      case kKeying: {
        const StationTime when = pop();
        const bool keyed = pop() != 0;
        if (stopping()) return;
        if (!failed) {
          attempt(failed, [&] {
            transmitter_.render(when, keyed_);
            if (keyed != keyed_) transmitter_.restart_vco();
            keyed_ = keyed;
          });
        }
        break;
      }
      case kFlush: {
        const StationTime when = pop();
        if (stopping()) return;
        if (!failed)
          attempt(failed, [&] {
            transmitter_.render(when, keyed_);
            transmitter_.write_pending();
          });
        answer();
        break;
      }
      case kDrain:
        answer();
        break;
      default:
        return;
    }
  }
}

void TransmitThread::change(StationTime when, bool space, bool& failed) {
  attempt(failed, [&] {
    if (transmitter_.render_due(when)) transmitter_.render(when, keyed_);
    transmitter_.line_changed(when, space);
  });
}

}  // namespace pc
