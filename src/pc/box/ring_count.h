#pragma once
// A count of a ring between two threads (words or slots written, taken, answers given): one
// thread moves it on, the other waits for it to move. A move costs a system call only when the
// waiting thread has gone to sleep. (std::atomic's own wait and notify share the C++ library's
// waiter slots among all addresses, so while any thread waits anywhere every notify is a
// system call: some 28,000 in a FAX encode, nearly all of them waking nobody.)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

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
  // wakes the thread waiting for it, if that one sleeps.
  void publish(uint64_t count) {
    count_.store(count, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) != 0) wake();
  }

  // Waits until the count is no longer `seen` and returns it: a spin of some tens of
  // microseconds first (the other thread mostly gets there within it, and a thread put to sleep
  // takes longer than that to wake), then asleep until a publish wakes it.
  uint64_t wait_past(uint64_t seen) {
    constexpr int kSpins = 2048;
    for (int spin = 0; spin < kSpins; ++spin) {
      const uint64_t count = count_.load(std::memory_order_acquire);
      if (count != seen) return count;
      pause();
    }
    while (true) {
      // The epoch is read before this thread counts itself asleep: a publish that comes after
      // the count's load below sees the sleeper and moves the epoch on, so the futex either
      // finds the epoch moved or is woken.
      const uint32_t epoch = epoch_.load(std::memory_order_seq_cst);
      sleepers_.fetch_add(1, std::memory_order_seq_cst);
      const uint64_t count = count_.load(std::memory_order_seq_cst);
      if (count == seen) {
        ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&epoch_), FUTEX_WAIT_PRIVATE, epoch, nullptr,
                  nullptr, 0);
      }
      sleepers_.fetch_sub(1, std::memory_order_seq_cst);
      if (count != seen) return count;
      const uint64_t after = count_.load(std::memory_order_acquire);
      if (after != seen) return after;
    }
  }

 private:
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                    std::atomic<uint32_t>::is_always_lock_free,
                "the futex waits on the atomic's own word");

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
  std::atomic<uint32_t> sleepers_{0};
};

}  // namespace pc
