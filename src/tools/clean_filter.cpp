#include "tools/clean_filter.h"

#include <algorithm>
#include <optional>

#include "display/pixel_access.h"
#include "display/status_line.h"
#include "timing/mouse_services.h"
#include "timing/timer_services.h"
#include "tools/tool_screen.h"

namespace station {

namespace {

constexpr uint8_t kSpaceValue = 0xF0;  // clean_value of the space bar
constexpr uint8_t kZeroFillLevel = 12;
constexpr uint8_t kSpaceFillLevel = 4;
constexpr uint8_t kLevelBits = 0x0F;
constexpr int kLargestGroup = 12;

// The pixels read for each value key, at or left of and at or above the pixel written. Size 0
// is the fill of key 0.
struct PixelGroup {
  uint8_t size;
  PixelOffset offsets[kLargestGroup];
};

// Indexed by the value key.
// clang-format off
constexpr PixelGroup kCleanGroups[] = {
    {0, {}},
    {2, {{0, 0}, {-1, 0}}},
    {2, {{0, 0}, {0, -1}}},
    {3, {{0, 0}, {-1, 0}, {0, -1}}},
    {4, {{0, 0}, {-1, 0}, {-1, -1}, {0, -1}}},
    {6, {{0, 0}, {-1, 0}, {-2, 0}, {-2, -1}, {-1, -1}, {0, -1}}},
    {5, {{0, 0}, {-2, 0}, {-1, -1}, {-2, -2}, {0, -2}}},                        // an X about (-1,-1)
    {7, {{-2, 0}, {-4, -1}, {-3, -1}, {-2, -1}, {-1, -1}, {0, -1}, {-2, -2}}},  // a cross about (-2,-1)
    {9, {{-2, -2}, {-1, -2}, {0, -2}, {-2, -1}, {-1, -1}, {0, -1}, {-2, 0}, {-1, 0}, {0, 0}}},
    {12, {{-3, -2}, {-2, -2}, {-1, -2}, {0, -2}, {-3, -1}, {-2, -1}, {-1, -1}, {0, -1},
          {-3, 0}, {-2, 0}, {-1, 0}, {0, 0}}},
};
// clang-format on

// Waits for the value key with the key beep ticking; nullopt for a key that is no value.
std::optional<uint8_t> read_value_key(Station& st) {
  auto& keyboard = st.pc.keyboard();
  do {
    st.state.pen_level = 0;
    key_beep(st);
  } while (!keyboard.key_available());
  const auto character = static_cast<uint8_t>(keyboard.read_key() & 0xFF);
  if (character == ' ') return kSpaceValue;
  if (character >= '0' && character <= '9') return static_cast<uint8_t>(character - '0');
  return std::nullopt;  // Enter, an extended key (character 0) or anything else
}

// A neighbour off the left or top edge of the screen is never read: it counts as the pixel
// being written, so the group keeps its size and the mean leans on the pixel itself.
uint8_t group_level(Station& st, const PixelGroup& group, int x, int y) {
  auto& s = st.state;
  s.pen_level = 0;
  for (int i = 0; i < group.size; ++i) {
    int read_x = x + group.offsets[i].dx;
    int read_y = y + group.offsets[i].dy;
    if (read_x < 0 || read_y < 0) {
      read_x = x;
      read_y = y;
    }
    const uint8_t level =
        vga_pixel_read(st, static_cast<uint16_t>(read_x), static_cast<uint16_t>(read_y)) & kLevelBits;
    s.pen_level = static_cast<uint8_t>(s.pen_level + level);  // 8 bits: 12 x 15 = 180 fits
  }
  return static_cast<uint8_t>(s.pen_level / group.size);
}

void clean_pixel(Station& st, int x, int y) {
  auto& s = st.state;
  uint8_t level = kSpaceFillLevel;
  if (s.clean_value == 0) {
    level = kZeroFillLevel;
  } else if (s.clean_value != kSpaceValue) {
    level = group_level(st, kCleanGroups[s.clean_value], x, y);
  }
  s.pen_level = level;
  point_writer(st, static_cast<uint16_t>(x), static_cast<uint16_t>(y));
}

bool alt_held(Station& st) { return (st.pc.keyboard().shift_flags() & pc::Keyboard::kAlt) != 0; }

// Columns tx_left+1 .. tx_left+tx_width right to left, rows tx_top+1 .. tx_top+tx_height bottom
// to top (a size of 0 gives the single column or row of the corner), cut at the right and
// bottom screen edges. Every group lies at or above-left of its pixel, so each pixel read has
// not been written yet in this pass.
void clean_pass(Station& st) {
  auto& s = st.state;
  const int first_x = std::min<int>(s.tx_left + s.tx_width, s.x_max);
  const int last_x = s.tx_width == 0 ? s.tx_left : s.tx_left + 1;
  const int first_y = std::min<int>(s.tx_top + s.tx_height, s.y_max);
  const int last_y = s.tx_height == 0 ? s.tx_top : s.tx_top + 1;
  if (first_x < last_x || first_y < last_y) return;  // the window lies off the screen
  for (int y = first_y; y >= last_y; --y) {
    for (int x = first_x; x >= last_x; --x) clean_pixel(st, x, y);
    move_pointer(st, s.tx_left, static_cast<uint16_t>(y));
    if (alt_held(st)) return;  // a row once begun is finished
  }
}

void end_clean_filter(Station& st) {
  auto& s = st.state;
  if (s.mouse_present == kMousePresent) st.pc.mouse().software_reset();  // hides the pointer
  key_beep(st);
  s.clean_active = 0;
  s.tool_busy = 0;
  write_status_line(st);
}

}  // namespace

void clean_filter(Station& st) {
  auto& s = st.state;
  if (!ega_vga_screen(s)) {
    // Pixels are read and written through the planar adapter only, so on CGA and Hercules the
    // tool is not offered: the picture stays as it is.
    s.tool_busy = 0;
    write_status_line(st);
    return;
  }
  s.clean_active = 1;
  s.tool_busy = 1;
  write_status_line(st);
  const auto value = read_value_key(st);
  if (value) {
    s.clean_value = *value;
    if (s.mouse_present == kMousePresent) st.pc.mouse().show_pointer();
    clean_pass(st);
  }
  end_clean_filter(st);
}

}  // namespace station
