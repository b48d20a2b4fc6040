#pragma once
// The CTS edges the interface box has found in the received audio, in station time, waiting for
// the UART to ask for them. Both receive circuits place their edges here.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/station_time.h"

namespace pc {

class ReceiveEdges {
 public:
  // nanoseconds_per_sample: of the audio; decision_window: how far behind the latest sample
  // looked at an edge may still be placed.
  void reset(double nanoseconds_per_sample, StationTime decision_window) {
    *this = ReceiveEdges{};
    nanoseconds_per_sample_ = nanoseconds_per_sample;
    decision_window_ = decision_window;
  }

  // An edge at `crossing_samples` (a fractional sample position), found once sample
  // `decided_at_sample` had been looked at. Edges never go earlier than the decision window
  // allows, so an answer "no edge up to t" stays true once the audio up to t + window is in.
  void emit(double crossing_samples, int64_t decided_at_sample) {
    const double crossing_ns = crossing_samples * nanoseconds_per_sample_;
    const double earliest_ns = static_cast<double>(decided_at_sample) * nanoseconds_per_sample_ -
                               static_cast<double>(decision_window_);
    StationTime edge = at_or_after(std::max(crossing_ns, earliest_ns));
    if (edge <= last_edge_) edge = last_edge_ + 1;
    last_edge_ = edge;
    edges_.push_back(edge);
  }

  // An edge already placed by another ReceiveEdges (the one that read the audio ahead).
  void add(StationTime edge) {
    last_edge_ = edge;
    edges_.push_back(edge);
  }

  // The first edge after `after`, or nullptr while none has been found yet. Questions come in
  // increasing order of `after`; one about an earlier time is answered from the few edges kept.
  const StationTime* first_after(StationTime after) {
    if (unseen_ > first_ && edges_[unseen_ - 1] > after) unseen_ = first_;
    while (unseen_ < edges_.size() && edges_[unseen_] <= after) ++unseen_;
    forget_old_edges();
    return unseen_ < edges_.size() ? &edges_[unseen_] : nullptr;
  }

  // The edge after the one at the cursor, for a question after the cursor's edge (and so after
  // every edge before it) that the next edge answers: the cursor moves on to it. nullptr when the
  // edges at hand do not settle it so simply; first_after answers any question.
  const StationTime* step_past_cursor(StationTime after) {
    const size_t next = unseen_ + 1;
    if (next >= edges_.size() || edges_[next] <= after) return nullptr;
    unseen_ = next;
    return &edges_[next];
  }

  // Hands every edge not yet asked for to `take`, in order, and forgets them: for a circuit that
  // passes another's edges on.
  template <typename Take>
  void drain(Take&& take) {
    for (size_t i = unseen_; i < edges_.size(); ++i) take(edges_[i]);
    edges_.clear();
    first_ = unseen_ = 0;
  }

  StationTime decision_window() const { return decision_window_; }

 private:
  static constexpr size_t kKeptPastEdges = 4;

  // The first nanosecond at or after `ns`: std::ceil, without the call into the library that a
  // processor without a rounding instruction makes.
  static StationTime at_or_after(double ns) {
    const StationTime whole = static_cast<StationTime>(ns);  // toward zero
    return static_cast<double>(whole) < ns ? whole + 1 : whole;
  }

  // The edges before the cursor are dropped in bulk, so the vector stays short without a shift
  // for every edge.
  void forget_old_edges() {
    if (unseen_ - first_ > kKeptPastEdges) first_ = unseen_ - kKeptPastEdges;
    if (first_ > 256 && first_ * 2 > edges_.size()) {
      edges_.erase(edges_.begin(), edges_.begin() + static_cast<std::ptrdiff_t>(first_));
      unseen_ -= first_;
      first_ = 0;
    }
  }

  double nanoseconds_per_sample_ = 0;
  StationTime decision_window_ = 0;
  StationTime last_edge_ = -1;
  std::vector<StationTime> edges_;  // in increasing order; those before first_ are forgotten
  size_t first_ = 0;
  size_t unseen_ = 0;  // the first edge after the latest question
};

}  // namespace pc
