#pragma once
// Follows the receiver from outside through the station's record: the host looks at the record
// every millisecond of station time and tells its listeners (the event log, the picture
// recorder) what changed since the last look.
#include <cstdint>
#include <vector>

#include "pc/station_time.h"
#include "state/station_state.h"

namespace host {

class StationListener {
 public:
  virtual ~StationListener() = default;
  // Every look, after the changes below have been told.
  virtual void looked(pc::StationTime, const station::StationState&) {}
  virtual void standard_changed(pc::StationTime, const station::StationState&) {}
  virtual void key_mode_changed(pc::StationTime, const station::StationState&) {}
  // rx_row moved one row down: `finished_row` is the row the station has just left.
  virtual void new_line(pc::StationTime, const station::StationState&, uint16_t /*finished_row*/) {}
  // A FAX line began while rx_row stays on the bottom row, which the station draws again.
  virtual void bottom_row_again(pc::StationTime, const station::StationState&) {}
  // rx_row went anywhere but one row down: the frame starts again at the top; `left_row` is the
  // row the station was drawing.
  virtual void frame_reset(pc::StationTime, const station::StationState&, uint16_t /*left_row*/) {}
  virtual void display_changed(pc::StationTime, uint8_t /*mode*/) {}
};

class StationWatcher {
 public:
  void add_listener(StationListener* listener) { listeners_.push_back(listener); }
  bool has_listeners() const { return !listeners_.empty(); }
  // Compares the record with what it was at the last look and tells what changed.
  void look(pc::StationTime now, const station::StationState& state);
  void display(pc::StationTime now, uint8_t mode);

 private:
  std::vector<StationListener*> listeners_;
  bool seen_ = false;
  uint16_t rx_row_ = 0;
  uint16_t line_start_tick_ = 0;
  uint8_t fax_mode_ = 0;
  uint8_t fax_line_ticks_ = 0;
  uint8_t key_mode_ = 0;
};

}  // namespace host
