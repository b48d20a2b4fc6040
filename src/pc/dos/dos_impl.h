#pragma once
// Host-side state of Dos, shared by its source files: memory blocks, drives, the search in
// progress and the open files. Nothing outside the Dos implementation includes this.
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pc/dos/dos.h"
#include "pc/dos/dos_drive.h"

namespace pc {

// A DOS path taken apart: the drive, the directories from its root (resolved against the
// drive's current directory, "." and ".." applied) and the last component as typed.
struct DosPath {
  char drive = 'C';
  std::vector<std::string> directories;
  std::string last;
};

struct DosFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Outside Impl: clang cannot see the member defaults of a class nested in the one that keeps
// it in a std::optional, and then finds no default constructor for emplace().
struct DosOpenFile {
  std::unique_ptr<std::FILE, DosFileCloser> file;
  std::filesystem::path host_path;
  char drive = 'C';
  bool readable = false;
  bool writable = false;
  bool last_was_write = false;  // C streams need a seek between reads and writes
};

struct Dos::Impl {
  static constexpr uint16_t kFirstFileHandle = 5;       // 0-4 are the standard devices
  static constexpr size_t kHandleCount = 20;            // the program's handle table
  static constexpr size_t kMaxPathLength = 63;          // a current directory without drive, NUL excluded
  static constexpr size_t kDefaultTransferBytes = 128;  // the PSP's own area at 80h

  struct MemoryBlock {
    uint16_t segment;
    uint16_t paragraphs;
  };
  using OpenFile = DosOpenFile;

  std::vector<MemoryBlock> blocks;  // by segment
  std::map<char, DosDrive> drives;
  char current_drive = 'C';
  std::span<uint8_t> transfer_area;
  std::array<uint8_t, kDefaultTransferBytes> default_transfer_area{};
  std::vector<DosDirectoryEntry> search_results;
  size_t search_next = 0;
  std::array<std::optional<OpenFile>, kHandleCount> files;

  DosDrive* drive(char letter);
  // Takes a DOS name apart; `whole_is_directory` for change-directory, where every component
  // is a directory. On failure `error` holds the DOS error code.
  std::optional<DosPath> parse(std::string_view text, bool whole_is_directory, uint16_t& error);
  // A file name taken apart, with its drive and the host directory its last component lies in.
  struct Located {
    DosPath path;
    const DosDrive* drive;
    std::filesystem::path directory;
  };
  // On failure `error` holds the parse's code, or kPathNotFound for a missing directory.
  std::optional<Located> locate(std::string_view text, uint16_t& error);
  OpenFile* open_file(uint16_t handle);
  std::optional<uint16_t> free_handle() const;
  void close_all() {
    for (std::optional<OpenFile>& file : files) file.reset();
  }
  std::span<uint8_t> search_area() { return transfer_area.empty() ? default_transfer_area : transfer_area; }
  void write_found(const DosDirectoryEntry& entry);
};

}  // namespace pc
