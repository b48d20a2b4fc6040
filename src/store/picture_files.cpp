// F9 writes picture memory to the next free KORAPIX.0NN; L reads a picture file straight into
// video memory, or changes the drive and directory, and falls back on picture memory.
#include "store/picture_files.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "display/display_modes.h"
#include "display/pixel_access.h"
#include "display/status_line.h"
#include "store/picture_memory.h"
#include "timing/timer_services.h"

namespace station {

namespace {

constexpr int kPlaneCount = 4;
constexpr uint16_t kNormalAttributes = 0;
constexpr uint8_t kReadAccess = 0;

// The two counter digits at the end of "KORAPIX.0NN".
constexpr size_t kCounterTens = 9;
constexpr size_t kCounterUnits = 10;
constexpr int kCounterGiveUp = 99;  // never used as a name

struct PlaneSize {
  uint8_t video_mode;
  uint16_t plane_bytes;  // the visible rows of one plane
};

constexpr PlaneSize kPlaneSizes[] = {
    {kModeEga320x200, 8000},
    {kModeEga640x200, 16000},
    {kModeEga640x350, 28000},
    {kModeVga640x480, 38400},
};

// The find record: file size as a 32-bit value, little-endian.
constexpr size_t kTransferAreaBytes = 43;
constexpr size_t kFileSizeOffset = 0x1A;
// A quarter of 262144 bytes or more does not fit the 16-bit plane size. Such files are read as
// a whole picture memory's worth: the first 38400 bytes into each plane, the rest not at all.
constexpr uint32_t kLargestQuarteredFile = 4u * 0xFFFF + 3;

// Typed input: maximum, count, then up to 79 characters and the CR.
constexpr size_t kInputCountByte = 1;
constexpr size_t kInputText = 2;
constexpr uint8_t kLongestTypedName = 79;

constexpr size_t kHerculesHeaderBytes = 62;
constexpr uint16_t kHerculesScreenRows = 348;
constexpr uint16_t kHerculesBankEnd = 4 * kHerculesBankBytes;

std::string_view save_name_text(const StationState& s) {
  const auto* text = reinterpret_cast<const char*>(s.save_name.data());
  return std::string_view(text, std::find(s.save_name.begin(), s.save_name.end(), 0) - s.save_name.begin());
}

// Counts the name on in decimal, units first. False at 99: the counter stays where it was.
bool advance_save_counter(StationState& s) {
  int tens = s.save_name[kCounterTens] - '0';
  int units = s.save_name[kCounterUnits] - '0' + 1;
  if (units > 9) {
    units = 0;
    ++tens;
  }
  if (tens * 10 + units == kCounterGiveUp) return false;
  s.save_name[kCounterTens] = static_cast<uint8_t>('0' + tens);
  s.save_name[kCounterUnits] = static_cast<uint8_t>('0' + units);
  return true;
}

uint16_t plane_bytes_of_mode(uint8_t video_mode) {
  for (const PlaneSize& size : kPlaneSizes) {
    if (size.video_mode == video_mode) return size.plane_bytes;
  }
  return kPictureMemoryPlaneBytes;
}

// The disk-full message and the alarm. A partial file is deleted; the counter keeps its number,
// so the next F9 tries it again. The host hears of the lost picture.
void disk_full_exit(Station& st, bool file_created) {
  auto& s = st.state;
  s.disk_full = 1;
  write_status_line(st);
  if (file_created) {
    st.pc.dos().close(s.save_handle);
    st.pc.dos().remove(save_name_text(s));
  }
  if (const auto& told = st.pc.observer().save_failed) told(save_name_text(s));
  s.disk_full = 0;  // the message stays up through the alarm, until the next rewrite
  alarm(st);
}

uint32_t found_file_bytes(const StationState& s) {
  uint32_t bytes = 0;
  for (size_t i = 0; i < 4; ++i) bytes |= static_cast<uint32_t>(s.dta[kFileSizeOffset + i]) << (8 * i);
  return bytes;
}

uint16_t plane_bytes_of_file(uint32_t file_bytes) {
  if (file_bytes > kLargestQuarteredFile) return kPictureMemoryPlaneBytes;
  return static_cast<uint16_t>(file_bytes / kPlaneCount);
}

void switch_caps_and_num_lock_on(Station& st) {
  st.pc.write8(pc::kBiosDataSegment, pc::Keyboard::kFlagByteOffset, kKeyModeFlags);
}

// The typed text without its CR, with a NUL put in place of the CR.
std::string_view typed_text(StationState& s) {
  const uint8_t count = std::min(s.input_buf[kInputCountByte], kLongestTypedName);
  s.input_buf[kInputText + count] = 0;
  return std::string_view(reinterpret_cast<const char*>(s.input_buf.data() + kInputText), count);
}

void cancel_exit(Station& st) {
  auto& s = st.state;
  restore_from_picture_memory(st);
  if (!is_cga_or_hercules(s.video_mode)) return;  // the restore has done the rest
  s.load_active = 0;
  s.tool_busy = 0;
  write_status_line(st);
}

// Header, then 90-byte rows spread over the four banks. False on a read failure.
bool read_hercules_picture(Station& st) {
  auto& s = st.state;
  auto& dos = st.pc.dos();
  const pc::DosResult header =
      dos.read(s.load_handle, std::span<uint8_t>(s.herc_row_buf.data(), kHerculesHeaderBytes));
  if (header.carry) return false;
  if (header.value == 0) return true;
  const std::span<uint8_t> row(s.herc_row_buf.data(), kHerculesRowBytes);
  uint16_t address = 0;
  // Rows past the bottom of the screen are not read: they would land on rows already shown.
  for (uint16_t n = 0; n < kHerculesScreenRows; ++n) {
    const pc::DosResult got = dos.read(s.load_handle, row);
    if (got.carry) return false;
    if (got.value == 0) return true;
    // A short last row shows dark where the file ends, not the row before it.
    std::fill(row.begin() + std::min<size_t>(got.value, row.size()), row.end(), 0);
    for (uint16_t i = 0; i < kHerculesRowBytes; ++i) {
      st.pc.write8(kHerculesMemorySegment, static_cast<uint16_t>(address + i), row[i]);
    }
    address = static_cast<uint16_t>(address + kHerculesBankBytes);
    if (address >= kHerculesBankEnd)
      address = static_cast<uint16_t>(address - kHerculesBankEnd + kHerculesRowBytes);
  }
  return true;
}

// Each plane straight into video memory. A short read is no failure: later planes get what is
// left. Plane 3 stays selected.
bool read_four_plane_picture(Station& st) {
  auto& s = st.state;
  for (int k = 0; k < kPlaneCount; ++k) {
    plane_select(st, k);
    if (st.pc.dos().read(s.load_handle, s.plane_bytes, pc::FarPointer{kVgaSegment, 0}).carry) return false;
  }
  return true;
}

// The prompt, over again after every change of drive and directory. Returns the typed name,
// empty when the operator only pressed Enter.
std::string_view ask_for_name(Station& st) {
  auto& s = st.state;
  auto& dos = st.pc.dos();
  for (;;) {
    set_display_mode(st);
    s.load_active = 1;
    s.tool_busy = 1;
    write_status_line(st);
    directory_listing(st);
    short_beep(st);
    dos.flush_and_buffered_input(std::span<uint8_t>(s.input_buf));
    switch_caps_and_num_lock_on(st);
    const std::string_view name = typed_text(s);
    if (name.empty()) return name;
    set_display_mode(st);
    if (name.size() < 2 || name[1] != ':') return name;
    // "A" is drive 0; neither result is looked at: the listing shows where DOS now stands.
    dos.select_drive(static_cast<uint8_t>(name[0] - 'A'));
    dos.change_directory(name);
  }
}

}  // namespace

void save_picture(Station& st) {
  auto& s = st.state;
  auto& dos = st.pc.dos();
  if (is_cga_or_hercules(s.video_mode)) return;
  for (;;) {
    const pc::DosResult created = dos.create_new(save_name_text(s), kNormalAttributes);
    if (!created.carry) {
      s.save_handle = created.value;
      break;
    }
    // 00 to 98 taken, or the directory takes no new file: the picture cannot be kept, and the
    // operator is told so as for a full disk. The counter stays at 98.
    if (!advance_save_counter(s)) {
      disk_full_exit(st, false);
      return;
    }
  }
  store_to_picture_memory(st);
  s.plane_bytes = plane_bytes_of_mode(s.video_mode);
  for (int k = 0; k < kPlaneCount; ++k) {
    const pc::DosResult written = dos.write(s.save_handle, s.plane_bytes, pc::FarPointer{s.plane_seg[k], 0});
    if (written.carry || written.value < s.plane_bytes) {
      disk_full_exit(st, true);
      return;
    }
  }
  dos.close(s.save_handle);
  key_beep(st);
  key_beep(st);
}

void load_picture(Station& st) {
  auto& s = st.state;
  auto& dos = st.pc.dos();
  const std::string_view name = ask_for_name(st);
  if (name.empty()) {
    cancel_exit(st);
    return;
  }
  // The listing has set the transfer area already, unless it stopped before; set it again so
  // that the size below is this search's.
  dos.set_transfer_area(std::span<uint8_t>(s.dta.data(), kTransferAreaBytes));
  if (!dos.find_first(name, kNormalAttributes)) {
    cancel_exit(st);
    return;
  }
  s.plane_bytes = plane_bytes_of_file(found_file_bytes(s));
  const pc::DosResult opened = dos.open(name, kReadAccess);
  if (opened.carry) {
    cancel_exit(st);
    return;
  }
  s.load_handle = opened.value;
  set_display_mode(st);  // blank, without a status line, until the load ends
  const bool read_ok =
      s.video_mode == kModeHercules ? read_hercules_picture(st) : read_four_plane_picture(st);
  dos.close(s.load_handle);
  if (!read_ok) {
    cancel_exit(st);
    return;
  }
  key_beep(st);
  s.load_active = 0;
  s.tool_busy = 0;
  write_status_line(st);
}

}  // namespace station
