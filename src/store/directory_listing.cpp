// The directory listing of the load prompt: the current drive and directory on one line, then
// the plain files in slots of 16 columns.
#include <algorithm>
#include <span>

#include "store/picture_files.h"

namespace station {

namespace {

constexpr std::string_view kLineEnd = "\r\n$";
constexpr std::string_view kAllFiles = "*.*";
constexpr uint16_t kPlainFiles = 0;  // no directories, hidden or system files, no volume label

// The find record as DOS fills it.
constexpr size_t kTransferAreaBytes = 43;
constexpr size_t kNameFieldOffset = 0x1E;
constexpr size_t kNameFieldBytes = 13;  // 8.3 name and its NUL
constexpr size_t kNameBytesCleared = 12;
constexpr size_t kDirectoryBytes = 64;

constexpr uint8_t kSlotColumns = 16;
// A name starting right of this column would not fit its slot on the row: 65 of 80 columns,
// 30 of 40 in modes 05h and 0Dh.
constexpr uint8_t kLastSlotColumnWide = 65;
constexpr uint8_t kLastSlotColumnNarrow = 30;

void write_line_end(Station& st) { st.pc.dos().write_string(kLineEnd); }

}  // namespace

void directory_listing(Station& st) {
  auto& s = st.state;
  auto& dos = st.pc.dos();
  auto& bios = st.pc.video_bios();
  write_line_end(st);
  std::fill_n(s.dir_buf.begin(), kDirectoryBytes, ' ');
  const uint8_t drive = dos.current_drive();
  s.drive_text[0] = static_cast<uint8_t>('A' + drive);
  dos.write_string(std::span<const uint8_t>(s.drive_text));
  // DOS numbers the drives from 1 here; 0 would mean the current one.
  if (!dos.current_directory(static_cast<uint8_t>(drive + 1),
                             std::span<uint8_t>(s.dir_buf.data(), kDirectoryBytes))) {
    write_line_end(st);
    return;
  }
  // The path, its NUL and the blanks after it, then LF and CR.
  dos.write_string(std::span<const uint8_t>(s.dir_buf));
  dos.set_transfer_area(std::span<uint8_t>(s.dta.data(), kTransferAreaBytes));
  if (!dos.find_first(kAllFiles, kPlainFiles)) {
    write_line_end(st);
    return;
  }
  const std::span<uint8_t> name_field(s.dta.data() + kNameFieldOffset, kNameFieldBytes);
  // The '$' after the transfer area ends the name field for string output.
  const std::span<const uint8_t> name_text(s.dta.data() + kNameFieldOffset, kNameFieldBytes + 1);
  do {
    const uint8_t last_slot_column =
        s.video_mode <= kModeEga320x200 ? kLastSlotColumnNarrow : kLastSlotColumnWide;
    if (bios.read_cursor().column > last_slot_column) write_line_end(st);
    dos.write_string(name_text);
    // A shorter next name is then followed by blanks rather than by the rest of this one.
    std::fill_n(name_field.begin(), kNameBytesCleared, ' ');
    const pc::CursorPosition cursor = bios.read_cursor();
    bios.set_cursor(cursor.row, static_cast<uint8_t>((cursor.column & 0xF0) + kSlotColumns));
  } while (dos.find_next());
  write_line_end(st);
}

}  // namespace station
