#pragma once
// What the fuzz targets share: a scratch directory for the files they make from an input, and
// the station brought up as DOS starts it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "control/startup.h"
#include "pc/dos/program_segment.h"
#include "pc/keyboard.h"
#include "pc/pc.h"
#include "state/station.h"

namespace fuzz {

namespace fs = std::filesystem;

// A directory of this process under the system's temporary directory, removed at a normal exit
// (a crashing run leaves it for a look).
class ScratchDirectory {
 public:
  explicit ScratchDirectory(std::string_view target) {
    path_ = fs::temp_directory_path() /
            ("korapix-fuzz-" + std::string(target) + "-" + std::to_string(::getpid()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::abort();
  }
}

// A property of the code under test is broken: libFuzzer keeps the input as a crash.
[[noreturn]] inline void finding(const char* what) {
  std::fprintf(stderr, "FINDING: %s\n", what);
  std::abort();
}

inline void press_key(pc::Pc& machine, std::string_view name) {
  const std::optional<pc::KeyInfo> key = pc::key_named(name);
  if (!key) finding("a key the fuzz target needs has no name");
  machine.keyboard().press(*key);
}

// Start-up with `tail` after the program name. On the VGA path start-up waits on its help screen
// for a key, so Enter is pressed beforehand as an operator would; it stays in the buffer.
inline void run_startup_with_tail(station::Station& st, std::string_view tail) {
  pc::write_command_tail(st.pc, tail);
  press_key(st.pc, "Enter");
  station::run_startup(st);
}

}  // namespace fuzz
