#include "host/audio/lead_in_sink.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace host {

namespace {
// The box may have written a little past the moment it reports the keying.
constexpr double kHeldBeyondLeadSeconds = 2.0;
}  // namespace

LeadInSink::LeadInSink(pc::AudioSink& out, double lead_seconds)
    : out_(out),
      lead_samples_(std::llround(lead_seconds * out.sample_rate_hz())),
      held_limit_(lead_samples_ + std::llround(kHeldBeyondLeadSeconds * out.sample_rate_hz())) {}

void LeadInSink::hold(const float* samples, int64_t count) {
  if (samples) {
    held_.insert(held_.end(), samples, samples + count);
  } else {
    held_.insert(held_.end(), static_cast<size_t>(count), 0.0f);
  }
  // The oldest are dropped in bulk once twice the limit is held; keyed() cuts to the limit.
  if (static_cast<int64_t>(held_.size()) > 2 * held_limit_) drop_beyond_limit();
}

void LeadInSink::drop_beyond_limit() {
  const int64_t excess = static_cast<int64_t>(held_.size()) - held_limit_;
  if (excess > 0) held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(excess));
}

void LeadInSink::write(std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  if (started_) {
    // Samples written before the start (the box ran ahead of the keying) are dropped.
    const int64_t skip =
        std::clamp<int64_t>(start_sample_ - received_, 0, static_cast<int64_t>(samples.size()));
    out_.write(samples.subspan(static_cast<size_t>(skip)));
  } else {
    hold(samples.data(), static_cast<int64_t>(samples.size()));
  }
  received_ += static_cast<int64_t>(samples.size());
}

void LeadInSink::write_silence(int64_t count) {
  std::lock_guard lock(mutex_);
  if (started_) {
    const int64_t skip = std::clamp<int64_t>(start_sample_ - received_, 0, count);
    out_.write_silence(count - skip);
  } else {
    hold(nullptr, count);
  }
  received_ += count;
}

void LeadInSink::keyed(pc::StationTime when) {
  std::lock_guard lock(mutex_);
  if (started_) return;
  started_ = true;
  drop_beyond_limit();
  const auto keyed_sample = static_cast<int64_t>(std::llround(pc::to_seconds(when) * out_.sample_rate_hz()));
  start_sample_ = std::max<int64_t>(0, keyed_sample - lead_samples_);
  const int64_t held_from = received_ - static_cast<int64_t>(held_.size());
  const int64_t skip = std::clamp<int64_t>(start_sample_ - held_from, 0, static_cast<int64_t>(held_.size()));
  out_.write(std::span<const float>(held_).subspan(static_cast<size_t>(skip)));
  held_.clear();
  held_.shrink_to_fit();
}

}  // namespace host
