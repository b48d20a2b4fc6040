#pragma once
// The --events diagnostic: one JSON object per line for a watching program, each with the
// station time in seconds: new lines, frame resets, standard and display changes, the
// transmitter keyed and released, files saved, loaded and deleted, what the receiver hears
// (`signal`), and the end of the run.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "host/output_file.h"
#include "host/picture/station_watcher.h"
#include "pc/station_time.h"
#include "state/station_state.h"

namespace host {

std::string json_string(std::string_view text);

class EventLog : public StationListener {
 public:
  // Each line is written as it happens (see OutputStream). False with failure() set when the
  // file cannot be made.
  bool open(const std::string& path);
  bool is_open() const { return stream_ != nullptr; }
  // "--events PATH: reason" once a write has failed.
  const std::string& failure() const { return failure_; }
  // Told once, with failure(), when a write fails; the run then ends.
  void set_failure_listener(std::function<void(const std::string&)> listener) {
    failure_listener_ = std::move(listener);
  }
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
  // Keying or releasing the transmitter failed.
  void ptt_error(pc::StationTime now, bool keyed, std::string_view message);
  // F9 found no name it could create, or could not write the picture.
  void save_failed(pc::StationTime now, std::string_view name);
  // The last line; the stream is closed.
  void end(pc::StationTime now, std::string_view how, int exit_code);
  // The received audio since the last signal event: strongest frequency, level (dBFS, a
  // full-scale sine is 0), samples at full scale, share of the time with a tone in the band.
  void signal(pc::StationTime now, double peak_hz, double level_dbfs, int64_t clipped, double tone_fraction);

 private:
  void line(pc::StationTime now, std::string_view event, const std::string& fields = {});

  std::unique_ptr<OutputStream> stream_;
  std::mutex mutex_;  // a failing PTT may report from the thread that ends the run
  std::string failure_;
  std::function<void(const std::string&)> failure_listener_;
};

}  // namespace host
