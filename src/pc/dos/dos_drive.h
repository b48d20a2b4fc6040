#pragma once
// A DOS drive on a host directory. Every DOS name is looked up entry by entry from the drive's
// root, case-insensitively among the host entries with valid 8.3 names; an entry whose real
// location (symlinks followed) lies outside the root, or that is neither a regular file nor a
// directory, does not exist for DOS. So no path can leave the drive.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pc {

struct DosDirectoryEntry {
  std::string dos_name;               // upper case, "NAME.EXT"
  std::filesystem::path entry_path;   // the name in its host directory
  std::filesystem::path target_path;  // where it really is, inside the root
  bool directory = false;
  uint64_t size_bytes = 0;
  std::filesystem::file_time_type modified{};
};

class DosDrive {
 public:
  DosDrive(std::filesystem::path root, std::optional<uint64_t> size_limit_bytes)
      : root_(std::move(root)), size_limit_bytes_(size_limit_bytes) {}

  // The host directory reached by directory names from the root, each as dos_name_of gives it.
  std::optional<std::filesystem::path> find_directory(const std::vector<std::string>& names) const;
  // The entries of a host directory that DOS can see, sorted by DOS name. Where two host
  // names differ only in case, the first of them in host order stands for both.
  std::vector<DosDirectoryEntry> list(const std::filesystem::path& directory) const;
  std::optional<DosDirectoryEntry> find(const std::filesystem::path& directory,
                                        std::string_view dos_name) const;
  // Whether any host entry, visible to DOS or not, already has this name in some case.
  bool name_taken(const std::filesystem::path& directory, std::string_view dos_name) const;

  // Bytes in the drive's files, and what a size limit leaves for them.
  uint64_t used_bytes() const;
  std::optional<uint64_t> size_limit_bytes() const { return size_limit_bytes_; }

  // The DOS path of the drive's current directory: "PICTURES\FAX", empty at the root.
  const std::string& current_directory() const { return current_directory_; }
  void set_current_directory(std::string path) { current_directory_ = std::move(path); }

 private:
  std::optional<std::filesystem::path> canonical_root() const;
  std::optional<DosDirectoryEntry> visible_entry(const std::filesystem::path& root,
                                                 const std::filesystem::directory_entry& host_entry) const;

  std::filesystem::path root_;
  std::optional<uint64_t> size_limit_bytes_;
  std::string current_directory_;
};

}  // namespace pc
