#pragma once
// A ring of slots between two threads: one writes slots and publishes them, the other takes
// them and hands their room back. Each side keeps its own index and the last count of the
// other's it has seen, on cache lines of their own, and looks at the other's count only when
// what it knows runs out; the counts are RingCount's, so a side is woken only while it sleeps.
// Either side may stop the other: the count it publishes then is kStopped, which is past any
// count the other waits for.
#include <bit>
#include <cstdint>
#include <memory>

#include "pc/box/ring_count.h"

namespace pc {

// Whether a ring's slots start as zeros or as whatever the allocation holds (slots that are
// always written before they are read).
enum class RingSlots { kZeroed, kWrittenFirst };

template <typename Slot, uint64_t kCapacity>
class SingleProducerRing {
  static_assert(std::has_single_bit(kCapacity), "indices wrap by a mask");

 public:
  static constexpr uint64_t kStopped = UINT64_MAX;

  explicit SingleProducerRing(RingSlots start)
      : slots_(start == RingSlots::kZeroed ? std::make_unique<Slot[]>(kCapacity)
                                           : std::make_unique_for_overwrite<Slot[]>(kCapacity)) {}
  SingleProducerRing(const SingleProducerRing&) = delete;
  SingleProducerRing& operator=(const SingleProducerRing&) = delete;

  // The slot a count falls on.
  Slot& operator[](uint64_t index) { return slots_[index & (kCapacity - 1)]; }
  const Slot& operator[](uint64_t index) const { return slots_[index & (kCapacity - 1)]; }

  // The writing side.
  uint64_t written() const { return written_; }
  // Slots known to be free: taken and handed back as far as this side has seen.
  uint64_t room() const { return kCapacity - (written_ - known_taken_); }
  void advance(uint64_t count = 1) { written_ += count; }
  // Makes what is written visible to the taking side; wakes it if it sleeps and asked for no
  // more, or in any case with `wake_anyway`.
  void publish(bool wake_anyway = false) { published_.publish(written_, wake_anyway); }
  // Waits until at least `free` slots are free (asleep, until the taking side hands back that
  // many; spinning first only for one slot, which mostly comes soon); false once the taking side
  // has stopped the ring.
  bool wait_for_room(uint64_t free = 1) {
    if (room() >= free) return true;
    const uint64_t least = written_ - kCapacity + free;
    const uint64_t taken = handed_back_.wait_for(least, least, free == 1);
    if (taken == kStopped) return false;
    known_taken_ = taken;
    return true;
  }
  // Stops the taking side: a wait of its returns false, and it sees stopped_by_writing_side().
  void stop_taking_side() { published_.publish(kStopped, true); }

  // The taking side.
  uint64_t taken() const { return taken_; }
  // Slots published and not yet taken, as far as this side has seen.
  uint64_t ready() const { return known_published_ - taken_; }
  void take(uint64_t count = 1) { taken_ += count; }
  // The last `count` slots taken, to be taken again (their room not handed back meanwhile).
  void put_back(uint64_t count) { taken_ -= count; }
  // Hands the room of the slots taken back to the writing side, waking it if it waits for it.
  void hand_back() { handed_back_.publish(taken_); }
  // Waits until a slot is ready (asleep, until the writing side has published `wake_at` ready
  // slots or wakes it anyway; spinning first only when any slot will do); false once the writing
  // side has stopped the ring.
  bool wait_for_slots(uint64_t wake_at = 1) {
    if (ready() > 0) return true;
    const uint64_t published = published_.wait_for(taken_ + 1, taken_ + wake_at, wake_at == 1);
    if (published == kStopped) return false;
    known_published_ = published;
    return true;
  }
  // Stops the writing side: a wait of its returns false, and it sees stopped_by_taking_side().
  void stop_writing_side() { handed_back_.publish(kStopped, true); }

  // Whether the other side has stopped this one.
  bool stopped_by_writing_side() const { return published_.load(std::memory_order_relaxed) == kStopped; }
  bool stopped_by_taking_side() const { return handed_back_.load(std::memory_order_relaxed) == kStopped; }

 private:
  std::unique_ptr<Slot[]> slots_;
  alignas(64) RingCount published_;
  alignas(64) RingCount handed_back_;
  alignas(64) uint64_t written_ = 0;  // the writing side's own
  uint64_t known_taken_ = 0;
  alignas(64) uint64_t taken_ = 0;  // the taking side's own
  uint64_t known_published_ = 0;
};

}  // namespace pc
