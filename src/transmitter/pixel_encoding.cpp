#include "transmitter/pixel_encoding.h"

#include "display/pixel_access.h"
#include "timing/interface_port.h"
#include "transmitter/transmit.h"

namespace station {

namespace {
constexpr uint8_t kColourBits = 0x0F;
// The counting loop before each level character runs from the level up to this, at least once.
constexpr uint8_t kWaitLoopTop = 7;

// SSTV only: the last rows of the window are replaced by the bar. The row test is signed, so a
// window lower than the bar (or one whose bar would start above row 0) is all bar.
bool in_grey_bar(const StationState& s, uint16_t y) {
  if (s.fax_mode == 1) return false;
  const auto bar_top = static_cast<int16_t>(s.tx_top + s.tx_win_height - kGreyBarRows);
  return static_cast<int16_t>(y) >= bar_top;
}

uint8_t grey_bar_level(const StationState& s, uint16_t x) {
  const uint16_t step_columns = s.tx_win_width / 4;
  const auto column = static_cast<uint16_t>(x - s.tx_left);
  size_t step = 0;
  while (step < kGreyBarLevels.size() - 1 && column >= (step + 1) * step_columns) ++step;
  return kGreyBarLevels[step];
}

uint8_t grey_level(Station& st, uint16_t x, uint16_t y) {
  const auto& s = st.state;
  if (s.video_mode == kModeCga320x200) return static_cast<uint8_t>(kCgaLevelStep * cga_copy_reader(st, x, y));
  if (in_grey_bar(s, y)) return grey_bar_level(s, x);
  return vga_pixel_read(st, x, y) & kColourBits;
}
}  // namespace

void send_pixel(Station& st, uint16_t c, uint16_t r) {
  auto& s = st.state;
  // c counts down from tx_width: c = tx_width is the row's first column, c = 0 the one after it.
  const auto x = static_cast<uint16_t>(s.tx_left + s.tx_width - c);
  const auto y = static_cast<uint16_t>(s.tx_top + r);
  uint8_t character = 0;
  if (s.video_mode == kModeHercules) {
    // tx_level is left alone, so the fast form's second character keeps the last level's parity.
    character = hercules_copy_reader(st, x, y) == 0 ? kHerculesDarkCharacter : kHerculesLitCharacter;
  } else {
    const uint8_t level = grey_level(st, x, y);
    s.tx_level = level;
    character = kLevelCharacters[(level / 2) % kLevelCharacters.size()];
    st.pc.clock().loop_passes(level < kWaitLoopTop ? kWaitLoopTop - level : 1);
  }
  send_char(st, character);
  if (s.fast_cpu == 1) {
    send_char(st, (s.tx_level & 1) != 0 ? kOddLevelFill : kEvenLevelFill);
    send_char(st, kEvenLevelFill);
  }
}

}  // namespace station
