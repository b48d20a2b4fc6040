#pragma once
// A count of a ring between two threads (slots written, taken, answers given): one thread moves
// it on, the other waits for it to reach a count. A move costs a system call only when the
// waiting thread has gone to sleep and asked to be woken at no more than the new count.
// (std::atomic's own wait and notify share the C++ library's waiter slots among all addresses,
// so while any thread waits anywhere every notify is a system call: some 28,000 in a FAX encode,
// nearly all of them waking nobody.) Counts only grow; one thread at a time waits for a count.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>

namespace pc {

class RingCount {
 public:
  RingCount() = default;
  RingCount(const RingCount&) = delete;
  RingCount& operator=(const RingCount&) = delete;

  uint64_t load(std::memory_order order = std::memory_order_acquire) const { return count_.load(order); }

  // Sets the count (what was written before it is seen by the thread that sees the count) and
  // wakes the waiting thread if it sleeps and asked for no more than `count`, or in any case
  // with `wake_anyway`.
  void publish(uint64_t count, bool wake_anyway = false) {
    count_.store(count, std::memory_order_seq_cst);
    uint64_t wanted = wanted_.load(std::memory_order_seq_cst);
    // The request is taken with the wake, so that the publishes that come before the woken
    // thread runs again make no system call of their own.
    if (wanted != kNoSleeper && (wake_anyway || count >= wanted) &&
        wanted_.compare_exchange_strong(wanted, kNoSleeper, std::memory_order_seq_cst))
      wake();
  }

  // Waits until the count has reached `least` and returns it: with `spin`, a spin of some tens
  // of microseconds first (the other thread mostly gets there within it, and a thread put to
  // sleep takes longer than that to wake), then asleep until a publish reaches `wake_at` (at
  // least `least`: a thread far quicker than the other asks to be woken only once there is much
  // to do, and then does not spin) or wakes it anyway.
  uint64_t wait_for(uint64_t least, uint64_t wake_at, bool spin = true) {
    constexpr int kSpins = 2048;
    for (int spun = 0; spin && spun < kSpins; ++spun) {
      const uint64_t count = count_.load(std::memory_order_acquire);
      if (count >= least) return count;
      pause();
    }
    wake_at = std::max({wake_at, least, kNoSleeper + 1});
    while (true) {
      // The epoch is read before this thread says what it waits for: a publish that comes after
      // the count's load below sees the request and, if it meets it, moves the epoch on, so the
      // futex either finds the epoch moved or is woken.
      const uint32_t epoch = epoch_.load(std::memory_order_seq_cst);
      wanted_.store(wake_at, std::memory_order_seq_cst);
      const uint64_t count = count_.load(std::memory_order_seq_cst);
      if (count < least) {
        ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&epoch_), FUTEX_WAIT_PRIVATE, epoch, nullptr,
                  nullptr, 0);
      }
      wanted_.store(kNoSleeper, std::memory_order_seq_cst);
      if (count >= least) return count;
      const uint64_t after = count_.load(std::memory_order_acquire);
      if (after >= least) return after;
    }
  }

  // Waits until the count is past `seen`, woken at its first move.
  uint64_t wait_past(uint64_t seen) { return wait_for(seen + 1, seen + 1); }

 private:
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                    std::atomic<uint32_t>::is_always_lock_free,
                "the futex waits on the atomic's own word");
  static constexpr uint64_t kNoSleeper = 0;  // in wanted_: no thread sleeps on the count

  void wake() {
    epoch_.fetch_add(1, std::memory_order_seq_cst);
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&epoch_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr,
              0);
  }

  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  std::atomic<uint64_t> count_{0};
  std::atomic<uint32_t> epoch_{0};
  std::atomic<uint64_t> wanted_{kNoSleeper};  // the count the sleeping thread asked to be woken at
};

}  // namespace pc
