// A transmission's start and end: DTR, the state flags, the copy of the CGA and Hercules screens
// and the progress pointer.
#include "display/pixel_access.h"
#include "transmit_fixture.h"

namespace transmitter_test {
namespace {

using TransmitTest = TransmitFixture;

// The parameter is the value written to fast_cpu, which selects the line speed.
class DtrTest : public TransmitFixture, public testing::WithParamInterface<uint8_t> {};

TEST_P(DtrTest, DtrIsHighExactlyWhileTheSignalGoesOut) {
  st.state.fast_cpu = GetParam();
  st.state.tx_src_lines = 2;
  transmit_one_frame();
  const std::vector<SentCharacter> sent = characters();
  ASSERT_FALSE(sent.empty());
  // One write raises DTR and one drops it. The assertion ends the test on any other count, which
  // keeps the two index reads below in range.
  ASSERT_EQ(txd.modem_control_writes.size(), 2u);
  const ModemControlWrite& on = txd.modem_control_writes[0];
  const ModemControlWrite& off = txd.modem_control_writes[1];
  EXPECT_EQ(on.value, station::kModemControlTransmit);
  EXPECT_EQ(off.value, station::kModemControlReceive);
  EXPECT_LE(on.when, txd.changes.front().when);
  // The frame stops right after its last character was handed over; DTR waits for its stop bit.
  EXPECT_GE(static_cast<double>(off.when), static_cast<double>(sent.back().start) + 9 * bit_ns());
  // Nine bit times make one whole 7N1 character, about 234 µs at 38400 baud and 78 µs at 115200.
  // The extra 50,000 ns limit how long DTR may stay up after the stop bit.
  EXPECT_LT(static_cast<double>(off.when), static_cast<double>(sent.back().start) + 9 * bit_ns() + 50'000);
  EXPECT_EQ(machine.com1().modem_control() & kDtr, 0);
}

INSTANTIATE_TEST_SUITE_P(BothLineSpeeds, DtrTest, testing::Values(0, 1), [](const auto& test_case) {
  return test_case.param == 1 ? "Baud115200" : "Baud38400";
});

TEST_F(TransmitTest, LineIsSetUpFromFastCpuAtEveryStart) {
  // The second 0 shows that a start also brings the divisor back from 1 to 3, whatever the
  // previous transmission left. Divisor 3 gives 115200 / 3 = 38400 baud.
  for (const uint8_t fast_cpu : {uint8_t{0}, uint8_t{1}, uint8_t{0}}) {
    st.state.fast_cpu = fast_cpu;
    press('X');  // stops at once, after the set-up
    station::transmit(st);
    machine.keyboard().clear_buffer();
    EXPECT_EQ(machine.com1().divisor(), fast_cpu == 1 ? 1 : 3);
    EXPECT_EQ(machine.com1().line_control(), station::kLineControl7N1);
  }
}

TEST_F(TransmitTest, FlagsAreSetWhileTransmittingAndClearedAtTheEnd) {
  st.state.tx_src_lines = 1;
  uint8_t tx_active_during = 0;
  uint8_t tool_busy_during = 0;
  // The flags are cleared again by the time transmit returns, so they have to be sampled from
  // inside the callback. Both samples start at 0, so the checks fail if no start bit ever goes
  // out.
  txd.on_first_start_bit = [&] {
    tx_active_during = st.state.tx_active;
    tool_busy_during = st.state.tool_busy;
    press('X');
  };
  station::transmit(st);
  EXPECT_EQ(tx_active_during, 1);
  EXPECT_EQ(tool_busy_during, 1);
  EXPECT_EQ(st.state.tx_active, 0);
  EXPECT_EQ(st.state.tool_busy, 0);
}

TEST_F(TransmitTest, CgaLineCoversTheColumnsEndingAtTxWidthFromTheCopy) {
  use_display(station::kModeCga320x200);
  // The marker byte tells copied bytes from untouched ones: the copy may fill the lower 16384
  // bytes, but the upper half must still hold 0xAA at the end.
  for (uint16_t offset = 0; offset < 32768; ++offset) machine.write8(kCopySegment, offset, 0xAA);
  auto& s = st.state;
  s.tx_left = 0;
  s.tx_top = 50;
  s.tx_width = 319;  // as start-up leaves it on CGA
  s.tx_win_width = 240;
  s.tx_src_lines = 1;
  // tx_width is the column just past the line's right end: 319 - 240 = 79 is the first column sent
  // and 318 the last, 240 pixels in all.
  for (int x = 79; x <= 318; ++x) machine.cga().set_pixel(x, 50, 3);
  // Drawn over once the line has begun: the copy still has the picture.
  txd.on_first_start_bit = [&] {
    for (int x = 0; x < 320; ++x) machine.cga().set_pixel(x, 50, 1);
    press('X');
  };
  station::transmit(st);
  const std::vector<SentLine> sent = lines();
  ASSERT_EQ(sent.size(), 1u);
  // The X key arrives with the first start bit, yet the line must still go out whole, with colour
  // 3 as level 15.
  EXPECT_EQ(levels_of(sent[0]), std::vector<int>(240, 15));
  for (uint16_t offset = 16384; offset < 32768; ++offset)
    ASSERT_EQ(machine.read8(kCopySegment, offset), 0xAA);
  // Four pixels share a byte, two bits each with the leftmost on top, so column 79 takes the low
  // two bits. A copy made after the redraw in colour 1 would hold 0x55 here.
  EXPECT_EQ(machine.read8(kCopySegment, station::cga_address(79, 50)), 0x03);  // pixels 76-78 dark
}

TEST_F(TransmitTest, HerculesLineCoversTheColumnsEndingAtTxWidthFromAFullCopy) {
  use_display(station::kModeHercules);
  auto& s = st.state;
  s.tx_left = 0;
  s.tx_top = 100;
  s.tx_width = 719;
  s.tx_win_width = 240;
  s.tx_src_lines = 1;
  // The same right-end rule as on CGA: 719 - 240 = 479 up to 718.
  for (int x = 479; x <= 718; ++x) machine.hercules().set_pixel(x, 100, true);
  machine.hercules().set_pixel(0, 347, true);  // the last row lies in the copy too
  txd.on_first_start_bit = [&] {
    for (int x = 0; x < 720; ++x) machine.hercules().set_pixel(x, 100, false);
    press('X');
  };
  station::transmit(st);
  const std::vector<SentLine> sent = lines();
  ASSERT_EQ(sent.size(), 1u);
  // 0x70 has four low zero bits, which level_of reads as 2 * 4 = 8; 0x7F as the second character
  // adds nothing. A lit pixel is therefore sent as level 8 here, not 15.
  for (const SentPixel& pixel : sent[0].pixels)
    EXPECT_EQ(pixel.characters, (std::vector<uint8_t>{0x70, 0x7F, 0x7F}));
  // The loop above would pass on an empty line, so the count is checked as well.
  EXPECT_EQ(sent[0].pixels.size(), 240u);
  EXPECT_EQ(machine.read8(kCopySegment, station::hercules_address(0, 347)), 0x80);
}

struct PointerCase {
  const char* name;
  uint8_t video_mode;
  uint16_t left, top, width, height;
  // Both cases match two thirds of the height rounded up: 128 gives 85.3 and so 86, 50 gives 33.3
  // and so 34.
  uint16_t last_row;         // the third line of a three-line format
  uint16_t driver_x_factor;  // 2 on the 320-pixel-wide displays
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of its raw bytes.
void PrintTo(const PointerCase& test_case, std::ostream* out) { *out << test_case.name; }

class ProgressPointerTest : public TransmitFixture, public testing::WithParamInterface<PointerCase> {};

TEST_P(ProgressPointerTest, PointerAlternatesBetweenTheWindowEdgesAcrossTransmissions) {
  const PointerCase& pointer = GetParam();
  use_display(pointer.video_mode);
  set_window(pointer.left, pointer.top, pointer.width, pointer.height);
  st.state.mouse_present = 0xFF;
  st.state.tx_src_lines = 3;
  bool visible_while_sending = false;
  txd.on_first_start_bit = [&] {
    visible_while_sending = machine.mouse().pointer_visible();
    // Pressed during the first line, but the checks below still expect the moves of all three.
    press('X');
  };
  station::transmit(st);
  EXPECT_TRUE(visible_while_sending);
  EXPECT_FALSE(machine.mouse().pointer_visible());  // the software reset hides it
  // Three moves: left edge, right edge, left edge... starting from side 0 toggled to 1.
  EXPECT_EQ(st.state.progress_side, 1);
  // Side 1 is the right edge: (100 + 240) * 1 = 340 on VGA, (20 + 100) * 2 = 240 on the 320-pixel
  // display.
  EXPECT_EQ(machine.mouse().driver_x(), (pointer.left + pointer.width) * pointer.driver_x_factor);
  EXPECT_EQ(machine.mouse().driver_y(), pointer.top + pointer.last_row);

  // progress_side is never reset: the next transmission goes on alternating.
  txd = TxdRecorder{};
  machine.com1().attach(&txd);
  // The new recorder has no callback, so it must be set again. Its empty change list is what lets
  // the callback fire a second time.
  txd.on_first_start_bit = [&] { press('X'); };
  machine.keyboard().clear_buffer();
  station::transmit(st);
  // Three more toggles take side 1 to 0, the left edge: x is 100 on VGA and 20 * 2 = 40 on the
  // other display.
  EXPECT_EQ(st.state.progress_side, 0);
  EXPECT_EQ(machine.mouse().driver_x(), pointer.left * pointer.driver_x_factor);
}

INSTANTIATE_TEST_SUITE_P(
    Displays, ProgressPointerTest,
    testing::Values(PointerCase{"Vga", station::kModeVga640x480, 100, 100, 240, 128, 86, 1},
                    PointerCase{"Ega320", station::kModeEga320x200, 20, 30, 100, 50, 34, 2}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(TransmitTest, WithoutAMouseThePointerIsNeverShownOrMoved) {
  machine.mouse().set_position(300, 200);
  st.state.mouse_present = 0;
  st.state.tx_src_lines = 3;
  // Starts as true so that the check fails if the callback never runs.
  bool visible_while_sending = true;
  txd.on_first_start_bit = [&] {
    visible_while_sending = machine.mouse().pointer_visible();
    press('X');
  };
  station::transmit(st);
  EXPECT_FALSE(visible_while_sending);
  EXPECT_EQ(machine.mouse().driver_x(), 300);
  EXPECT_EQ(machine.mouse().driver_y(), 200);
  EXPECT_EQ(st.state.progress_side, 1);  // toggled all the same
}

}  // namespace
}  // namespace transmitter_test
