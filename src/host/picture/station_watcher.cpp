#include "host/picture/station_watcher.h"

namespace host {

void StationWatcher::look(pc::StationTime now, const station::StationState& s) {
  if (seen_ && (s.fax_mode != fax_mode_ || (s.fax_mode == 1 && s.fax_line_ticks != fax_line_ticks_))) {
    for (StationListener* listener : listeners_) listener->standard_changed(now, s);
  }
  if (seen_ && s.key_mode != key_mode_) {
    for (StationListener* listener : listeners_) listener->key_mode_changed(now, s);
  }
  if (seen_ && s.rx_row != rx_row_) {
    // A new line moves one row down; anything else is the frame starting again at the top.
    for (StationListener* listener : listeners_) {
      if (s.rx_row == rx_row_ + 1) {
        listener->new_line(now, s, rx_row_);
      } else {
        listener->frame_reset(now, s, rx_row_);
      }
    }
  } else if (seen_ && s.fax_mode == 1 && s.key_mode == 0 && s.line_start_tick != line_start_tick_ &&
             s.rx_row == s.y_max) {
    // Each FAX line takes the BIOS tick of its start; on the bottom row only that shows it.
    for (StationListener* listener : listeners_) listener->bottom_row_again(now, s);
  }
  for (StationListener* listener : listeners_) listener->looked(now, s);
  seen_ = true;
  rx_row_ = s.rx_row;
  line_start_tick_ = s.line_start_tick;
  fax_mode_ = s.fax_mode;
  fax_line_ticks_ = s.fax_line_ticks;
  key_mode_ = s.key_mode;
}

void StationWatcher::display(pc::StationTime now, uint8_t mode) {
  for (StationListener* listener : listeners_) listener->display_changed(now, mode);
}

}  // namespace host
