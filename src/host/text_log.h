#pragma once
// The --text-log diagnostic: one line per DOS string output, `ROW COL TEXT` with the cursor
// before the write, and `MODE HH` for every video mode set.
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace host {

// TEXT with CR, LF, tab and backslash written as \r, \n, \t and \\, other control bytes as \xHH.
std::string escape_log_text(std::string_view text);

class TextLog {
 public:
  bool open(const std::string& path);
  void string_output(int row, int column, std::string_view text);
  void mode_set(uint8_t mode);

 private:
  std::ofstream file_;
};

}  // namespace host
