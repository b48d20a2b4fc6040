#include "pc/box/sine_thread.h"

#include "pc/box/vco.h"

namespace pc {

SineThread::SineThread(AudioSink& sink, const ToneSineTable& table)
    : sink_(sink),
      rate_hz_(static_cast<double>(sink.sample_rate_hz())),
      table_(table),
      slots_(std::make_unique<Slot[]>(kSlots)) {
  thread_ = std::thread([this] { run(); });
}

SineThread::~SineThread() {
  stop_.store(true, std::memory_order_release);
  produced_.publish(local_produced_ + 1);  // wakes it wherever it is
  thread_.join();
}

void SineThread::finish() {
  next_slot().kind = kFinish;
  publish();
  const uint64_t asked = local_produced_;
  uint64_t done = answered_.load();
  while (done != asked) done = answered_.wait_past(done);
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void SineThread::run() {
  std::array<float, kTransmitBlockSamples> samples;
  bool failed = false;  // after a failure only the waits are answered
  uint64_t taken = 0;
  while (true) {
    uint64_t produced = produced_.load();
    if (produced == taken) produced = produced_.wait_past(taken);
    if (stop_.load(std::memory_order_acquire)) return;
    for (; taken != produced; ++taken) {
      if (stop_.load(std::memory_order_relaxed)) return;
      const Slot& slot = slots_[taken & (kSlots - 1)];
      if (slot.kind == kFinish) {
        answered_.publish(taken + 1);
      } else if (slot.kind == kRestart) {
        phase_ = 0;
      } else if (!failed) {
        try {
          if (slot.kind == kTone) {
            const auto count = static_cast<size_t>(slot.count);
            vco_samples(std::span<const double>(slot.space_ns.data(), count), rate_hz_, table_, phase_,
                        samples.data());
            sink_.write(std::span<const float>(samples.data(), count));
          } else {
            sink_.write_silence(slot.count);
          }
        } catch (...) {
          error_ = std::current_exception();  // read after the next answer
          failed = true;
        }
      }
      consumed_.publish(taken + 1);
    }
  }
}

}  // namespace pc
