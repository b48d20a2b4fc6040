#include "host/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "host/shutdown.h"

namespace host {

namespace {

constexpr size_t kBufferBytes = 64 * 1024;
// How much more of a file replacing another goes to the disk at a time as it grows.
constexpr int64_t kWriteOutStep = 256 * 1024;
constexpr int64_t kNoLimit = -1;

std::atomic<int64_t> g_space_left{kNoLimit};
std::filesystem::path g_limited_name;  // empty: every output
std::atomic<uint64_t> g_temporary_count{0};

constexpr int64_t kSequential = -1;  // a pipe or a device: written in order, no offsets

// A pipe whose reader takes nothing holds a write up; once the run is asked to end it is given
// this long to take something more, then the write gives up, so that the ending is not held.
constexpr auto kStalledReaderGrace = std::chrono::milliseconds(1000);
constexpr int kReaderPollMs = 50;
// errno of a write given up on a stalled reader, told apart from the system's own.
constexpr int kGivenUp = ECANCELED;

std::string reason_of(int error) {
  if (error == kGivenUp) return "the reader took nothing more as the run ended; the rest is not written";
  return std::strerror(error);
}

// Waits until the pipe or device takes more, or the run's ending has waited long enough on it.
bool wait_for_reader(int descriptor, std::optional<std::chrono::steady_clock::time_point>& giving_up_at) {
  for (;;) {
    if (shutdown::stop_asked()) {
      const auto now = std::chrono::steady_clock::now();
      if (!giving_up_at) giving_up_at = now + kStalledReaderGrace;
      if (now >= *giving_up_at) {
        errno = kGivenUp;
        return false;
      }
    }
    pollfd ready{descriptor, POLLOUT, 0};
    const int polled = ::poll(&ready, 1, kReaderPollMs);
    if (polled < 0 && errno != EINTR) return false;
    if (polled > 0) return true;  // writable, or an error the write will tell
  }
}

// Writes all of `bytes` at `offset`, through short writes and interruptions. A pipe or device
// (opened without blocking) is waited on only while no ending is asked for. False with errno set.
bool write_all_at(int descriptor, const uint8_t* bytes, size_t count, int64_t offset, bool limited) {
  size_t allowed = count;
  if (int64_t left = g_space_left.load(); limited && left != kNoLimit) {
    allowed = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(count)));
    g_space_left -= static_cast<int64_t>(allowed);
  }
  size_t done = 0;
  std::optional<std::chrono::steady_clock::time_point> giving_up_at;
  while (done < allowed) {
    const ssize_t n = offset == kSequential ? ::write(descriptor, bytes + done, allowed - done)
                                            : ::pwrite(descriptor, bytes + done, allowed - done,
                                                       offset + static_cast<int64_t>(done));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      if (!wait_for_reader(descriptor, giving_up_at)) return false;
      continue;
    }
    if (n < 0) return false;
    if (n > 0) giving_up_at.reset();  // the reader takes again
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (allowed < count) {
    errno = ENOSPC;
    return false;
  }
  return true;
}

// Why `path` cannot be written as a file, or empty.
std::string unwritable_reason(const std::filesystem::path& path) {
  std::error_code code;
  if (std::filesystem::is_directory(path, code)) return "is a directory, not a file";
  const auto parent = path.parent_path();
  if (!parent.empty() && !std::filesystem::is_directory(parent, code)) return "no such directory";
  return {};
}

// A pipe, a terminal or a device named as an output (/dev/stdout) is written straight into:
// there is nothing to rename over it.
bool is_special_file(const std::filesystem::path& path) {
  std::error_code code;
  const auto status = std::filesystem::status(path, code);
  return !code && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
         !std::filesystem::is_directory(status);
}

bool is_limited(const std::filesystem::path& path) {
  return g_limited_name.empty() || path.filename() == g_limited_name;
}

// A pipe or device is written without blocking, so that a reader that takes nothing cannot hold
// the run's ending (the descriptor is this program's own open, its flags no one else's).
void write_without_blocking(int descriptor) {
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
}

constexpr char kTemporaryMark[] = ".tmp-";
constexpr size_t kRandomCharacters = 12;  // 60 bits
constexpr int kTemporaryAttempts = 64;

// ".NAME.tmp-RANDOM": hidden, beside the target, with a part no other program can foretell, and
// no longer than a name may be (a long NAME is cut short in it).
std::string temporary_name(const std::string& name) {
  constexpr char kCharacters[] = "abcdefghijklmnopqrstuvwxyz012345";  // 32: five bits each
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != sizeof random) {
    // No entropy to be had: the clock, the process and a count still differ from run to run.
    random = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
             (static_cast<uint64_t>(::getpid()) << 40);
  }
  random ^= ++g_temporary_count * 0x9e3779b97f4a7c15ull;
  std::string part;
  for (size_t i = 0; i < kRandomCharacters; ++i, random >>= 5) part += kCharacters[random & 31];
  const size_t room = NAME_MAX - 1 - (sizeof kTemporaryMark - 1) - kRandomCharacters;
  return "." + name.substr(0, room) + kTemporaryMark + part;
}

}  // namespace

// A file renamed over another is written out by the file system at the rename (ext4 does, so that
// a power loss leaves the old file or the new one, never an empty name): milliseconds for a long
// recording, seconds for an hour's capture, all at the end of the run. This thread of the file's
// own starts the disk's writing of what is written as the file grows, a step at a time, so that
// the rename finds little left. It only starts the writing (no wait, no fsync): what the rename
// leaves after a power loss stays the file system's affair, as before.
class OutputFile::WriteOut {
 public:
  explicit WriteOut(int descriptor) : descriptor_(descriptor), thread_([this] { run(); }) {}
  ~WriteOut() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  WriteOut(const WriteOut&) = delete;
  WriteOut& operator=(const WriteOut&) = delete;

  void written_to(int64_t end) {
    bool step = false;
    {
      const std::lock_guard lock(mutex_);
      written_ = std::max(written_, end);
      step = written_ - handed_ >= kWriteOutStep;
    }
    if (step) wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || written_ - handed_ >= kWriteOutStep; });
      if (stopping_) return;
      const int64_t from = handed_;
      handed_ = written_;
      const int64_t count = handed_ - from;
      lock.unlock();
      // Advice to the kernel: a failure here changes nothing, a failed write shows elsewhere.
      ::sync_file_range(descriptor_, from, count, SYNC_FILE_RANGE_WRITE);
      lock.lock();
    }
  }

  const int descriptor_;
  std::mutex mutex_;
  std::condition_variable wake_;
  int64_t written_ = 0;  // what has reached the file
  int64_t handed_ = 0;   // what has gone to the disk's writing
  bool stopping_ = false;
  std::thread thread_;  // last: it starts with the members above in place
};

std::string output_name(const std::string& label, const std::filesystem::path& path) {
  return label.empty() ? path.string() : label + " " + path.string();
}

std::unique_ptr<OutputFile> OutputFile::create(const std::filesystem::path& path, const std::string& label,
                                               std::string* error) {
  const std::string name = output_name(label, path);
  if (const std::string reason = unwritable_reason(path); !reason.empty()) {
    if (error) *error = name + ": " + reason;
    return nullptr;
  }
  if (is_special_file(path)) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0) {
      if (error) *error = name + ": " + std::strerror(errno);
      return nullptr;
    }
    write_without_blocking(descriptor);
    return std::unique_ptr<OutputFile>(new OutputFile(descriptor, path, {}, name, is_limited(path), false));
  }
  std::error_code code;
  const bool replacing = std::filesystem::exists(std::filesystem::symlink_status(path, code));
  std::filesystem::path temporary;
  int descriptor = -1;
  // A name someone else has taken (planted, or another program's) is passed by for a new one.
  for (int attempt = 0; attempt < kTemporaryAttempts && descriptor < 0; ++attempt) {
    temporary = path.parent_path() / temporary_name(path.filename().string());
    descriptor = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0 && errno != EEXIST) break;
  }
  if (descriptor < 0) {
    if (error) *error = name + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<OutputFile>(
      new OutputFile(descriptor, path, temporary, name, is_limited(path), replacing));
}

OutputFile::OutputFile(int descriptor, std::filesystem::path path, std::filesystem::path temporary,
                       std::string name, bool limited, bool replacing)
    : descriptor_(descriptor),
      path_(std::move(path)),
      temporary_(std::move(temporary)),
      name_(std::move(name)),
      limited_(limited),
      replacing_(replacing && !temporary_.empty()) {
  buffer_.reserve(kBufferBytes);
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  write_out_.reset();
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  if (!temporary_.empty() && !unlinked_) ::unlink(temporary_.c_str());
  unlinked_ = true;
}

void OutputFile::fail(const std::string& reason) {
  if (failure_.empty()) failure_ = name_ + ": " + reason;
}

bool OutputFile::flush_buffer() {
  if (buffer_.empty() || failed()) {
    buffer_.clear();
    return !failed();
  }
  if (write_all_at(descriptor_, buffer_.data(), buffer_.size(), offset_of(buffer_start_), limited_))
    written_to(buffer_start_ + static_cast<int64_t>(buffer_.size()));
  else
    fail(reason_of(errno));
  buffer_.clear();
  return !failed();
}

bool OutputFile::write(std::span<const uint8_t> bytes) {
  if (failed() || descriptor_ < 0) return false;
  if (position_ != buffer_start_ + static_cast<int64_t>(buffer_.size())) {
    if (!flush_buffer()) return false;
  }
  if (buffer_.empty()) buffer_start_ = position_;
  if (buffer_.size() + bytes.size() > kBufferBytes) {
    if (!flush_buffer()) return false;
    buffer_start_ = position_;
    if (bytes.size() >= kBufferBytes) {
      if (!write_all_at(descriptor_, bytes.data(), bytes.size(), offset_of(position_), limited_)) {
        fail(reason_of(errno));
        return false;
      }
      position_ += static_cast<int64_t>(bytes.size());
      buffer_start_ = position_;
      written_to(position_);
      return true;
    }
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  position_ += static_cast<int64_t>(bytes.size());
  return true;
}

bool OutputFile::write(std::string_view text) {
  return write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

int64_t OutputFile::size() {
  if (!flush_buffer()) return -1;
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0) return -1;
  return status.st_size;
}

int64_t OutputFile::seek(int64_t offset, int whence) {
  if (temporary_.empty()) return whence == SEEK_CUR && offset == 0 ? position_ : -1;
  int64_t base = 0;
  if (whence == SEEK_CUR) base = position_;
  if (whence == SEEK_END) {
    base = size();
    if (base < 0) return -1;
  }
  if (base + offset < 0) return -1;
  position_ = base + offset;
  return position_;
}

int64_t OutputFile::read(std::span<uint8_t> bytes) {
  if (temporary_.empty() || !flush_buffer()) return -1;
  const ssize_t n = ::pread(descriptor_, bytes.data(), bytes.size(), position_);
  if (n < 0) return -1;
  position_ += n;
  return n;
}

void OutputFile::written_to(int64_t end) {
  if (!replacing_) return;
  if (!write_out_) {
    if (end < kWriteOutStep) return;
    try {
      write_out_ = std::make_unique<WriteOut>(descriptor_);
    } catch (const std::system_error&) {
      replacing_ = false;  // no thread to be had: the rename writes the file out, as it would
      return;
    }
  }
  write_out_->written_to(end);
}

bool OutputFile::complete(std::string* error) {
  if (descriptor_ < 0) {
    if (failed() && error) *error = failure_;
    return !failed();
  }
  flush_buffer();
  write_out_.reset();
  // No fsync: the rename guards against this program's own failures and interruptions; what
  // a crash of the whole system leaves is the file system's affair, as for any program.
  if (::close(descriptor_) != 0) fail(std::strerror(errno));
  descriptor_ = -1;
  if (shutdown::outputs_discarded()) fail("not written: the run was interrupted");
  if (failed() && error) *error = failure_;
  return !failed();
}

bool OutputFile::commit(std::string* error) {
  const bool in_place = temporary_.empty() || unlinked_;
  complete(nullptr);
  if (!in_place) {
    unlinked_ = true;
    if (!failed() && ::rename(temporary_.c_str(), path_.c_str()) != 0) fail(std::strerror(errno));
    if (failed()) ::unlink(temporary_.c_str());
  }
  if (failed() && error) *error = failure_;
  return !failed();
}

std::optional<std::filesystem::path> OutputFile::commit_as_new(
    const std::function<std::filesystem::path(int)>& name, int names, std::string* error) {
  std::optional<std::filesystem::path> taken;
  if (complete(nullptr) && !temporary_.empty() && !unlinked_) {
    unlinked_ = true;
    for (int n = 0; n < names && !taken && !failed(); ++n) {
      const std::filesystem::path candidate = name(n);
      // A link is made only where no name is: the file appears whole, and never over another.
      if (::link(temporary_.c_str(), candidate.c_str()) == 0) {
        taken = candidate;
      } else if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
        // A file system without links (FAT): the name is claimed by an exclusive create, and
        // this program's own claim is then replaced.
        const int claim = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (claim >= 0) {
          ::close(claim);
          if (::rename(temporary_.c_str(), candidate.c_str()) == 0) {
            taken = candidate;
          } else {
            fail(std::strerror(errno));
            ::unlink(candidate.c_str());
          }
        } else if (errno != EEXIST) {
          fail(std::strerror(errno));
        }
      } else if (errno != EEXIST) {
        fail(std::strerror(errno));
      }
    }
    if (!taken && !failed()) fail("no free name left");
    ::unlink(temporary_.c_str());
  }
  if (taken) path_ = *taken;
  if (failed() && error) *error = failure_;
  return taken;
}

std::unique_ptr<OutputStream> OutputStream::create(const std::filesystem::path& path,
                                                   const std::string& label, std::string* error) {
  const std::string name = output_name(label, path);
  if (const std::string reason = unwritable_reason(path); !reason.empty()) {
    if (error) *error = name + ": " + reason;
    return nullptr;
  }
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    if (error) *error = name + ": " + std::strerror(errno);
    return nullptr;
  }
  if (is_special_file(path)) write_without_blocking(descriptor);
  return std::unique_ptr<OutputStream>(new OutputStream(descriptor, name, is_limited(path)));
}

OutputStream::~OutputStream() { close(nullptr); }

bool OutputStream::write_line(std::string_view line) {
  if (failed() || descriptor_ < 0) return false;
  if (!write_all_at(descriptor_, reinterpret_cast<const uint8_t*>(line.data()), line.size(), kSequential,
                    limited_)) {
    failure_ = name_ + ": " + reason_of(errno);
    // A regular file is cut back to its last whole line; a pipe keeps what it was given.
    [[maybe_unused]] const int ignored = ::ftruncate(descriptor_, length_);
    return false;
  }
  length_ += static_cast<int64_t>(line.size());
  return true;
}

bool OutputStream::close(std::string* error) {
  if (descriptor_ >= 0) {
    if (::close(descriptor_) != 0 && failure_.empty()) failure_ = name_ + ": " + std::strerror(errno);
    descriptor_ = -1;
  }
  if (failed() && error) *error = failure_;
  return !failed();
}

bool write_output_file(const std::filesystem::path& path, std::span<const uint8_t> contents,
                       const std::string& label, std::string* error) {
  auto file = OutputFile::create(path, label, error);
  if (!file) return false;
  file->write(contents);
  return file->commit(error);
}

void limit_output_space_for_testing(std::optional<int64_t> bytes, const std::filesystem::path& only_name) {
  g_limited_name = only_name;
  g_space_left = bytes.value_or(kNoLimit);
}

}  // namespace host
