#pragma once
// The --text-log diagnostic: one line per DOS string output, `ROW COL TEXT` with the cursor
// before the write, and `MODE HH` for every video mode set.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/output_file.h"

namespace host {

// TEXT with CR, LF, tab and backslash written as \r, \n, \t and \\, other control bytes as \xHH.
std::string escape_log_text(std::string_view text);

class TextLog {
 public:
  // Each line is written as it happens (see OutputStream). False with failure() set when the
  // file cannot be made.
  bool open(const std::string& path);
  void string_output(int row, int column, std::string_view text);
  void mode_set(uint8_t mode);
  void close();
  // "--text-log PATH: reason" once a write has failed.
  const std::string& failure() const { return failure_; }
  // Told once, with failure(), when a write fails; the run then ends.
  void set_failure_listener(std::function<void(const std::string&)> listener) {
    failure_listener_ = std::move(listener);
  }

 private:
  void line(const std::string& text);

  std::unique_ptr<OutputStream> stream_;
  std::string failure_;
  std::function<void(const std::string&)> failure_listener_;
};

}  // namespace host
