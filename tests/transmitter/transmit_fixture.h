#pragma once
// A PC in a known state for the transmitter: a VGA screen, the copy buffer in free memory, the
// interface port's far end recording TXD and the modem control lines.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "display/display_modes.h"
#include "pc/pc.h"
#include "pc/pit.h"
#include "state/station.h"
#include "support/uart_seam.h"
#include "timing/interface_port.h"
#include "transmitter/transmit.h"
#include "txd_recorder.h"

namespace transmitter_test {

inline constexpr uint16_t kCopySegment = 0x3000;  // above the program, below video memory
inline constexpr double kBitNs115200 = 1e9 / 115200;
inline constexpr double kBitNs38400 = 1e9 / 38400;
inline constexpr double kPixelNs = 234375;
inline constexpr pc::StationTime kLineGapNs = pc::milliseconds(1);
inline constexpr uint8_t kDtr = 0x01;
// The beeps as timed pauses: channel 0 counts 0x1F40 and 0xF000 counts, 2 per input clock.
inline constexpr double kShortBeepNs = 4000 * 1e9 / pc::kTimerInputHz;
inline constexpr double kKeyBeepNs = 30720 * 1e9 / pc::kTimerInputHz;
inline constexpr double kBeepSlackNs = 10'000;  // the polling of channel 0 that ends a beep

inline double duration_ns(const pc::SpeakerInterval& beep) {
  return static_cast<double>(beep.end - beep.start);
}

class TransmitFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A transmission that never stops powers the PC off instead of hanging the test.
    machine.clock().set_power_off_at(pc::seconds(120));
    machine.com1().attach(&txd);
    // The recorder acts at the first start bit as soon as the UART reports it (a key pressed
    // there stops the scan): each change reported as an access passes it, not a few characters
    // at a time.
    pc::UartTestSeam::report_each_change(machine.com1());
    machine.pit().set_speaker_listener([this](const pc::SpeakerInterval& beep) { speaker.push_back(beep); });
    st.state.copy_seg = kCopySegment;
    st.state.fast_cpu = 1;
    // As the key-mode loop keeps it: Caps Lock on, so letters arrive in upper case.
    machine.write8(pc::kBiosDataSegment, pc::kBdaKeyboardFlags, 0x60);
    use_display(station::kModeVga640x480);
    // Away from the status line on the top text row.
    set_window(100, 100, 240, 128);
  }

  void use_display(uint8_t video_mode) {
    auto& s = st.state;
    s.video_mode = video_mode;
    s.bytes_per_row = video_mode == station::kModeEga320x200 ? 40 : 80;
    s.x_max = video_mode == station::kModeHercules ? 719 : video_mode <= station::kModeEga320x200 ? 319 : 639;
    s.y_max = video_mode == station::kModeHercules ? 347 : video_mode <= station::kModeEga640x200 ? 199 : 479;
    station::set_display_mode(st);
    txd.modem_control_writes.clear();
  }

  // The window as the format window leaves it after a mouse choice: FAX size = SSTV window.
  void set_window(uint16_t left, uint16_t top, uint16_t width, uint16_t height) {
    auto& s = st.state;
    s.tx_left = left;
    s.tx_top = top;
    s.tx_width = s.tx_win_width = width;
    s.tx_height = s.tx_win_height = height;
  }

  void paint(int x, int y, int level) {
    machine.vga().set_pixel(x, y, st.state.bytes_per_row, static_cast<uint8_t>(level));
  }

  void press(char character) {
    const std::optional<pc::KeyInfo> key = pc::key_for_character(character);
    ASSERT_TRUE(key.has_value());
    machine.keyboard().press(*key);
  }

  // A key typed while the first frame goes out stops the transmission at the next frame start.
  void transmit_one_frame() {
    txd.on_first_start_bit = [this] { press('X'); };
    station::transmit(st);
  }

  double bit_ns() const { return st.state.fast_cpu == 1 ? kBitNs115200 : kBitNs38400; }
  int characters_per_pixel() const { return st.state.fast_cpu == 1 ? 3 : 1; }
  std::vector<SentCharacter> characters() const { return decode_characters(txd.changes, bit_ns()); }
  std::vector<SentLine> lines() const {
    return decode_lines(characters(), characters_per_pixel(), bit_ns(), kLineGapNs);
  }

  // The beeps that began at or after `from` and ended by `to`.
  std::vector<pc::SpeakerInterval> beeps_between(pc::StationTime from, pc::StationTime to) const {
    std::vector<pc::SpeakerInterval> found;
    for (const pc::SpeakerInterval& beep : speaker)
      if (beep.start >= from && beep.end <= to) found.push_back(beep);
    return found;
  }

  pc::Pc machine;
  station::Station st{machine};
  TxdRecorder txd;
  std::vector<pc::SpeakerInterval> speaker;
};

inline std::vector<int> levels_of(const SentLine& line) {
  std::vector<int> levels;
  for (const SentPixel& pixel : line.pixels) levels.push_back(pixel.level);
  return levels;
}

}  // namespace transmitter_test
