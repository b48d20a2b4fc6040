#include "host/run/event_log.h"

#include <cstdio>

namespace host {

std::string json_string(std::string_view text) {
  std::string quoted = "\"";
  for (char character : text) {
    const auto code = static_cast<unsigned char>(character);
    if (character == '"' || character == '\\') {
      quoted += '\\';
      quoted += character;
    } else if (code < 0x20 || code >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
      quoted += escaped;
    } else {
      quoted += character;
    }
  }
  return quoted + '"';
}

bool EventLog::open(const std::string& path) {
  stream_ = OutputStream::create(path, "--events", &failure_);
  return stream_ != nullptr;
}

void EventLog::line(pc::StationTime now, std::string_view event, const std::string& fields) {
  char time[32];
  std::snprintf(time, sizeof time, "%.6f", pc::to_seconds(now));
  const std::string text =
      "{\"time\":" + std::string(time) + ",\"event\":" + json_string(event) + fields + "}\n";
  {
    std::lock_guard lock(mutex_);
    if (!stream_ || stream_->failed() || stream_->write_line(text)) return;
    failure_ = stream_->failure();
  }
  if (failure_listener_) failure_listener_(failure_);  // it may release the transmitter, which logs
}

void EventLog::standard_changed(pc::StationTime now, const station::StationState& s) {
  if (!is_open()) return;
  const char* standard = s.fax_mode == 0 ? "SSTV" : s.fax_line_ticks == 20 ? "FAX 120" : "FAX 90";
  line(now, "standard", ",\"standard\":" + json_string(standard));
}

void EventLog::key_mode_changed(pc::StationTime now, const station::StationState& s) {
  if (!is_open()) return;
  line(now, s.key_mode ? "key_mode" : "receive_mode");
}

void EventLog::new_line(pc::StationTime now, const station::StationState& s, uint16_t) {
  if (!is_open()) return;
  line(now, "line", ",\"row\":" + std::to_string(s.rx_row));
}

void EventLog::frame_reset(pc::StationTime now, const station::StationState& s, uint16_t) {
  if (!is_open()) return;
  line(now, "frame", ",\"row\":" + std::to_string(s.rx_row));
}

void EventLog::display(pc::StationTime now, uint8_t mode) {
  if (!is_open()) return;
  char number[8];
  std::snprintf(number, sizeof number, "%02X", mode);
  line(now, "display", ",\"mode\":" + json_string(number));
}

void EventLog::transmitter(pc::StationTime now, bool keyed) {
  if (!is_open()) return;
  char time[32];
  std::snprintf(time, sizeof time, "%.6f", pc::to_seconds(now));
  line(now, keyed ? "transmit_start" : "transmit_end",
       std::string(keyed ? ",\"dtr_on\":" : ",\"dtr_off\":") + time);
}

void EventLog::file(pc::StationTime now, std::string_view what, std::string_view name) {
  if (!is_open()) return;
  line(now, what, ",\"name\":" + json_string(name));
}

void EventLog::picture(pc::StationTime now, std::string_view file, std::string_view mode, int rows) {
  if (!is_open()) return;
  line(now, "picture",
       ",\"name\":" + json_string(file) + ",\"mode\":" + json_string(mode) +
           ",\"rows\":" + std::to_string(rows));
}

void EventLog::ptt_error(pc::StationTime now, bool keyed, std::string_view message) {
  if (!is_open()) return;
  line(now, "ptt_error",
       std::string(",\"keyed\":") + (keyed ? "true" : "false") + ",\"message\":" + json_string(message));
}

void EventLog::save_failed(pc::StationTime now, std::string_view name) {
  if (!is_open()) return;
  line(now, "save_failed", ",\"name\":" + json_string(name));
}

void EventLog::end(pc::StationTime now, std::string_view how, int exit_code) {
  if (!is_open()) return;
  line(now, how, ",\"exit_code\":" + std::to_string(exit_code));
  std::string error;
  {
    std::lock_guard lock(mutex_);
    if (stream_->close(&error) || !failure_.empty()) return;
    failure_ = error;
  }
  if (failure_listener_) failure_listener_(failure_);
}

void EventLog::signal(pc::StationTime now, double peak_hz, double level_dbfs, int64_t clipped,
                      double tone_fraction) {
  if (!is_open()) return;
  char fields[128];
  std::snprintf(fields, sizeof fields,
                ",\"peak_hz\":%.1f,\"level_dbfs\":%.1f,\"clipped\":%lld,\"tone_fraction\":%.2f", peak_hz,
                level_dbfs, static_cast<long long>(clipped), tone_fraction);
  line(now, "signal", fields);
}

}  // namespace host
