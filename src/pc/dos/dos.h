#pragma once
// DOS (INT 21h) as the station uses it: memory blocks, interrupt vectors, string and printer
// output, buffered keyboard input, drives mapped to host directories, files and exit.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

class Pc;

struct FarPointer {
  uint16_t segment;
  uint16_t offset;
  bool operator==(const FarPointer&) const = default;
};

// Carry flag and AX of a DOS call: on carry, value is the DOS error code.
struct DosResult {
  bool carry;
  uint16_t value;
};

// DOS error codes returned with carry.
enum DosError : uint16_t {
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kInsufficientMemory = 8,
  kInvalidDrive = 15,
  kNoMoreFiles = 18,
  kFileExists = 80,
};

class Dos {
 public:
  static constexpr uint16_t kProgramSegment = 0x0800;  // where the station's PSP lies
  static constexpr uint16_t kMemoryTop = 0xA000;       // end of conventional memory

  explicit Dos(Pc& pc);
  ~Dos();
  void reset();

  // Memory (4Ah, 48h). The program owns one block from kProgramSegment at start.
  bool resize_block(uint16_t segment, uint16_t paragraphs);
  DosResult allocate(uint16_t paragraphs);
  // Paragraphs the program itself takes (PSP, code, data and stack).
  static constexpr uint16_t kProgramParagraphs = 0x1000;

  // Interrupt vectors (35h, 25h), kept in the vector table at 0000:0000.
  FarPointer get_vector(uint8_t number);
  void set_vector(uint8_t number, FarPointer handler);

  // Character output and input.
  void write_string(std::span<const uint8_t> text);  // 09h: up to the first '$'
  void write_string(std::string_view text);          // 09h
  void printer_output(uint8_t character);            // 05h
  // 0Ch with AL = 0Ah: flush the type-ahead buffer, then read a line into `buffer` in the DOS
  // layout (byte 0 maximum, byte 1 count, then the text ended by CR), echoing at the cursor.
  void flush_and_buffered_input(std::span<uint8_t> buffer);
  [[noreturn]] void exit(uint8_t code);  // 4Ch

  // Drives and directories (0Eh, 19h, 3Bh, 47h).
  void select_drive(uint8_t drive);
  uint8_t current_drive();
  bool change_directory(std::string_view path);                        // false: carry
  bool current_directory(uint8_t drive, std::span<uint8_t> buffer64);  // drive 0 = default, 1 = A

  // Searches (1Ah, 4Eh, 4Fh): results land in the disk transfer area.
  void set_transfer_area(std::span<uint8_t> area);
  bool find_first(std::string_view pattern, uint16_t attributes);  // false: carry
  bool find_next();

  // Files (3Dh, 3Fh, 5Bh, 40h, 3Eh, 41h). Names are NUL-free DOS names with optional drive
  // and directory parts; none of them can reach outside its drive's directory.
  DosResult open(std::string_view name, uint8_t access);
  DosResult read(uint16_t handle, std::span<uint8_t> buffer);
  DosResult read(uint16_t handle, uint16_t count, FarPointer buffer);  // into PC memory
  DosResult create_new(std::string_view name, uint16_t attributes);
  DosResult write(uint16_t handle, uint16_t count, FarPointer buffer);  // from PC memory
  DosResult close(uint16_t handle);
  bool remove(std::string_view name);

  // Host configuration: drive letter to host directory, with an optional size limit that
  // makes the drive full once its files reach it.
  void map_drive(char letter, const std::filesystem::path& directory,
                 std::optional<uint64_t> size_limit = std::nullopt);
  // Tests: make the next reads or opens fail.
  void inject_read_failure(bool fail) { fail_reads_ = fail; }
  void inject_open_failure(bool fail) { fail_opens_ = fail; }

 private:
  struct Impl;
  bool find_next_result();
  DosResult read_host(uint16_t handle, std::span<uint8_t> buffer);  // no service cost of its own

  Pc& pc_;
  std::unique_ptr<Impl> impl_;
  bool fail_reads_ = false;
  bool fail_opens_ = false;
};

}  // namespace pc
