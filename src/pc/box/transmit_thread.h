#pragma once
// The transmitter for a sink that can be written ahead (a file): the station's thread hands the
// line's changes, the keying and the flushes through a ring of words, and a thread of its own
// makes the same calls on the BoxTransmitter, in the same order, that the station's thread would
// make in place, but for the calls that leave the line as it is, which are not handed over: the
// thread renders at its changes, and the samples are the same whenever the rendering is done.
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <thread>

#include "pc/box/box_transmitter.h"
#include "pc/box/ring_count.h"
#include "pc/station_time.h"
#include "pc/uart.h"

namespace pc {

class TransmitThread {
 public:
  TransmitThread(BoxTransmitter& transmitter, bool keyed);
  // Stops the thread; what it has not taken yet is dropped (the sink may be gone).
  ~TransmitThread();
  TransmitThread(const TransmitThread&) = delete;
  TransmitThread& operator=(const TransmitThread&) = delete;

  void line_changed(StationTime when, bool space) {
    if (space == space_) return;
    space_ = space;
    if (when >= 0) {
      push(line_change_word(when, space));
    } else {
      push(kMark + kChangeBeforeZero);
      push(when);
      push(space ? 1 : 0);
    }
  }

  // The UART's words: the line's changes from time 0 on, each to the other level than the one
  // before. When the first changes the line, they go into the ring as they are (a line change's
  // word is its ring word), a room at a time, published where pushing them one by one would
  // publish them; else one by one.
  void line_change_words(std::span<const int64_t> words) {
    if (words.empty()) return;
    const int64_t first = words.front();
    if (first < 0 || ((first & 1) != 0) == space_) {
      for (const int64_t word : words) {
        const LineChange change = line_change_of_word(word);
        line_changed(change.when, change.space);
      }
      return;
    }
    for (size_t done = 0; done < words.size();) {
      if (local_produced_ == room_until_) make_room();
      const size_t count = std::min<size_t>(words.size() - done, room_until_ - local_produced_);
      // The room never reaches past the ring's end (room_until).
      std::memcpy(&ring_[local_produced_ & (kCapacity - 1)], words.data() + done, count * sizeof(int64_t));
      local_produced_ += count;
      done += count;
    }
    space_ = (words.back() & 1) != 0;
  }

  void modem_control_changed(StationTime when, bool keyed) {
    push(kMark + kKeying);
    push(when);
    push(keyed ? 1 : 0);
  }

  // Renders up to `when` and hands the sink every sample rendered, then waits for the thread;
  // rethrows what the thread's rendering or the sink threw (then and at every later flush:
  // after it the thread renders nothing more).
  void flush(StationTime when);

  // Waits until the thread has taken every word handed over (before it is stopped).
  void drain();

 private:
  enum Kind : int64_t { kChangeBeforeZero = 1, kKeying, kFlush, kDrain };
  static constexpr int64_t kMark = INT64_MIN;               // below every word that is a line change
  static constexpr uint64_t kCapacity = uint64_t{1} << 14;  // words, a power of two
  static constexpr uint64_t kPublishedAtOnce = 512;         // a power of two, a part of kCapacity
  static_assert(kCapacity % kPublishedAtOnce == 0 && std::has_single_bit(kPublishedAtOnce));

  // The station's side.
  void push(int64_t word) {
    if (local_produced_ == room_until_) [[unlikely]]
      make_room();
    ring_[local_produced_ & (kCapacity - 1)] = word;
    ++local_produced_;
  }

  // Publishes what is written, every kPublishedAtOnce words, and waits for room in a full ring.
  [[gnu::noinline]] void make_room();

  void publish() {
    produced_.publish(local_produced_);
    room_until_ = room_until();
  }

  // Where the words written next must be published: at the next multiple of kPublishedAtOnce
  // (so that the room never reaches past the ring's end), or before the ring is full.
  uint64_t room_until() const {
    return std::min(known_consumed_ + kCapacity, (local_produced_ | (kPublishedAtOnce - 1)) + 1);
  }

  void wait_for_thread();

  // The thread's side.
  int64_t pop() {
    wait_for_words();
    return ring_[local_consumed_++ & (kCapacity - 1)];
  }

  // A word taken after the stop may be none the station wrote (a message cut short by the ring's
  // publishing); nothing of it is rendered.
  bool stopping() const { return stop_.load(std::memory_order_acquire); }

  // Returns once there is a word to take.
  void wait_for_words() {
    if (local_consumed_ != known_produced_) return;
    consumed_.publish(local_consumed_);  // room for a waiting station
    uint64_t produced = produced_.load();
    if (produced == local_consumed_) produced = produced_.wait_past(local_consumed_);
    known_produced_ = produced;
  }

  void answer() { answered_.publish(answered_.load(std::memory_order_relaxed) + 1); }

  void run();

  void change(StationTime when, bool space, bool& failed);

  template <typename Action>
  void attempt(bool& failed, Action action) {
    try {
      action();
    } catch (...) {
      error_ = std::current_exception();  // read by the station after the next answer
      failed = true;
    }
  }

  BoxTransmitter& transmitter_;
  bool keyed_;  // the thread's own: the keying as far as the words taken reach
  std::unique_ptr<int64_t[]> ring_;
  std::exception_ptr error_;
  std::atomic<bool> stop_{false};
  // Each side's indices on cache lines of their own, so that the two threads do not share one.
  alignas(64) RingCount produced_;
  alignas(64) RingCount consumed_;
  alignas(64) RingCount answered_;
  alignas(64) uint64_t local_produced_ = 0;  // the station's own
  uint64_t known_consumed_ = 0;
  uint64_t room_until_ = kPublishedAtOnce;  // where push must publish or wait for room
  uint64_t requests_ = 0;
  bool space_;                               // the line as last handed over
  alignas(64) uint64_t local_consumed_ = 0;  // the thread's own
  uint64_t known_produced_ = 0;
  std::thread thread_;
};

}  // namespace pc
