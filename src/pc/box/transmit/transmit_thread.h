#pragma once
// The transmitter for a sink that can be written ahead (a file): the station's thread hands the
// line's changes, the keying and the flushes through a ring of words, and a thread of its own
// makes the same calls on the BoxTransmitter, in the same order, that the station's thread would
// make in place, but for the calls that leave the line as it is, which are not handed over: the
// thread renders at its changes, and the samples are the same whenever the rendering is done.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <span>
#include <thread>

#include "pc/box/ring_count.h"
#include "pc/box/single_producer_ring.h"
#include "pc/box/transmit/box_transmitter.h"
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
      if (words_.written() == room_until_) make_room();
      const size_t count = std::min<size_t>(words.size() - done, room_until_ - words_.written());
      // The room never reaches past the ring's end (room_until).
      std::memcpy(&words_[words_.written()], words.data() + done, count * sizeof(int64_t));
      words_.advance(count);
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
    if (words_.written() == room_until_) [[unlikely]]
      make_room();
    words_[words_.written()] = word;
    words_.advance();
  }

  // Publishes what is written, every kPublishedAtOnce words, and waits for room in a full ring.
  [[gnu::noinline]] void make_room();

  void publish() {
    words_.publish();
    room_until_ = room_until();
  }

  // Where the words written next must be published: at the next multiple of kPublishedAtOnce
  // (so that the room never reaches past the ring's end), or before the ring is full.
  uint64_t room_until() const {
    return std::min(words_.written() + words_.room(), (words_.written() | (kPublishedAtOnce - 1)) + 1);
  }

  void wait_for_thread();

  // The thread's side.
  // The next word; 0 once the station has stopped the thread (a message cut short by the ring's
  // publishing, of which nothing is rendered).
  int64_t pop() {
    if (!wait_for_words()) return 0;
    const int64_t word = words_[words_.taken()];
    words_.take();
    return word;
  }

  bool stopping() const { return words_.stopped_by_writing_side(); }

  // Returns once there is a word to take (true) or the station has stopped the thread (false).
  bool wait_for_words() {
    if (words_.ready() > 0) return true;
    words_.hand_back();  // room for a waiting station
    return words_.wait_for_slots();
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
  std::exception_ptr error_;
  SingleProducerRing<int64_t, kCapacity> words_{RingSlots::kZeroed};
  alignas(64) RingCount answered_;
  // The station's own, on a cache line of their own.
  alignas(64) uint64_t room_until_ = kPublishedAtOnce;  // where push must publish or wait for room
  uint64_t requests_ = 0;
  bool space_;  // the line as last handed over
  std::thread thread_;
};

}  // namespace pc
