#pragma once
// The --events diagnostic: one JSON object per line for a watching program, each with the
// station time in seconds: new lines, frame resets, standard and display changes, the
// transmitter keyed and released, files saved, loaded and deleted, and the end of the run.
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "host/station_watcher.h"
#include "pc/station_time.h"
#include "state/station_state.h"

namespace host {

std::string json_string(std::string_view text);

class EventLog : public StationListener {
 public:
  bool open(const std::string& path);
  bool is_open() const { return file_.is_open(); }
  // What the station watcher saw change in the record.
  void standard_changed(pc::StationTime now, const station::StationState& state) override;
  void key_mode_changed(pc::StationTime now, const station::StationState& state) override;
  void new_line(pc::StationTime now, const station::StationState& state, uint16_t finished_row) override;
  void frame_reset(pc::StationTime now, const station::StationState& state, uint16_t left_row) override;
  void display_changed(pc::StationTime now, uint8_t mode) override { display(now, mode); }
  void display(pc::StationTime now, uint8_t mode);
  void transmitter(pc::StationTime now, bool keyed);
  void file(pc::StationTime now, std::string_view what, std::string_view name);
  void picture(pc::StationTime now, std::string_view file, std::string_view mode, int rows);
  void end(pc::StationTime now, std::string_view how, int exit_code);

 private:
  void line(pc::StationTime now, std::string_view event, const std::string& fields = {});

  std::ofstream file_;
};

}  // namespace host
