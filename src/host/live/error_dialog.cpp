#include "host/live/error_dialog.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace host {

namespace {
constexpr size_t kKeptBytes = 4096;  // the refusal is one line; a run's last lines at most
constexpr int kPollMilliseconds = 50;
}  // namespace

bool error_dialog_wanted() {
  const char* value = std::getenv(kErrorDialogVariable);
  return value && *value && std::string(value) != "0";
}

StandardErrorCopy::StandardErrorCopy() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  original_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (original_ < 0 || ::dup2(ends[1], STDERR_FILENO) < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    if (original_ >= 0) ::close(original_);
    original_ = -1;
    return;
  }
  ::close(ends[1]);
  pipe_read_ = ends[0];
  reader_ = std::thread([this] { pass_through(); });
}

StandardErrorCopy::~StandardErrorCopy() { finish(); }

void StandardErrorCopy::pass_through() {
  char buffer[1024];
  for (;;) {
    pollfd ready{pipe_read_, POLLIN, 0};
    const int events = ::poll(&ready, 1, kPollMilliseconds);
    if (events < 0 && errno == EINTR) continue;
    if (events == 0) {
      if (stopping_) return;  // all written before finish() has been read
      continue;
    }
    const ssize_t count = ::read(pipe_read_, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    for (ssize_t written = 0; written < count;) {
      const ssize_t step = ::write(original_, buffer + written, static_cast<size_t>(count - written));
      if (step < 0 && errno == EINTR) continue;
      if (step <= 0) break;  // stderr as it was is gone: the copy is still kept
      written += step;
    }
    kept_.append(buffer, static_cast<size_t>(count));
    if (kept_.size() > kKeptBytes) kept_.erase(0, kept_.size() - kKeptBytes);
  }
}

std::string StandardErrorCopy::finish() {
  if (original_ < 0) return kept_;
  std::cerr.flush();
  std::fflush(stderr);
  // The pipe's last writer goes with this, unless a thread still holds a copy of it; the reader
  // then stops once the pipe stands empty.
  ::dup2(original_, STDERR_FILENO);
  stopping_ = true;
  if (reader_.joinable()) reader_.join();
  ::close(original_);
  ::close(pipe_read_);
  original_ = pipe_read_ = -1;
  return kept_;
}

}  // namespace host
