#include "pc/box/ring_count.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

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

}  // namespace
}  // namespace pc
