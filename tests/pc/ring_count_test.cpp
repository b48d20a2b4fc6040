#include "pc/box/ring_count.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "pc/box/single_producer_ring.h"

namespace pc {
namespace {

// Two threads hand a count back and forth, as a ring's two sides do: each waits for the
// other's move before its own. Every so often one side dawdles past the other's spin, so the
// other goes to sleep and must be woken by the publish; a lost wake-up hangs the test.
TEST(RingCount, EveryMoveReachesTheThreadWaitingForIt) {
  constexpr uint64_t kRounds = 3000;
  RingCount forth;
  RingCount back;
  std::thread other([&] {
    uint64_t seen = 0;
    for (uint64_t round = 1; round <= kRounds; ++round) {
      seen = forth.wait_past(seen);
      ASSERT_EQ(seen, round);
      if (round % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
      back.publish(round);
    }
  });
  uint64_t answered = 0;
  for (uint64_t round = 1; round <= kRounds; ++round) {
    if (round % 89 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    forth.publish(round);
    answered = back.wait_past(answered);
    ASSERT_EQ(answered, round);
  }
  other.join();
  EXPECT_EQ(forth.load(), kRounds);
  EXPECT_EQ(back.load(), kRounds);
}

// A count already past what the waiter saw returns at once, whatever it is.
TEST(RingCount, AWaitForACountAlreadyMovedReturnsIt) {
  RingCount count;
  count.publish(7);
  EXPECT_EQ(count.wait_past(3), 7u);
  EXPECT_EQ(count.wait_past(0), 7u);
}

// A waiter that asks to be woken only at a later count sleeps through the publishes below it
// and wakes at the one that reaches it, or at one that wakes it anyway.
TEST(RingCount, ASleeperIsWokenWhereItAskedOrWhenWokenAnyway) {
  for (const bool anyway : {false, true}) {
    RingCount count;
    RingCount asleep_soon;
    uint64_t woke_with = 0;
    std::thread waiter([&] {
      asleep_soon.publish(1);
      woke_with = count.wait_for(1, 10);
    });
    asleep_soon.wait_past(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // past the waiter's spin, mostly
    count.publish(anyway ? 1 : 10, anyway);
    waiter.join();
    EXPECT_EQ(woke_with, anyway ? 1u : 10u);
  }
}

// Every slot written reaches the taking side once, in order, through a ring much smaller than
// what passes, with each side asking for more than one slot before it is woken.
TEST(SingleProducerRing, EverySlotPassesOnceInOrder) {
  constexpr uint64_t kSlots = 100000;
  SingleProducerRing<uint64_t, 8> ring(RingSlots::kWrittenFirst);
  std::thread writer([&] {
    for (uint64_t value = 1; value <= kSlots; ++value) {
      if (ring.room() == 0) {
        ring.publish(true);  // the taking side may wait for what is written
        ASSERT_TRUE(ring.wait_for_room(3));
        ASSERT_GE(ring.room(), 3u);
      }
      ring[ring.written()] = value;
      ring.advance();
      if (value % 5 == 0) ring.publish();
    }
    ring.publish(true);
  });
  uint64_t expected = 1;
  while (expected <= kSlots) {
    if (ring.ready() == 0) {
      ring.hand_back();
      ASSERT_TRUE(ring.wait_for_slots(4));
    }
    ASSERT_EQ(ring[ring.taken()], expected);
    ring.take();
    ++expected;
  }
  writer.join();
}

// Either side stops the other wherever it waits: the wait returns false and the stop is seen.
TEST(SingleProducerRing, EitherSideStopsTheOtherInItsWait) {
  {
    SingleProducerRing<int, 4> ring(RingSlots::kZeroed);
    std::thread taker([&] {
      EXPECT_FALSE(ring.wait_for_slots());
      EXPECT_TRUE(ring.stopped_by_writing_side());
    });
    ring.stop_taking_side();
    taker.join();
  }
  {
    SingleProducerRing<int, 4> ring(RingSlots::kZeroed);
    ring.advance(4);  // full
    std::thread writer([&] {
      EXPECT_FALSE(ring.wait_for_room());
      EXPECT_TRUE(ring.stopped_by_taking_side());
    });
    ring.stop_writing_side();
    writer.join();
  }
}

}  // namespace
}  // namespace pc
