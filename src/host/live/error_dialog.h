#pragma once
// A station started from the desktop's menu has no terminal for the line a refused start writes
// on stderr. Its menu entry sets KORAPIX_ERROR_DIALOG=1; the live program then keeps a copy of
// what it writes on stderr (which still goes where it went) and, when the run ends with exit
// code 2 or 3, shows it in a message box until the operator closes it.
#include <atomic>
#include <string>
#include <thread>

namespace host {

// Set by the menu entry; korapix then hands every run to the live program, which can show the box.
inline constexpr const char* kErrorDialogVariable = "KORAPIX_ERROR_DIALOG";
bool error_dialog_wanted();

// While it lives, what is written to file descriptor 2 passes through a pipe to where it went
// before, and its last few kilobytes are kept.
class StandardErrorCopy {
 public:
  StandardErrorCopy();
  ~StandardErrorCopy();
  StandardErrorCopy(const StandardErrorCopy&) = delete;
  StandardErrorCopy& operator=(const StandardErrorCopy&) = delete;

  // Puts stderr back as it was and gives what was written on it.
  std::string finish();

 private:
  void pass_through();

  int original_ = -1;  // stderr as it was
  int pipe_read_ = -1;
  std::atomic<bool> stopping_{false};
  std::string kept_;
  std::thread reader_;
};

// The box itself is the window's (window.h: show_error_dialog).

}  // namespace host
