#include "air/sstv/sstv_vis.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "air/sstv/sstv_modes.h"

namespace air::sstv {
namespace {

constexpr double kStepWindowS = 0.015;  // each side of the edge
constexpr double kMinStepHz = 200;      // leader 1900 to start bit 1200 is 700, less in noise
constexpr double kMaxOffsetHz = 200;    // AFC range, with some margin
constexpr double kGuardS = 0.003;       // left out at each end of a bit
constexpr double kBitToleranceHz = 90;  // start and stop bits this near 1200 Hz, after the offset

}  // namespace

std::optional<VisHeader> VisDetector::search(const FrequencyTrack& track) {
  const double rate = track.rate_hz();
  const auto step_window = static_cast<std::int64_t>(kStepWindowS * rate);
  const auto header_after_edge =
      static_cast<std::int64_t>(std::ceil((vis::kDataBits + 3) * vis::kBitMs / 1000 * rate));
  if (next_ < track.begin() + step_window) next_ = track.begin() + step_window;
  // The step's value at each edge candidate needs the window after it.
  // Every other sample: the edge is placed to a third of a millisecond, far within a bit.
  // The window before an edge candidate is the one after the candidate a window's length
  // earlier: each is measured once, kept where all of it was already there.
  std::size_t slots = 1;
  while (slots <= static_cast<std::size_t>(step_window)) slots *= 2;
  if (afters_.size() != slots) afters_.assign(slots, {-1, 0.0});
  const std::size_t mask = slots - 1;
  for (; next_ + step_window <= track.end(); next_ += 2) {
    const std::int64_t earlier = next_ - step_window;
    const Measured& kept = afters_[static_cast<std::size_t>(earlier) & mask];
    const double before =
        kept.index == earlier ? kept.frequency_hz : track.frequency_of_samples(earlier, next_);
    const double after = track.frequency_of_samples(next_, next_ + step_window);
    if (next_ + step_window + track.lag() <= track.end())
      afters_[static_cast<std::size_t>(next_) & mask] = {next_, after};
    const double step = before - after;
    const bool leader_like = std::abs(before - vis::kLeaderHz) <= kMaxOffsetHz + 150;
    const bool strong = step >= kMinStepHz && leader_like;
    if (strong && run_start_ < 0) run_start_ = next_;
    // The edge is the strongest step within a window's length of the first.
    const bool in_run = run_start_ >= 0 && next_ - run_start_ <= step_window;
    if (strong && in_run) {
      if (best_index_ < 0 || step > best_step_) {
        best_index_ = next_;
        best_step_ = step;
      }
    } else if (best_index_ >= 0 && !in_run) {
      // The run of strong steps is over: its strongest is the edge, read once the stop bit is in.
      if (track.end() < best_index_ + header_after_edge + 1) return std::nullopt;
      const std::int64_t edge = best_index_;
      best_index_ = -1;
      run_start_ = -1;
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
  auto bit_heard = [&](int bit) {
    const double from = edge_s + bit * bit_s + kGuardS;
    return track.frequency_between(from, from + bit_s - 2 * kGuardS);
  };
  // The leader, and the start and stop bits that the data bits are read against.
  const double leader_from = edge_s - vis::kLeaderMs / 1000 + 0.02, leader_to = edge_s - 0.01;
  const double leader = track.frequency_between(leader_from, leader_to);
  const double start = bit_heard(0), stop = bit_heard(vis::kDataBits + 2);
  const double sync_heard = (start + stop) / 2;
  const double spread = leader - sync_heard;  // 700 Hz as sent
  // Measured from successive samples alone, noise pulls every tone towards the middle by the
  // same share: how much is left says how noisy the signal is.
  const double close_spread =
      track.close_frequency_between(leader_from, leader_to) -
      (track.close_frequency_between(edge_s + kGuardS, edge_s + bit_s - kGuardS) +
       track.close_frequency_between(edge_s + (vis::kDataBits + 2) * bit_s + kGuardS,
                                     edge_s + (vis::kDataBits + 3) * bit_s - kGuardS)) /
          2;
  const double contrast = spread > 0 ? std::clamp(close_spread / spread, 0.0, 1.0) : 0.0;
  const double offset = leader - vis::kLeaderHz;
  if (spread < 500 || spread > 900) return std::nullopt;
  if (std::abs(start - stop) > kBitToleranceHz * 1.5) return std::nullopt;
  if (std::abs(offset) > kMaxOffsetHz) return std::nullopt;
  // Each bit by which side of the 1200 Hz it falls. In deep noise a bit or two fall on the
  // wrong side; those nearest the line are the likeliest wrong, so the codes that turning one
  // (when the parity fails) or two of the three weakest (when it holds) would give are kept as
  // second choices, for the receiver to take the first that names a mode.
  int code = 0, ones = 0;
  std::array<double, vis::kDataBits + 1> margin{};
  for (int bit = 0; bit <= vis::kDataBits; ++bit) {
    const double value = bit_heard(1 + bit);
    if (std::abs(value - sync_heard) > 300) return std::nullopt;  // not a data bit at all
    const bool one = value < sync_heard;
    ones += one;
    if (one && bit < vis::kDataBits) code |= 1 << bit;
    margin[bit] = std::abs(value - sync_heard);
  }
  std::array<int, vis::kDataBits + 1> order{};
  for (int bit = 0; bit <= vis::kDataBits; ++bit) order[bit] = bit;
  std::sort(order.begin(), order.end(), [&](int a, int b) { return margin[a] < margin[b]; });
  const double doubtful = 60;  // a bit heard more clearly than this is not turned
  auto turned = [&](std::initializer_list<int> bits) {
    int turned_code = code;
    for (const int bit : bits) {
      if (margin[bit] > doubtful) return -1;
      if (bit < vis::kDataBits) turned_code ^= 1 << bit;
    }
    return turned_code;
  };
  std::vector<int> codes;
  if (ones % 2 == 0) {
    codes.push_back(code);
    for (const auto& pair : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
      const int other = turned({order[pair.first], order[pair.second]});
      if (other >= 0) codes.push_back(other);
    }
  } else {
    for (int weak = 0; weak < 3; ++weak) {
      const int other = turned({order[weak]});
      if (other >= 0) codes.push_back(other);
    }
  }
  if (codes.empty()) return std::nullopt;
  VisHeader header;
  header.code = codes.front();
  header.codes = codes;
  header.offset_hz = offset;
  header.contrast = contrast;
  header.leader_start_s = edge_s - vis::kLeaderMs / 1000;
  header.end_s = edge_s + (vis::kDataBits + 3) * bit_s;
  return header;
}

}  // namespace air::sstv
