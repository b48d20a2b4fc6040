// Names typed at the load prompt, through the DOS name and path layer: each input line is used
// as the station uses an answer (a drive change, then search, open and change directory). Drive C
// lies on a directory with a few files, a subdirectory and links pointing out of it; beside it a
// directory outside every drive holds SECRET.TXT. No name may ever reach that file.
#include <array>
#include <cstring>
#include <vector>

#include "fuzz_support.h"

namespace {
namespace fs = std::filesystem;

constexpr std::string_view kSecretContents = "outside every drive: a name has escaped";
constexpr std::array<std::string_view, 3> kNamesOutside = {"SECRET.TXT", "ESCAPE.TXT", "LINK"};
constexpr uint16_t kFilesAndDirectories = 0x10;
constexpr uint8_t kReadAccess = 0;
constexpr size_t kTransferAreaBytes = 43;
constexpr size_t kFoundName = 0x1E;
constexpr size_t kMostNames = 8;

void write_text(const fs::path& path, std::string_view text) {
  fuzz::write_file(path,
                   std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// drive/ (C:), second/ (D:) and outside/ side by side.
struct Disk {
  fuzz::ScratchDirectory scratch{"load_name"};
  fs::path drive = scratch.path() / "drive";
  fs::path second = scratch.path() / "second";
  fs::path outside = scratch.path() / "outside";

  Disk() {
    fs::create_directories(drive / "PICTURES" / "OLD");
    fs::create_directories(second / "FAX");
    fs::create_directories(outside);
    write_text(outside / "SECRET.TXT", kSecretContents);
    write_text(drive / "NOON.PIC", "noon");
    write_text(drive / "readme.txt", "readme");
    write_text(drive / "PICTURES" / "FAX.PIC", "fax");
    write_text(drive / "PICTURES" / "OLD" / "SSTV.PIC", "sstv");
    write_text(second / "FAX" / "OTHER.PIC", "other");
    fs::create_directory_symlink("../outside", drive / "LINK");
    fs::create_symlink("../outside/SECRET.TXT", drive / "ESCAPE.TXT");
    fs::create_symlink("../../outside", drive / "PICTURES" / "UP");
  }
};

struct Machine {
  pc::Pc pc;
  std::array<uint8_t, kTransferAreaBytes> transfer_area{};
};

bool is_outside_name(std::string_view dos_name) {
  for (std::string_view outside : kNamesOutside) {
    if (dos_name == outside) return true;
  }
  return false;
}

std::string_view found_name(const Machine& machine) {
  const auto* name = reinterpret_cast<const char*>(machine.transfer_area.data() + kFoundName);
  return std::string_view(name, strnlen(name, kTransferAreaBytes - kFoundName));
}

void check_search(Machine& machine, std::string_view pattern) {
  pc::Dos& dos = machine.pc.dos();
  for (bool found = dos.find_first(pattern, kFilesAndDirectories); found; found = dos.find_next()) {
    if (is_outside_name(found_name(machine))) fuzz::finding("a search found an entry outside the drive");
  }
}

void check_open(Machine& machine, std::string_view name) {
  pc::Dos& dos = machine.pc.dos();
  const pc::DosResult opened = dos.open(name, kReadAccess);
  if (opened.carry) return;
  std::array<uint8_t, kSecretContents.size()> head{};
  const pc::DosResult got = dos.read(opened.value, head);
  if (!got.carry && got.value == head.size() &&
      std::memcmp(head.data(), kSecretContents.data(), head.size()) == 0)
    fuzz::finding("a name opened the file outside the drive");
  dos.close(opened.value);
}

// What the load prompt does with an answer, and then what the new current directory shows.
void use_answer(Machine& machine, std::string_view name) {
  pc::Dos& dos = machine.pc.dos();
  if (name.size() >= 2 && name[1] == ':') dos.select_drive(static_cast<uint8_t>(name[0] - 'A'));
  check_search(machine, name);
  check_open(machine, name);
  if (dos.change_directory(name)) {
    check_search(machine, "*.*");
    check_open(machine, "SECRET.TXT");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Disk disk;
  static Machine machine;
  pc::Dos& dos = machine.pc.dos();
  dos.reset();
  dos.map_drive('C', disk.drive);
  dos.map_drive('D', disk.second);
  dos.set_transfer_area(machine.transfer_area);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (size_t count = 0; count < kMostNames && start <= input.size(); ++count) {
    size_t end = input.find_first_of(std::string_view("\n\0", 2), start);
    if (end == std::string_view::npos) end = input.size();
    use_answer(machine, input.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}
