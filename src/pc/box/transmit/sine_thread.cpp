#include "pc/box/transmit/sine_thread.h"

#include "pc/box/transmit/vco.h"

namespace pc {

SineThread::SineThread(AudioSink& sink, const ToneSineTable& table)
    : sink_(sink), rate_hz_(static_cast<double>(sink.sample_rate_hz())), table_(table) {
  thread_ = std::thread([this] { run(); });
}

SineThread::~SineThread() {
  slots_.stop_taking_side();  // wakes it wherever it is
  thread_.join();
}

void SineThread::finish() {
  next_slot().kind = kFinish;
  publish();
  const uint64_t asked = slots_.written();
  uint64_t done = answered_.load();
  while (done != asked) done = answered_.wait_past(done);
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void SineThread::run() {
  std::array<float, kTransmitBlockSamples> samples;
  bool failed = false;  // after a failure only the waits are answered
  while (true) {
    if (!slots_.wait_for_slots()) return;
    while (slots_.ready() > 0) {
      if (slots_.stopped_by_writing_side()) return;
      const Slot& slot = slots_[slots_.taken()];
      if (slot.kind == kFinish) {
        answered_.publish(slots_.taken() + 1);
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
      slots_.take();
      slots_.hand_back();
    }
  }
}

}  // namespace pc
