#include "pc/dos/dos_drive.h"

#include <algorithm>
#include <system_error>

#include "pc/dos/dos_names.h"

namespace fs = std::filesystem;

namespace pc {

namespace {

bool lies_within(const fs::path& root, const fs::path& target) {
  auto target_part = target.begin();
  for (const fs::path& root_part : root) {
    if (target_part == target.end() || *target_part != root_part) return false;
    ++target_part;
  }
  return true;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

}  // namespace

std::optional<fs::path> DosDrive::canonical_root() const {
  std::error_code error;
  fs::path root = fs::canonical(root_, error);
  if (error || !fs::is_directory(root, error) || error) return std::nullopt;
  return root;
}

std::optional<DosDirectoryEntry> DosDrive::visible_entry(const fs::path& root,
                                                         const fs::directory_entry& host_entry) const {
  const std::optional<std::string> dos_name = dos_name_of(host_entry.path().filename().string());
  if (!dos_name) return std::nullopt;
  std::error_code error;
  const fs::path target = fs::canonical(host_entry.path(), error);  // a dangling link fails here
  if (error || !lies_within(root, target)) return std::nullopt;
  const fs::file_status status = fs::status(target, error);
  if (error || (!fs::is_regular_file(status) && !fs::is_directory(status))) return std::nullopt;
  DosDirectoryEntry entry;
  entry.dos_name = *dos_name;
  entry.entry_path = host_entry.path();
  entry.target_path = target;
  entry.directory = fs::is_directory(status);
  if (!entry.directory) {
    entry.size_bytes = fs::file_size(target, error);
    if (error) return std::nullopt;
  }
  entry.modified = fs::last_write_time(target, error);
  if (error) return std::nullopt;
  return entry;
}

std::vector<DosDirectoryEntry> DosDrive::list(const fs::path& directory) const {
  std::vector<DosDirectoryEntry> entries;
  const std::optional<fs::path> root = canonical_root();
  if (!root) return entries;
  std::vector<fs::directory_entry> host_entries;
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    host_entries.push_back(*it);
  }
  std::sort(host_entries.begin(), host_entries.end());  // host order decides among case twins
  for (const fs::directory_entry& host_entry : host_entries) {
    std::optional<DosDirectoryEntry> entry = visible_entry(*root, host_entry);
    if (!entry) continue;
    const bool twin = std::any_of(entries.begin(), entries.end(), [&](const DosDirectoryEntry& seen) {
      return seen.dos_name == entry->dos_name;
    });
    if (!twin) entries.push_back(std::move(*entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const DosDirectoryEntry& a, const DosDirectoryEntry& b) { return a.dos_name < b.dos_name; });
  return entries;
}

std::optional<DosDirectoryEntry> DosDrive::find(const fs::path& directory, std::string_view dos_name) const {
  for (DosDirectoryEntry& entry : list(directory)) {
    if (entry.dos_name == dos_name) return std::move(entry);
  }
  return std::nullopt;
}

std::optional<fs::path> DosDrive::find_directory(const std::vector<std::string>& names) const {
  std::optional<fs::path> directory = canonical_root();
  for (const std::string& name : names) {
    if (!directory) return std::nullopt;
    const std::optional<DosDirectoryEntry> entry = find(*directory, name);
    if (!entry || !entry->directory) return std::nullopt;
    directory = entry->target_path;
  }
  return directory;
}

bool DosDrive::name_taken(const fs::path& directory, std::string_view dos_name) const {
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    if (same_ignoring_case(it->path().filename().string(), dos_name)) return true;
  }
  return static_cast<bool>(error);  // a directory that cannot be read takes no new names
}

uint64_t DosDrive::used_bytes() const {
  uint64_t total = 0;
  const std::optional<fs::path> root = canonical_root();
  if (!root) return total;
  std::error_code error;
  for (fs::recursive_directory_iterator it(*root, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    std::error_code size_error;
    if (!it->is_symlink(size_error) && it->is_regular_file(size_error)) {
      const uint64_t size = it->file_size(size_error);
      if (!size_error) total += size;
    }
  }
  return total;
}

}  // namespace pc
