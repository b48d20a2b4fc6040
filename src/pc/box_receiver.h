#pragma once
// The receive side of the radio interface box: audio in, through one of two circuits, to the
// times at which CTS changes. The audio is cleaned first: a sample that is not a number or is
// infinite counts as silence (and is counted), and samples are limited to 18 dB above full
// scale, so one wild value disturbs only the milliseconds around it.
#include <cstdint>
#include <variant>
#include <vector>

#include "pc/audio.h"
#include "pc/receive_comparator.h"
#include "pc/receive_discriminator.h"
#include "pc/receive_edges.h"

namespace pc {

enum class ReceiveCircuit {
  kComparator,     // the plain hardware circuit: the default
  kDiscriminator,  // an FM discriminator that hears tones through noise
};

class BoxReceiver {
 public:
  void set_circuit(ReceiveCircuit circuit) { circuit_ = circuit; }
  ReceiveCircuit circuit() const { return circuit_; }
  // Starts afresh on `source` (nullptr: no audio). Rates below 8000 Hz are refused.
  void attach(AudioSource* source);
  // The first edge after `after`, reading audio as far as needed to be sure of none up to
  // `limit`; Uart::kNoChange when there is none (yet).
  StationTime next_change_after(StationTime after, StationTime limit);
  // How far station time may go without reading more than the source has ready.
  StationTime known_until() const;
  bool ended() const { return ended_; }
  StationTime end_time() const;
  // Samples that were not numbers or were infinite, taken as silence.
  int64_t bad_samples() const { return bad_samples_; }

 private:
  void process(std::span<float> samples);
  StationTime decision_window() const { return edges_.decision_window(); }
  int64_t samples_ahead() const;

  ReceiveCircuit circuit_ = ReceiveCircuit::kComparator;
  AudioSource* source_ = nullptr;
  int64_t sample_rate_hz_ = 0;
  double nanoseconds_per_sample_ = 0;
  std::variant<ReceiveComparator, ReceiveDiscriminator> filter_;
  ReceiveEdges edges_;
  int64_t processed_samples_ = 0;
  int64_t bad_samples_ = 0;
  bool ended_ = false;
  std::vector<float> block_;
};

}  // namespace pc
