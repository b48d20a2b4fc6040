// Dos: the searches and the file handles, on the drives' host directories.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <vector>

#include "pc/dos/dos.h"
#include "pc/dos/dos_impl.h"
#include "pc/dos/dos_names.h"
#include "pc/pc.h"

namespace fs = std::filesystem;

namespace pc {

namespace {

// Attribute bits of a directory entry.
constexpr uint8_t kDirectoryAttribute = 0x10;
constexpr uint8_t kArchiveAttribute = 0x20;

// The find record in the disk transfer area.
constexpr size_t kFoundAttribute = 0x15;
constexpr size_t kFoundTime = 0x16;
constexpr size_t kFoundDate = 0x18;
constexpr size_t kFoundSize = 0x1A;
constexpr size_t kFoundName = 0x1E;

constexpr uint8_t kAccessRead = 0;
constexpr uint8_t kAccessWrite = 1;
constexpr uint8_t kAccessReadWrite = 2;

constexpr int kDosEpochYear = 1980;
constexpr int kDosLastYear = 2107;

void put_bytes(std::span<uint8_t> area, size_t offset, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    if (offset + i < area.size()) area[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// DOS keeps local time in directory entries, packed into two words.
uint16_t packed_time(int hour, int minute, int second) {
  return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}
uint16_t packed_date(int year, int month, int day) {
  return static_cast<uint16_t>((year - kDosEpochYear) << 9 | month << 5 | day);
}

std::pair<uint16_t, uint16_t> dos_time_and_date(fs::file_time_type modified) {
  const auto system_time = std::chrono::file_clock::to_sys(modified);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(system_time));
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr)
    return {packed_time(0, 0, 0), packed_date(kDosEpochYear, 1, 1)};
  const int year = local.tm_year + 1900;
  if (year < kDosEpochYear) return {packed_time(0, 0, 0), packed_date(kDosEpochYear, 1, 1)};
  if (year > kDosLastYear) return {packed_time(23, 59, 58), packed_date(kDosLastYear, 12, 31)};
  return {packed_time(local.tm_hour, local.tm_min, local.tm_sec),
          packed_date(year, local.tm_mon + 1, local.tm_mday)};
}

}  // namespace

void Dos::Impl::write_found(const DosDirectoryEntry& entry) {
  const std::span<uint8_t> area = search_area();
  const auto [time, date] = dos_time_and_date(entry.modified);
  put_bytes(area, kFoundAttribute, entry.directory ? kDirectoryAttribute : kArchiveAttribute, 1);
  put_bytes(area, kFoundTime, time, 2);
  put_bytes(area, kFoundDate, date, 2);
  put_bytes(area, kFoundSize, static_cast<uint32_t>(std::min<uint64_t>(entry.size_bytes, UINT32_MAX)), 4);
  for (size_t i = 0; i <= entry.dos_name.size(); ++i) {
    const uint8_t character = i < entry.dos_name.size() ? static_cast<uint8_t>(entry.dos_name[i]) : 0;
    put_bytes(area, kFoundName + i, character, 1);
  }
}

Dos::Impl::OpenFile* Dos::Impl::open_file(uint16_t handle) {
  if (handle < kFirstFileHandle || handle >= kHandleCount || !files[handle]) return nullptr;
  return &*files[handle];
}

std::optional<uint16_t> Dos::Impl::free_handle() const {
  for (size_t handle = kFirstFileHandle; handle < kHandleCount; ++handle) {
    if (!files[handle]) return static_cast<uint16_t>(handle);
  }
  return std::nullopt;
}

// Searches.

void Dos::set_transfer_area(std::span<uint8_t> area) {
  pc_.clock().service_call();
  impl_->transfer_area = area;
}

bool Dos::find_first(std::string_view pattern_text, uint16_t attributes) {
  pc_.clock().service_call();
  impl_->search_results.clear();
  impl_->search_next = 0;
  uint16_t error = 0;
  const std::optional<Impl::Located> located = impl_->locate(pattern_text, error);
  if (!located) return false;
  const std::optional<DosPattern> pattern = DosPattern::parse(located->path.last);
  if (!pattern) return false;
  const bool with_directories = (attributes & kDirectoryAttribute) != 0;
  for (DosDirectoryEntry& entry : located->drive->list(located->directory)) {
    if ((!entry.directory || with_directories) && pattern->matches(entry.dos_name)) {
      impl_->search_results.push_back(std::move(entry));
    }
  }
  impl_->search_next = 0;
  return find_next_result();
}

bool Dos::find_next() {
  pc_.clock().service_call();
  return find_next_result();
}

bool Dos::find_next_result() {
  if (impl_->search_next >= impl_->search_results.size()) return false;
  impl_->write_found(impl_->search_results[impl_->search_next++]);
  return true;
}

// Files.

DosResult Dos::open(std::string_view name, uint8_t access) {
  pc_.clock().service_call();
  if (fail_opens_) return {true, kAccessDenied};
  if (access != kAccessRead && access != kAccessWrite && access != kAccessReadWrite)
    return {true, kAccessDenied};
  uint16_t error = 0;
  const std::optional<Impl::Located> located = impl_->locate(name, error);
  if (!located) return {true, error};
  const std::optional<std::string> dos_name = dos_name_of(located->path.last);
  const std::optional<DosDirectoryEntry> entry =
      dos_name ? located->drive->find(located->directory, *dos_name) : std::nullopt;
  if (!entry) return {true, kFileNotFound};
  if (entry->directory) return {true, kAccessDenied};
  const std::optional<uint16_t> handle = impl_->free_handle();
  if (!handle) return {true, kTooManyOpenFiles};
  std::FILE* const file = std::fopen(entry->target_path.c_str(), access == kAccessRead ? "rb" : "r+b");
  if (file == nullptr) return {true, errno == ENOENT ? kFileNotFound : kAccessDenied};
  Impl::OpenFile& opened = impl_->files[*handle].emplace();
  opened.file.reset(file);
  opened.host_path = entry->target_path;
  opened.drive = located->path.drive;
  opened.readable = access != kAccessWrite;
  opened.writable = access != kAccessRead;
  if (pc_.observer().file_opened) pc_.observer().file_opened(name, false);
  return {false, *handle};
}

DosResult Dos::create_new(std::string_view name, uint16_t /*attributes: every file here is a plain file*/) {
  pc_.clock().service_call();
  if (fail_opens_) return {true, kAccessDenied};
  uint16_t error = 0;
  const std::optional<Impl::Located> located = impl_->locate(name, error);
  if (!located) return {true, error};
  const std::optional<std::string> dos_name = dos_name_of(located->path.last);
  if (!dos_name) return {true, kPathNotFound};
  if (located->drive->name_taken(located->directory, *dos_name)) return {true, kFileExists};
  const std::optional<uint16_t> handle = impl_->free_handle();
  if (!handle) return {true, kTooManyOpenFiles};
  // Exclusive creation: an entry that appeared meanwhile, even a dangling link, is not replaced.
  const fs::path host_path = located->directory / *dos_name;
  std::FILE* const file = std::fopen(host_path.c_str(), "w+bx");
  if (file == nullptr) return {true, errno == EEXIST ? kFileExists : kAccessDenied};
  Impl::OpenFile& opened = impl_->files[*handle].emplace();
  opened.file.reset(file);
  opened.host_path = host_path;
  opened.drive = located->path.drive;
  opened.readable = true;
  opened.writable = true;
  if (pc_.observer().file_opened) pc_.observer().file_opened(name, true);
  return {false, *handle};
}

DosResult Dos::read_host(uint16_t handle, std::span<uint8_t> buffer) {
  if (fail_reads_) return {true, kAccessDenied};
  Impl::OpenFile* const file = impl_->open_file(handle);
  if (file == nullptr) return {true, kInvalidHandle};
  if (!file->readable) return {true, kAccessDenied};
  if (file->last_was_write) std::fseek(file->file.get(), 0, SEEK_CUR);
  file->last_was_write = false;
  const size_t count = std::min<size_t>(buffer.size(), UINT16_MAX);
  const size_t read = std::fread(buffer.data(), 1, count, file->file.get());
  if (std::ferror(file->file.get())) {
    std::clearerr(file->file.get());
    return {true, kAccessDenied};
  }
  return {false, static_cast<uint16_t>(read)};
}

DosResult Dos::read(uint16_t handle, std::span<uint8_t> buffer) {
  pc_.clock().service_call();
  return read_host(handle, buffer);
}

DosResult Dos::read(uint16_t handle, uint16_t count, FarPointer buffer) {
  pc_.clock().service_call();
  std::vector<uint8_t> bytes(count);
  const DosResult result = read_host(handle, bytes);
  if (result.carry) return result;
  // Through the bus: at A000 the adapter's registers decide which planes take each byte.
  pc_.write_block(buffer.segment, buffer.offset, std::span<const uint8_t>(bytes.data(), result.value));
  return result;
}

DosResult Dos::write(uint16_t handle, uint16_t count, FarPointer buffer) {
  pc_.clock().service_call();
  Impl::OpenFile* const file = impl_->open_file(handle);
  if (file == nullptr) return {true, kInvalidHandle};
  if (!file->writable) return {true, kAccessDenied};
  std::FILE* const stream = file->file.get();
  if (!file->last_was_write) std::fseek(stream, 0, SEEK_CUR);
  file->last_was_write = true;
  const long position = std::ftell(stream);
  if (position < 0) return {true, kAccessDenied};
  std::error_code error;
  if (count == 0) {
    // A write of nothing sets the file's end at the file pointer.
    fs::resize_file(file->host_path, static_cast<uintmax_t>(position), error);
    if (error) return {true, kAccessDenied};
    return {false, 0};
  }
  uint16_t allowed = count;
  const DosDrive* const drive = impl_->drive(file->drive);
  if (drive != nullptr && drive->size_limit_bytes()) {
    // A full disk takes what fits and reports the short count.
    const uint64_t limit = *drive->size_limit_bytes();
    const uint64_t used = drive->used_bytes();
    const uint64_t file_size = fs::file_size(file->host_path, error);
    const uint64_t overwritten =
        error ? 0 : file_size - std::min<uint64_t>(file_size, static_cast<uint64_t>(position));
    const uint64_t free_bytes = limit > used ? limit - used : 0;
    allowed = static_cast<uint16_t>(std::min<uint64_t>(count, overwritten + free_bytes));
  }
  std::vector<uint8_t> bytes(allowed);
  for (uint16_t i = 0; i < allowed; ++i)
    bytes[i] = pc_.read8(buffer.segment, static_cast<uint16_t>(buffer.offset + i));
  const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), stream);
  if (std::fflush(stream) != 0 || written != bytes.size()) {
    std::clearerr(stream);
    return {true, kAccessDenied};
  }
  return {false, static_cast<uint16_t>(written)};
}

DosResult Dos::close(uint16_t handle) {
  pc_.clock().service_call();
  if (impl_->open_file(handle) == nullptr) return {true, kInvalidHandle};
  impl_->files[handle].reset();
  return {false, 0};
}

bool Dos::remove(std::string_view name) {
  pc_.clock().service_call();
  uint16_t error = 0;
  const std::optional<Impl::Located> located = impl_->locate(name, error);
  if (!located) return false;
  const std::optional<std::string> dos_name = dos_name_of(located->path.last);
  if (!dos_name) return false;
  const std::optional<DosDirectoryEntry> entry = located->drive->find(located->directory, *dos_name);
  if (!entry || entry->directory) return false;
  std::error_code remove_error;
  const bool removed =
      fs::remove(entry->entry_path, remove_error) && !remove_error;  // the entry, never a link's target
  if (removed && pc_.observer().file_deleted) pc_.observer().file_deleted(name);
  return removed;
}

}  // namespace pc
