#pragma once
// The receive side of the radio interface box: audio in, through one of two circuits, to the
// times at which CTS changes. The audio is cleaned first: a sample that is not a number or is
// infinite counts as silence (and is counted), and samples are limited to 18 dB above full
// scale, so one wild value disturbs only the milliseconds around it.
#include <cstdint>
#include <limits>
#include <memory>
#include <variant>
#include <vector>

#include "pc/box/audio.h"
#include "pc/box/receive_adaptive.h"
#include "pc/box/receive_circuit.h"
#include "pc/box/receive_comparator.h"
#include "pc/box/receive_discriminator.h"
#include "pc/box/receive_edges.h"
#include "pc/box/receive_pipeline.h"

namespace pc {

class BoxReceiver {
 public:
  void set_circuit(ReceiveCircuit circuit) { circuit_ = circuit; }
  ReceiveCircuit circuit() const { return circuit_; }
  // Starts afresh on `source` (nullptr: no audio). Rates below 8000 Hz are refused. A source
  // that can be read ahead is read on a thread of its own, with the same edges.
  void attach(AudioSource* source);
  // The same, always reading on the caller's thread.
  void attach_in_place(AudioSource* source);
  // The first edge after `after`, reading audio as far as needed to be sure of none up to
  // `limit`; Uart::kNoChange when there is none (yet). The UART polls far more often than edges
  // come: a question the last answer still settles is answered from it, without reading.
  // The next question usually asks after that answer: the edge found after it answers it.
  StationTime next_change_after(StationTime after, StationTime limit) {
    if (after >= answered_after_) {
      if (answer_ == kNone) {
        if (limit <= answered_limit_) return kNone;
      } else if (after < answer_) {
        return answer_;
      } else if (const StationTime* edge = edges_.step_past_cursor(after)) {
        return remember(after, limit, *edge);
      }
    }
    return find_change_after(after, limit);
  }
  // How far station time may go without reading more than the source has ready.
  StationTime known_until() const {
    if (!source_ || ended_ || pipeline_) return kNone;  // a file, or no more audio to wait for
    return live_known_until();
  }
  bool ended() const { return ended_; }
  StationTime end_time() const;
  // Samples that were not numbers or were infinite, taken as silence.
  int64_t bad_samples() const { return bad_samples_; }

 private:
  friend class ReceivePipeline;

  static constexpr StationTime kNone = std::numeric_limits<StationTime>::max();  // Uart::kNoChange

  // Out of line, so that the answers settled without reading cost the UART's polls no more than a few
  // comparisons. The last answer, when it is an edge, is the one at the edges' cursor.
  [[gnu::noinline]] StationTime find_change_after(StationTime after, StationTime limit);
  StationTime remember(StationTime after, StationTime limit, StationTime answer) {
    answered_after_ = after;
    answered_limit_ = limit;
    answer_ = answer;
    return answer;
  }
  StationTime live_known_until() const;
  // Makes every sample a number within the limit; returns how many were not numbers.
  static int64_t clean(std::span<float> samples);
  // Reads and filters one block of up to `wanted` samples; false once the source has ended.
  bool read_block(size_t wanted = kBlockSamples);
  // Filters a block read and cleaned elsewhere, `bad` of whose samples were not numbers; an
  // empty one is the source's end (false).
  bool receive_block(std::span<float> samples, int64_t bad);
  static constexpr size_t kBlockSamples = 4096;
  StationTime decision_window() const { return edges_.decision_window(); }
  int64_t samples_ahead() const;

  ReceiveCircuit circuit_ = ReceiveCircuit::kComparator;
  AudioSource* source_ = nullptr;
  int64_t sample_rate_hz_ = 0;
  double nanoseconds_per_sample_ = 0;
  std::variant<ReceiveComparator, ReceiveDiscriminator, ReceiveAdaptive> filter_;
  ReceiveEdges edges_;
  int64_t processed_samples_ = 0;
  int64_t bad_samples_ = 0;
  bool ended_ = false;
  std::vector<float> block_;
  std::unique_ptr<ReceivePipeline> pipeline_;  // reading ahead, when the source allows
  // The last answer found by reading: edges only ever come later than those found, so the first
  // edge after `answered_after_` is also the first after any time before it; "none" holds for any
  // later question that looks no further, until audio is read again.
  StationTime answered_after_ = kNone;  // none yet
  StationTime answered_limit_ = 0;
  StationTime answer_ = 0;
};

}  // namespace pc
