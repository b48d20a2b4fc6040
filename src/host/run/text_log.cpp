#include "host/run/text_log.h"

#include <cstdio>

namespace host {

std::string escape_log_text(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char character : text) {
    switch (character) {
      case '\r':
        escaped += "\\r";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\\':
        escaped += "\\\\";
        break;
      default:
        if (static_cast<unsigned char>(character) < 0x20 || character == 0x7F) {
          // Other control bytes (the NUL after a listed file name, say) as \xHH, so the log stays text.
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(character));
          escaped += hex;
        } else {
          escaped += character;
        }
    }
  }
  return escaped;
}

bool TextLog::open(const std::string& path) {
  stream_ = OutputStream::create(path, "--text-log", &failure_);
  return stream_ != nullptr;
}

void TextLog::line(const std::string& text) {
  if (!stream_ || stream_->failed()) return;
  if (!stream_->write_line(text)) {
    failure_ = stream_->failure();
    if (failure_listener_) failure_listener_(failure_);
  }
}

void TextLog::string_output(int row, int column, std::string_view text) {
  line(std::to_string(row) + ' ' + std::to_string(column) + ' ' + escape_log_text(text) + '\n');
}

void TextLog::mode_set(uint8_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "MODE %02X\n", mode);
  line(text);
}

void TextLog::close() {
  if (!stream_) return;
  std::string error;
  if (!stream_->close(&error) && failure_.empty()) {
    failure_ = error;
    if (failure_listener_) failure_listener_(failure_);
  }
  stream_.reset();
}

}  // namespace host
