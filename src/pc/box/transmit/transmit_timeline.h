#pragma once
// The transmit line's intervals, each from its start on, with the space time accumulated before
// it, in parallel arrays of the doubles every sample's arithmetic takes them in (the box's
// transmitter keeps the whole nanoseconds of the latest beside them).
#include <algorithm>
#include <cstddef>
#include <memory>

#include "pc/station_time.h"

namespace pc {

class TransmitTimeline {
 public:
  size_t size() const { return size_; }
  // Makes room for `count` intervals more (their values are written through the arrays).
  void reserve_more(size_t count) {
    if (size_ + count <= capacity_) return;
    const size_t capacity = std::max(2 * capacity_, size_ + count);
    grow(start_array_, start, capacity);
    grow(start_ns_array_, start_ns, capacity);
    grow(space_ns_before_array_, space_ns_before, capacity);
    grow(space_array_, space, capacity);
    capacity_ = capacity;
  }
  void push_back(StationTime when, double when_space_ns_before, double when_space) {
    reserve_more(1);
    start[size_] = when;
    start_ns[size_] = static_cast<double>(when);
    space_ns_before[size_] = when_space_ns_before;
    space[size_] = when_space;
    ++size_;
  }
  // Once the values of the intervals up to `size` are written (or to drop the last ones).
  void resize(size_t size) { size_ = size; }
  void erase_before(size_t index) {
    std::copy(start + index, start + size_, start);
    std::copy(start_ns + index, start_ns + size_, start_ns);
    std::copy(space_ns_before + index, space_ns_before + size_, space_ns_before);
    std::copy(space + index, space + size_, space);
    size_ -= index;
  }
  // Space time on TXD from the start of the timeline up to t in interval `index`.
  double space_ns_up_to(size_t index, double t) const {
    double space_ns = space_ns_before[index];
    if (space[index] != 0.0) space_ns += t - start_ns[index];
    return space_ns;
  }

  StationTime* start = nullptr;
  double* start_ns = nullptr;
  double* space_ns_before = nullptr;
  double* space = nullptr;  // 1 in space, 0 in mark

 private:
  template <typename Value>
  void grow(std::unique_ptr<Value[]>& array, Value*& values, size_t capacity) {
    auto grown = std::make_unique_for_overwrite<Value[]>(capacity);
    std::copy_n(array.get(), size_, grown.get());
    array = std::move(grown);
    values = array.get();
  }

  std::unique_ptr<StationTime[]> start_array_;
  std::unique_ptr<double[]> start_ns_array_;
  std::unique_ptr<double[]> space_ns_before_array_;
  std::unique_ptr<double[]> space_array_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace pc
