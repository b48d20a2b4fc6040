#pragma once
// The one record of the station: every setting, mode flag, geometry value, timing value, file
// handle and working variable, in its declared order, with its widths and start values.
// Counters wrap silently at their widths.
#include <array>
#include <cstdint>
#include <string_view>

namespace station {

// The text shown on the status line while a store runs. It is kept scrambled: the byte at
// position p (1..30 after the leading blank) is stored as its code minus p.
inline constexpr std::string_view kStoreText = "STORING SCREEN TO MEMORY";
inline constexpr size_t kStoreTextBytes = 30;

constexpr std::array<uint8_t, 32> scrambled_store_text() {
  std::array<uint8_t, 32> bytes{};
  bytes[0] = ' ';
  for (size_t p = 1; p <= kStoreTextBytes; ++p) {
    const uint8_t plain = p - 1 < kStoreText.size() ? static_cast<uint8_t>(kStoreText[p - 1]) : ' ';
    bytes[p] = static_cast<uint8_t>(plain - p);
  }
  bytes[31] = '$';  // ends the text for DOS string output
  return bytes;
}

constexpr std::array<uint8_t, 44> blank_transfer_area() {
  std::array<uint8_t, 44> bytes{};
  for (size_t i = 0; i < 43; ++i) bytes[i] = ' ';
  bytes[43] = '$';  // ends the name field when it is written with DOS string output
  return bytes;
}

constexpr std::array<uint8_t, 67> blank_directory_buffer() {
  std::array<uint8_t, 67> bytes{};
  for (size_t i = 0; i < 64; ++i) bytes[i] = ' ';
  bytes[64] = '\n';
  bytes[65] = '\r';
  bytes[66] = '$';
  return bytes;
}

struct StationState {
  // Operating mode and status-line flags.
  uint8_t key_mode = 0;
  uint8_t tx_active = 0;
  uint8_t tool_busy = 0;
  uint8_t format_active = 0;
  uint8_t font_active = 0;
  uint8_t clean_active = 0;
  uint8_t load_active = 0;
  uint8_t mouse_write_active = 0;
  uint8_t disk_full = 0;
  uint8_t status_column = 0;

  // Picture memory, receive scaling and pixel drawing.
  std::array<uint16_t, 4> plane_seg{0, 0, 0, 0};
  uint16_t h_scale_percent = 90;
  uint8_t xray_on = 0;
  uint8_t pen_level = 0;
  uint16_t bytes_per_row = 80;
  std::array<uint8_t, 32> scrambled_text = scrambled_store_text();  // 31 bytes and its '$'

  // Interface port and timing.
  uint8_t com_hi = 3;
  uint16_t copy_seg = 0;
  uint8_t tx_repeat = 0;
  uint16_t pit_divisor = 0xFFFF;
  uint8_t fax_line_ticks = 20;
  uint16_t fax_divisor = 0xE922;
  uint16_t sstv_divisor = 0xFFFF;
  uint16_t tick_now = 0;
  std::array<uint16_t, 2> saved_int5{0, 0};  // offset, then segment
  uint8_t text_shown = 0;
  uint8_t pixel_run_mask = 0x0C;
  uint16_t line_start_tick = 0;
  uint8_t fax_mode = 0;
  uint8_t fast_cpu = 0;

  // Display.
  uint8_t grey_max = 15;
  uint16_t grey_step = 10;
  uint8_t mouse_present = 0;
  uint8_t saved_video_mode = 0x12;
  std::array<uint8_t, 12> herc_crtc{0x35, 0x2D, 0x2E, 0x07, 0x5B, 0x02, 0x57, 0x57, 0x02, 0x03, 0x00, 0x00};

  // Transmit window, receive window and transmit progress.
  uint16_t tx_left = 0;
  uint16_t tx_top = 15;
  uint16_t rx_left = 0;
  uint16_t rx_top = 15;
  uint16_t sync_x = 80;
  uint16_t rx_bottom = 128;
  uint16_t tx_width = 240;
  uint16_t tx_height = 128;
  uint16_t tx_src_lines = 128;
  uint16_t tx_win_height = 128;
  uint16_t tx_src_pixels = 240;
  uint16_t tx_win_width = 240;
  uint8_t progress_side = 0;
  uint16_t tx_col_count = 0;
  uint16_t tx_row_count = 0;

  // Files and text input.
  std::array<uint8_t, 768> herc_row_buf{};
  std::array<uint8_t, 82> input_buf{80, 0};  // maximum, count, then the text ended by CR
  uint16_t load_handle = 0;
  std::array<uint8_t, 12> save_name{'K', 'O', 'R', 'A', 'P', 'I', 'X', '.', '0', '0', '0', 0};
  uint16_t plane_bytes = 38400;
  uint16_t save_handle = 0;

  // Working values of the receive engine and the tools, and the display geometry.
  uint16_t last_edge_count = 0;
  uint8_t double_on = 0;
  uint8_t video_mode = 0x12;
  uint8_t line_sync_count = 0;
  uint8_t frame_sync_count = 0;
  uint8_t sync_state = 0;
  uint8_t frame_sync_threshold = 48;
  uint8_t line_sync_threshold = 8;
  uint16_t rx_row = 15;
  uint8_t palette_count = 0;
  uint8_t wrap_count = 0;
  uint8_t wrap_latch = 0;
  uint8_t font_scale = 1;
  uint8_t clean_value = 0;
  uint8_t tx_level = 0;
  uint8_t sync_locked_out = 0;
  uint8_t sync_activity = 0;
  uint16_t y_max = 479;
  uint16_t x_max = 639;
  uint16_t last_elapsed = 0;
  uint16_t line_pos = 0;
  uint16_t line_start_count = 0;
  uint16_t half_period = 0;

  // FAX timing trim and directory work.
  std::array<uint8_t, 3> fax_trim_text{'+', '0', '0'};
  uint16_t fax90_divisor = 0x8BE1;
  uint16_t fax120_divisor = 0xE922;
  std::array<uint8_t, 44> dta = blank_transfer_area();         // 43 bytes and its '$'
  std::array<uint8_t, 67> dir_buf = blank_directory_buffer();  // 64 bytes, LF, CR, '$'
  std::array<uint8_t, 3> drive_text{'A', ':', '$'};
};

// The keyboard flag byte in key mode: Caps Lock and Num Lock on, everything else off.
inline constexpr uint8_t kKeyModeFlags = 0x60;

// Display modes as the station numbers them.
inline constexpr uint8_t kModeVga640x480 = 0x12;
inline constexpr uint8_t kModeEga640x350 = 0x10;
inline constexpr uint8_t kModeEga640x200 = 0x0E;
inline constexpr uint8_t kModeEga320x200 = 0x0D;
inline constexpr uint8_t kModeCga320x200 = 0x05;
inline constexpr uint8_t kModeHercules = 0x40;

inline bool is_cga_or_hercules(uint8_t video_mode) {
  return video_mode == kModeCga320x200 || video_mode == kModeHercules;
}

}  // namespace station
