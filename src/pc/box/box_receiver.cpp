#include "pc/box/box_receiver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

#include "pc/uart.h"

namespace pc {

namespace {
constexpr int kMinimumSampleRateHz = 8000;
// Samples are limited to 18 dB above full scale: a float recording that overshoots full scale is
// heard as it is, and a wild value can ring the filters for a few milliseconds at most.
constexpr float kLargestSample = 8.0f;

// Whether every sample is a number within the limit (a comparison that fails for NaN too), four
// at a time: almost every block is, and this quick pass says so.
bool all_in_range(std::span<const float> samples) {
  using FloatQuad = float __attribute__((vector_size(16)));
  using MaskQuad = int32_t __attribute__((vector_size(16)));
  MaskQuad in_range = {-1, -1, -1, -1};
  size_t i = 0;
  for (; i + 4 <= samples.size(); i += 4) {
    FloatQuad quad;
    std::memcpy(&quad, samples.data() + i, sizeof quad);
    in_range &= (quad <= kLargestSample) & (quad >= -kLargestSample);
  }
  bool all = (in_range[0] & in_range[1] & in_range[2] & in_range[3]) != 0;
  for (; i < samples.size(); ++i) all &= std::abs(samples[i]) <= kLargestSample;
  return all;
}
}  // namespace

void BoxReceiver::attach(AudioSource* source) {
  attach_in_place(source);
  if (!source || !source->can_read_ahead()) return;
  try {
    pipeline_ = std::make_unique<ReceivePipeline>(*source, circuit_);
  } catch (const std::system_error&) {
    // No thread to be had: the audio is read in step with the station, with the same edges.
  }
}

void BoxReceiver::attach_in_place(AudioSource* source) {
  const ReceiveCircuit circuit = circuit_;
  *this = BoxReceiver{};
  circuit_ = circuit;
  if (!source) return;
  const int rate = source->sample_rate_hz();
  if (rate < kMinimumSampleRateHz) {
    throw std::invalid_argument("receive audio at " + std::to_string(rate) + " Hz: at least " +
                                std::to_string(kMinimumSampleRateHz) + " Hz is needed");
  }
  source_ = source;
  sample_rate_hz_ = rate;
  nanoseconds_per_sample_ = static_cast<double>(kNanosecondsPerSecond) / rate;
  block_.resize(kBlockSamples);
  switch (circuit_) {
    case ReceiveCircuit::kComparator:
      filter_.emplace<ReceiveComparator>().reset(rate);
      edges_.reset(nanoseconds_per_sample_, ReceiveComparator::kDecisionWindow);
      break;
    case ReceiveCircuit::kDiscriminator: {
      auto& discriminator = filter_.emplace<ReceiveDiscriminator>();
      discriminator.reset(rate);
      edges_.reset(nanoseconds_per_sample_, discriminator.decision_window());
      break;
    }
    case ReceiveCircuit::kAdaptive: {
      auto& adaptive = filter_.emplace<ReceiveAdaptive>();
      adaptive.reset(rate);
      edges_.reset(nanoseconds_per_sample_, adaptive.decision_window());
      break;
    }
  }
}

int64_t BoxReceiver::samples_ahead() const {
  switch (circuit_) {
    case ReceiveCircuit::kComparator:
      return ReceiveComparator::kSamplesAhead;
    case ReceiveCircuit::kDiscriminator:
      return ReceiveDiscriminator::kSamplesAhead;
    case ReceiveCircuit::kAdaptive:
      return ReceiveAdaptive::kSamplesAhead;
  }
  return 0;
}

int64_t BoxReceiver::clean(std::span<float> samples) {
  if (all_in_range(samples)) return 0;
  int64_t bad = 0;
  for (float& sample : samples) {
    if (!std::isfinite(sample)) {
      sample = 0.0f;
      ++bad;
    }
    sample = std::clamp(sample, -kLargestSample, kLargestSample);
  }
  return bad;
}

StationTime BoxReceiver::find_change_after(StationTime after, StationTime limit) {
  static_assert(kNone == Uart::kNoChange);
  // Usually the edge is already among those found: no audio is needed to answer.
  if (const StationTime* edge = edges_.first_after(after)) return remember(after, limit, *edge);
  answered_after_ = kNone;  // forgotten while reading, should the source fail
  const StationTime horizon = std::min(limit, std::numeric_limits<StationTime>::max() - decision_window());
  const int64_t samples_needed =
      last_sample_at_or_before(horizon + decision_window(), sample_rate_hz_) + 1 + samples_ahead();
  while (true) {
    if (const StationTime* edge = edges_.first_after(after)) return remember(after, limit, *edge);
    if (!source_ || ended_ || processed_samples_ >= samples_needed) return remember(after, limit, kNone);
    // A file has its audio ready and is read a whole block at a time; a live source is read as
    // far as the question needs or as it has ready without waiting, whichever is more.
    const int64_t ready = source_->samples_ready();
    const int64_t wanted = std::min<int64_t>(static_cast<int64_t>(block_.size()),
                                             std::max(samples_needed - processed_samples_, ready));
    if (pipeline_) {
      const ReceivePipeline::Progress progress = pipeline_->take_block(edges_);
      processed_samples_ = progress.processed_samples;
      bad_samples_ = progress.bad_samples;
      ended_ = progress.ended;
    } else {
      read_block(static_cast<size_t>(wanted));
    }
  }
}

bool BoxReceiver::read_block(size_t wanted) {
  const size_t got = source_->read(std::span<float>(block_.data(), wanted));
  const std::span<float> samples(block_.data(), std::min(got, wanted));
  return receive_block(samples, clean(samples));
}

bool BoxReceiver::receive_block(std::span<float> samples, int64_t bad) {
  if (samples.empty()) {
    // The line falls silent; a crossing still undecided never becomes an edge (the discriminator's
    // tones already measured, waiting only for the flywheel, are sounded as it has decided).
    ended_ = true;
    if (auto* adaptive = std::get_if<ReceiveAdaptive>(&filter_)) adaptive->finish(edges_);
    if (auto* discriminator = std::get_if<ReceiveDiscriminator>(&filter_)) discriminator->finish(edges_);
    return false;
  }
  bad_samples_ += bad;
  std::visit([&](auto& filter) { filter.process(samples, processed_samples_, edges_); }, filter_);
  processed_samples_ += static_cast<int64_t>(samples.size());
  return true;
}

StationTime BoxReceiver::live_known_until() const {
  const int64_t ready = source_->samples_ready();
  if (ready == AudioSource::kAlwaysReady) return std::numeric_limits<StationTime>::max();
  // A sample is judged once the circuit's samples ahead of it have come, and an edge once the
  // decision window after it is in.
  const int64_t judged = processed_samples_ + ready - 1 - samples_ahead();
  return static_cast<StationTime>(static_cast<double>(judged) * nanoseconds_per_sample_) - decision_window();
}

StationTime BoxReceiver::end_time() const {
  if (!ended_) return Uart::kNoChange;
  return static_cast<StationTime>(
      std::llround(static_cast<double>(processed_samples_) * nanoseconds_per_sample_));
}

}  // namespace pc
