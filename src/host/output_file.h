#pragma once
// The one way the host writes a file. A file is written under a temporary name beside its target
// (".NAME.tmp-RANDOM", a hidden name created exclusively, that no later run takes for output),
// every write is checked, and it is renamed into place only when complete; a failed or abandoned
// one is removed. A pipe or device is written straight into, and given up on when its reader
// takes nothing while the run ends. Streams for a
// watching program (--events, --text-log) stand under their own name from the start and grow by
// whole lines. A failure is one line that names the file as the user typed it: "-o x.wav: reason".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// How the user named an output, for error lines: `label` is the option as typed ("-o",
// "--screenshot", "shot"), empty when the path stands alone.
std::string output_name(const std::string& label, const std::filesystem::path& path);

class OutputFile {
 public:
  // Creates the temporary file beside `path`. Null with one line in `error` when it cannot.
  static std::unique_ptr<OutputFile> create(const std::filesystem::path& path, const std::string& label,
                                            std::string* error);
  // Not committed: the temporary file is removed and `path` is left as it was.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Buffered; false once any write has failed (the first reason is kept).
  bool write(std::span<const uint8_t> bytes);
  bool write(std::string_view text);
  // Random access for formats that go back to finish a header (WAV). `whence` as for lseek.
  int64_t seek(int64_t offset, int whence);
  int64_t tell() const { return position_; }
  int64_t size();
  int64_t read(std::span<uint8_t> bytes);

  // Writes what is buffered, closes and renames the file into place. False, with the reason in
  // `error`, when any write, the close or the rename failed; the temporary file is then removed.
  bool commit(std::string* error);
  // The first half of commit: what is buffered written out and the file closed, not yet renamed,
  // so that several files that go together are all known whole before any is put in place.
  // False, with the reason in `error`, once anything failed.
  bool complete(std::string* error);
  // As commit, but the file takes the first name of `name(0)`, `name(1)` ... (`names` of them)
  // that nothing stands under, never replacing a file: another program writing the same names
  // at the same time gets others. The name taken, or nothing with the reason in `error`.
  std::optional<std::filesystem::path> commit_as_new(const std::function<std::filesystem::path(int)>& name,
                                                     int names, std::string* error);
  bool failed() const { return !failure_.empty(); }
  // "LABEL PATH: reason" for the first failure, empty while all is well.
  const std::string& failure() const { return failure_; }
  const std::filesystem::path& path() const { return path_; }
  // "LABEL PATH", as in the error lines.
  const std::string& name() const { return name_; }

 private:
  OutputFile(int descriptor, std::filesystem::path path, std::filesystem::path temporary, std::string name,
             bool limited, bool replacing);
  bool flush_buffer();
  // Where a file offset goes: the offset itself, or in order for a pipe or device.
  int64_t offset_of(int64_t position) const { return temporary_.empty() ? -1 : position; }
  void fail(const std::string& reason);
  void discard();

  // What has reached the file up to `end` may go to the disk.
  void written_to(int64_t end);

  int descriptor_;
  std::filesystem::path path_;
  std::filesystem::path temporary_;  // empty for a pipe or device written straight into
  std::string name_;                 // as the user typed it, for the error line
  bool limited_;                     // under the tests' space limit
  bool replacing_;                   // something stood under the name when the file was created
  std::vector<uint8_t> buffer_;
  int64_t buffer_start_ = 0;  // file offset of buffer_[0]
  int64_t position_ = 0;
  std::string failure_;
  bool unlinked_ = false;  // the temporary name is gone: renamed into place, or removed
  class WriteOut;
  std::unique_ptr<WriteOut> write_out_;  // a large file replacing another: see output_file.cpp
};

// A line-by-line output that a program may follow while it grows (tail -f). Each line reaches
// the file with one write as it happens; a failed write is cut back, so the file never ends in
// half a line.
class OutputStream {
 public:
  static std::unique_ptr<OutputStream> create(const std::filesystem::path& path, const std::string& label,
                                              std::string* error);
  ~OutputStream();
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // `line` ends with its newline. False once a write has failed; later lines are dropped.
  bool write_line(std::string_view line);
  bool close(std::string* error);
  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }

 private:
  OutputStream(int descriptor, std::string name, bool limited)
      : descriptor_(descriptor), name_(std::move(name)), limited_(limited) {}

  int descriptor_;
  std::string name_;
  bool limited_;
  int64_t length_ = 0;
  std::string failure_;
};

// `contents` as the file `path`, whole or not at all.
bool write_output_file(const std::filesystem::path& path, std::span<const uint8_t> contents,
                       const std::string& label, std::string* error);

// Fault injection for tests: from now on at most `bytes` more bytes reach the outputs (those
// named `only_name`, or all), as on a disk that fills up: the write that crosses the limit is
// short, then ENOSPC. nullopt: no limit.
void limit_output_space_for_testing(std::optional<int64_t> bytes,
                                    const std::filesystem::path& only_name = {});

}  // namespace host
