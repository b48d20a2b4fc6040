#include "air/sstv/sstv_vis.h"

#include <cmath>

#include "air/sstv/sstv_modes.h"

namespace air::sstv {
namespace {

constexpr double kStepWindowS = 0.015;   // each side of the edge
constexpr double kMinStepHz = 400;       // leader 1900 to start bit 1200 is 700
constexpr double kMaxOffsetHz = 200;     // AFC range, with some margin
constexpr double kGuardS = 0.004;        // left out at each end of a bit
constexpr double kBitToleranceHz = 90;   // start and stop bits this near 1200 Hz, after the offset

}  // namespace

std::optional<VisHeader> VisDetector::search(const FrequencyTrack& track) {
  const double rate = track.rate_hz();
  const auto step_window = static_cast<std::int64_t>(kStepWindowS * rate);
  const auto header_after_edge = static_cast<std::int64_t>(std::ceil((vis::kDataBits + 3) * vis::kBitMs / 1000 * rate));
  if (next_ < track.begin() + step_window) next_ = track.begin() + step_window;
  // The step's value at each edge candidate needs the window after it.
  for (; next_ + step_window <= track.end(); ++next_) {
    const double before = track.mean(next_ - step_window, next_);
    const double after = track.mean(next_, next_ + step_window);
    const double step = before - after;
    const bool leader_like = std::abs(before - vis::kLeaderHz) <= kMaxOffsetHz + 100;
    if (step >= kMinStepHz && leader_like) {
      if (best_index_ < 0 || step > best_step_) {
        best_index_ = next_;
        best_step_ = step;
      }
    } else if (best_index_ >= 0 && next_ - best_index_ > step_window) {
      // The run of strong steps is over: its strongest is the edge, read once the stop bit is in.
      if (track.end() < best_index_ + header_after_edge + 1) return std::nullopt;
      const std::int64_t edge = best_index_;
      best_index_ = -1;
      if (auto header = decode(track, edge)) {
        next_ = edge + header_after_edge;
        return header;
      }
    }
  }
  return std::nullopt;
}

std::optional<VisHeader> VisDetector::decode(const FrequencyTrack& track, std::int64_t edge) const {
  const double edge_s = track.time_of(static_cast<double>(edge));
  const double bit_s = vis::kBitMs / 1000;
  // The second leader, less its ends.
  const double leader_hz = track.mean_between(edge_s - vis::kLeaderMs / 1000 + 0.02, edge_s - 0.01);
  const double offset = leader_hz - vis::kLeaderHz;
  if (std::abs(offset) > kMaxOffsetHz) return std::nullopt;
  auto bit_mean = [&](int bit) {
    const double from = edge_s + bit * bit_s + kGuardS;
    return track.mean_between(from, from + bit_s - 2 * kGuardS) - offset;
  };
  if (std::abs(bit_mean(0) - vis::kStartStopHz) > kBitToleranceHz) return std::nullopt;
  if (std::abs(bit_mean(vis::kDataBits + 2) - vis::kStartStopHz) > kBitToleranceHz) return std::nullopt;
  const double middle = (vis::kOneHz + vis::kZeroHz) / 2;
  int code = 0, ones = 0;
  for (int bit = 0; bit <= vis::kDataBits; ++bit) {
    const double value = bit_mean(1 + bit);
    if (std::abs(value - middle) > 250) return std::nullopt;  // not a data bit at all
    const bool one = value < middle;
    ones += one;
    if (one && bit < vis::kDataBits) code |= 1 << bit;
  }
  if (ones % 2 != 0) return std::nullopt;  // parity
  VisHeader header;
  header.code = code;
  header.offset_hz = offset;
  header.leader_start_s = edge_s - vis::kLeaderMs / 1000;
  header.end_s = edge_s + (vis::kDataBits + 3) * bit_s;
  return header;
}

}  // namespace air::sstv
