#include "host/text_log.h"

#include <cstdio>

namespace host {

std::string escape_log_text(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char character : text) {
    switch (character) {
      case '\r': escaped += "\\r"; break;
      case '\n': escaped += "\\n"; break;
      case '\t': escaped += "\\t"; break;
      case '\\': escaped += "\\\\"; break;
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
  file_.open(path, std::ios::binary | std::ios::trunc);
  return file_.good();
}

void TextLog::string_output(int row, int column, std::string_view text) {
  file_ << row << ' ' << column << ' ' << escape_log_text(text) << '\n';
}

void TextLog::mode_set(uint8_t mode) {
  char line[16];
  std::snprintf(line, sizeof line, "MODE %02X\n", mode);
  file_ << line;
}

}  // namespace host
