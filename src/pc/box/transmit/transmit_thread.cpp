#include "pc/box/transmit/transmit_thread.h"

#include <algorithm>

namespace pc {

TransmitThread::TransmitThread(BoxTransmitter& transmitter, bool keyed)
    : transmitter_(transmitter), keyed_(keyed), space_(transmitter.line_space) {
  thread_ = std::thread([this] { run(); });
}

TransmitThread::~TransmitThread() {
  words_.stop_taking_side();  // wakes the thread wherever it is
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
  if (words_.room() == 0) {
    words_.wait_for_room();  // only this side stops the ring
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
    if (!wait_for_words() || stopping()) return;
    // The line's changes among the words handed over, up to the ring's end, go together.
    const size_t at = words_.taken() & (kCapacity - 1);
    const std::span<const int64_t> words(&words_[words_.taken()],
                                         std::min<uint64_t>(words_.ready(), kCapacity - at));
    if (words.front() >= 0) {
      size_t taken = 0;
      if (!failed) attempt(failed, [&] { taken = transmitter_.take_line_changes(words, keyed_); });
      if (failed)
        taken = static_cast<size_t>(
            std::find_if(words.begin(), words.end(), [](int64_t word) { return word < 0; }) - words.begin());
      words_.take(taken);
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
