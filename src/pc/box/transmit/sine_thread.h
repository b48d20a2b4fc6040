#pragma once
// The tone's sines and the sink's writes on a thread of their own: the transmitter's rendering
// hands on blocks of each sample's space time, stretches of silence and the VCO's restarts
// through a ring of slots, and they reach the sink in order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <thread>
#include <utility>

#include "pc/box/audio.h"
#include "pc/box/ring_count.h"
#include "pc/box/single_producer_ring.h"
#include "pc/box/transmit/box_transmitter.h"
#include "pc/box/transmit/tone_sample.h"

namespace pc {

class SineThread {
 public:
  SineThread(AudioSink& sink, const ToneSineTable& table);
  // Stops the thread; what it has not taken yet is dropped (the sink may be gone).
  ~SineThread();
  SineThread(const SineThread&) = delete;
  SineThread& operator=(const SineThread&) = delete;

  // The space times of the next block of tone, written straight into its slot: the slot is
  // lent (once there is room) until tone_written hands it on, and nothing else is handed on
  // meanwhile.
  double* tone_space() {
    if (!lent_) lent_ = &next_slot();
    return lent_->space_ns.data();
  }

  void tone_written(size_t count) {
    Slot& slot = *std::exchange(lent_, nullptr);
    slot.kind = kTone;
    slot.count = static_cast<int64_t>(count);
    publish();
  }

  void silence(int64_t count) {
    Slot& slot = next_slot();
    slot.kind = kSilence;
    slot.count = count;
    publish();
  }

  // The VCO starts again from phase 0 (it is keyed).
  void restart() {
    next_slot().kind = kRestart;
    publish();
  }

  // Waits until the sink has had everything handed on; rethrows what the sink threw since the
  // last wait (after it the sink is given nothing more).
  void finish();

 private:
  enum Kind { kTone, kSilence, kRestart, kFinish };
  struct Slot {
    Kind kind;
    int64_t count;  // samples of tone or silence
    std::array<double, kTransmitBlockSamples> space_ns;
  };
  static constexpr uint64_t kSlots = 16;  // a power of two

  Slot& next_slot() {
    slots_.wait_for_room();  // only this side stops the ring
    return slots_[slots_.written()];
  }

  void publish() {
    slots_.advance();
    slots_.publish();
  }

  void run();

  AudioSink& sink_;
  const double rate_hz_;
  const ToneSineTable& table_;
  double phase_ = 0;  // the thread's own
  std::exception_ptr error_;
  SingleProducerRing<Slot, kSlots> slots_{RingSlots::kZeroed};
  alignas(64) RingCount answered_;
  Slot* lent_ = nullptr;  // the slot tone_space lent
  std::thread thread_;
};

}  // namespace pc
