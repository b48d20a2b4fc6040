#include "pc/dos/dos.h"

#include <algorithm>

#include "pc/dos/dos_impl.h"
#include "pc/dos/dos_names.h"
#include "pc/pc.h"

namespace fs = std::filesystem;

namespace pc {

namespace {

constexpr uint8_t kStringEnd = '$';
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint8_t kDelete = 0x7F;
constexpr int kTabStop = 8;
constexpr char kPathSeparator = '\\';
constexpr char kDriveSeparator = ':';
constexpr uint8_t kDriveLetters = 26;
constexpr uint16_t kVectorBytes = 4;  // offset word, then segment word
constexpr uint8_t kDefaultDrive = 0;  // 47h: DL = 0 asks for the current drive
constexpr size_t kInputMaximum = 0;   // 0Ah: buffer byte 0 holds the maximum, byte 1 the count
constexpr size_t kInputCount = 1;
constexpr size_t kInputText = 2;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  if (text.empty()) return pieces;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

}  // namespace

Dos::Dos(Pc& pc) : pc_(pc), impl_(std::make_unique<Impl>()) {}

Dos::~Dos() = default;

void Dos::reset() {
  impl_->close_all();
  impl_->blocks = {{kProgramSegment, kProgramParagraphs}};
  impl_->transfer_area = {};
  impl_->search_results.clear();
  impl_->search_next = 0;
  if (!impl_->drives.contains('C')) {
    std::error_code error;
    const fs::path working_directory = fs::current_path(error);
    impl_->drives.emplace('C', DosDrive(error ? fs::path(".") : working_directory, std::nullopt));
  }
  for (auto& [letter, drive] : impl_->drives) drive.set_current_directory({});
  impl_->current_drive = 'C';
}

void Dos::map_drive(char letter, const fs::path& directory, std::optional<uint64_t> size_limit) {
  std::error_code error;
  const fs::path absolute = fs::absolute(directory, error);
  impl_->drives.insert_or_assign(upper(letter), DosDrive(error ? directory : absolute, size_limit));
}

// Memory. Every block has a one-paragraph arena header just below its segment, as DOS keeps it.

bool Dos::resize_block(uint16_t segment, uint16_t paragraphs) {
  pc_.clock().service_call();
  auto& blocks = impl_->blocks;
  const auto block = std::find_if(blocks.begin(), blocks.end(),
                                  [segment](const Impl::MemoryBlock& b) { return b.segment == segment; });
  if (block == blocks.end()) return false;
  const auto next = std::next(block);
  const uint32_t limit = next == blocks.end() ? kMemoryTop : next->segment - 1u;
  if (static_cast<uint32_t>(segment) + paragraphs > limit) return false;
  block->paragraphs = paragraphs;
  return true;
}

DosResult Dos::allocate(uint16_t paragraphs) {
  pc_.clock().service_call();
  auto& blocks = impl_->blocks;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const uint32_t header = static_cast<uint32_t>(blocks[i].segment) + blocks[i].paragraphs;
    const uint32_t limit = i + 1 < blocks.size() ? blocks[i + 1].segment - 1u : kMemoryTop;
    if (header + 1 + paragraphs <= limit) {
      const auto segment = static_cast<uint16_t>(header + 1);
      blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(i + 1),
                    Impl::MemoryBlock{segment, paragraphs});
      return {false, segment};
    }
  }
  return {true, kInsufficientMemory};
}

// Interrupt vectors, in the table at 0000:0000.

FarPointer Dos::get_vector(uint8_t number) {
  pc_.clock().service_call();
  const auto address = static_cast<uint16_t>(kVectorBytes * number);
  return FarPointer{pc_.read16(0, static_cast<uint16_t>(address + 2)), pc_.read16(0, address)};
}

void Dos::set_vector(uint8_t number, FarPointer handler) {
  pc_.clock().service_call();
  const auto address = static_cast<uint16_t>(kVectorBytes * number);
  pc_.write16(0, address, handler.offset);
  pc_.write16(0, static_cast<uint16_t>(address + 2), handler.segment);
}

// Character output and input.

void Dos::write_string(std::span<const uint8_t> text) {
  const auto end = std::find(text.begin(), text.end(), kStringEnd);
  write_string(
      std::string_view(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(end - text.begin())));
}

void Dos::write_string(std::string_view text) {
  pc_.clock().service_call();
  text = text.substr(0, text.find(static_cast<char>(kStringEnd)));
  VideoBios& video = pc_.video_bios();
  if (pc_.observer().string_output) pc_.observer().string_output(video.cursor(), text);
  for (const char c : text) {
    if (static_cast<uint8_t>(c) == kTab) {
      // The console expands a tab to blanks up to the next stop of eight columns.
      do {
        video.teletype(' ');
      } while (video.cursor().column % kTabStop != 0);
    } else {
      video.teletype(static_cast<uint8_t>(c));
    }
  }
}

void Dos::printer_output(uint8_t character) {
  pc_.clock().service_call();
  pc_.printer().output(character);
}

void Dos::flush_and_buffered_input(std::span<uint8_t> buffer) {
  pc_.clock().service_call();
  pc_.keyboard().clear_buffer();
  if (buffer.size() <= kInputText) return;
  // Room for the text and its CR, no more than the caller's buffer holds.
  const size_t slots = std::min<size_t>(buffer[kInputMaximum], buffer.size() - kInputText);
  if (slots == 0) return;
  VideoBios& video = pc_.video_bios();
  uint8_t count = 0;
  for (;;) {
    const auto character = static_cast<uint8_t>(pc_.keyboard().read_key());
    if (character == kCarriageReturn) {
      buffer[kInputText + count] = kCarriageReturn;
      buffer[kInputCount] = count;
      video.teletype(kCarriageReturn);
      return;
    }
    if (character == kBackspace) {
      if (count == 0) continue;
      --count;
      video.teletype(kBackspace);
      video.teletype(' ');
      video.teletype(kBackspace);
      continue;
    }
    // Extended keys (character 0) and control keys do not enter the line; a full line takes
    // nothing more but Backspace and Enter.
    if (character < kFirstPrintable || character == kDelete || count + 1u >= slots) continue;
    buffer[kInputText + count] = character;
    ++count;
    video.teletype(character);
  }
}

void Dos::exit(uint8_t code) {
  pc_.clock().service_call();
  impl_->close_all();
  throw ProgramExit{code};
}

// Drives and directories.

DosDrive* Dos::Impl::drive(char letter) {
  const auto found = drives.find(upper(letter));
  return found == drives.end() ? nullptr : &found->second;
}

std::optional<Dos::Impl::Located> Dos::Impl::locate(std::string_view text, uint16_t& error) {
  std::optional<DosPath> path = parse(text, false, error);
  if (!path) return std::nullopt;
  const DosDrive* const found_drive = drive(path->drive);
  std::optional<std::filesystem::path> directory = found_drive->find_directory(path->directories);
  if (!directory) {
    error = kPathNotFound;
    return std::nullopt;
  }
  return Located{std::move(*path), found_drive, std::move(*directory)};
}

std::optional<DosPath> Dos::Impl::parse(std::string_view text, bool whole_is_directory, uint16_t& error) {
  text = text.substr(0, text.find('\0'));
  error = kPathNotFound;
  if (text.empty()) return std::nullopt;
  DosPath path;
  path.drive = current_drive;
  if (text.size() >= 2 && text[1] == kDriveSeparator) {
    path.drive = upper(text[0]);
    text.remove_prefix(2);
  }
  const DosDrive* const on_drive = drive(path.drive);
  if (on_drive == nullptr) {
    error = kInvalidDrive;
    return std::nullopt;
  }
  std::vector<std::string_view> start;
  if (!text.empty() && text.front() == kPathSeparator) {
    text.remove_prefix(1);
  } else {
    start = split(on_drive->current_directory(), kPathSeparator);
  }
  std::vector<std::string_view> pieces = split(text, kPathSeparator);
  if (whole_is_directory) {
    if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();  // "\PICTURES\" and "\"
  } else {
    if (pieces.empty()) {
      error = kFileNotFound;
      return std::nullopt;
    }
    path.last = pieces.back();
    pieces.pop_back();
  }
  pieces.insert(pieces.begin(), start.begin(), start.end());
  for (const std::string_view piece : pieces) {
    if (piece == ".") continue;
    if (piece == "..") {
      if (path.directories.empty()) return std::nullopt;  // nothing lies above the root
      path.directories.pop_back();
      continue;
    }
    std::optional<std::string> name = dos_name_of(piece);
    if (!name) return std::nullopt;
    path.directories.push_back(std::move(*name));
  }
  error = 0;
  return path;
}

void Dos::select_drive(uint8_t drive) {
  pc_.clock().service_call();
  const auto letter = static_cast<char>('A' + drive);
  if (drive < kDriveLetters && impl_->drive(letter) != nullptr) impl_->current_drive = letter;
}

uint8_t Dos::current_drive() {
  pc_.clock().service_call();
  return static_cast<uint8_t>(impl_->current_drive - 'A');
}

bool Dos::change_directory(std::string_view path_text) {
  pc_.clock().service_call();
  uint16_t error = 0;
  const std::optional<DosPath> path = impl_->parse(path_text, true, error);
  if (!path) return false;
  DosDrive& drive = *impl_->drive(path->drive);
  if (!drive.find_directory(path->directories)) return false;
  std::string joined;
  for (const std::string& name : path->directories) {
    if (!joined.empty()) joined += kPathSeparator;
    joined += name;
  }
  if (joined.size() > Impl::kMaxPathLength) return false;
  drive.set_current_directory(std::move(joined));
  return true;
}

bool Dos::current_directory(uint8_t drive_number, std::span<uint8_t> buffer64) {
  pc_.clock().service_call();
  const char letter =
      drive_number == kDefaultDrive ? impl_->current_drive : static_cast<char>('A' + drive_number - 1);
  const DosDrive* const drive = drive_number <= kDriveLetters ? impl_->drive(letter) : nullptr;
  if (drive == nullptr) return false;
  const std::string& path = drive->current_directory();
  if (buffer64.size() < path.size() + 1) return false;
  std::copy(path.begin(), path.end(), buffer64.begin());
  buffer64[path.size()] = 0;
  return true;
}

}  // namespace pc
