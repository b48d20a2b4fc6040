#include "control/key_mode.h"

#include <gtest/gtest.h>

#include <string>

#include "control/receive_command_loop.h"
#include "support/screen_text.h"
#include "support/station_fixture.h"
#include "timing/interface_port.h"

namespace {

using station::ReceiveContinuation;
using test_support::screen_text_row;
using test_support::StationFixture;

constexpr uint8_t kDtr = 0x01;

// A started VGA station that K has just put into key mode.
struct KeyModeFixture : StationFixture {
  KeyModeFixture() {
    start("1/V/+00");
    station::receive_command_pass(st);  // takes the Enter of the help screen
    press("K");
    EXPECT_EQ(station::receive_command_pass(st), ReceiveContinuation::KeyMode);
    // A key the loop never takes must fail the test, not hang it.
    pc.clock().set_power_off_at(pc.clock().now() + pc::seconds(5));
  }
  uint8_t flag_byte() { return pc.read8(pc::kBiosDataSegment, pc::kBdaKeyboardFlags); }
};

TEST(KeyMode, RDropsDtrAndSendsThePointerToTheLowerRight) {
  KeyModeFixture f;
  station::set_modem_control(f.st, station::kModemControlTransmit);
  f.pc.mouse().set_position(40, 30);
  EXPECT_FALSE(f.pc.mouse().pointer_visible());
  f.press("R");
  station::key_mode_loop(f.st);
  EXPECT_EQ(f.pc.interface_uart().modem_control() & kDtr, 0);
  EXPECT_EQ(f.pc.interface_uart().modem_control(), station::kModemControlReceive);
  EXPECT_EQ(f.pc.mouse().screen_x(), f.st.state.x_max - 10);
  EXPECT_EQ(f.pc.mouse().screen_y(), f.st.state.y_max - 10);
  EXPECT_TRUE(f.pc.mouse().pointer_visible());
  EXPECT_EQ(f.st.state.key_mode, 0);
  EXPECT_EQ(screen_text_row(f.pc, 0).substr(0, 3), "RX ");
}

// The loop keeps the flag byte at Caps Lock and Num Lock while it waits, so a modifier held
// since before the wait (or a lock the operator switched) does not change the command letter.
TEST(KeyMode, TheWaitRewritesTheFlagByteSoHeldModifiersDoNotChangeTheCommand) {
  struct Case {
    const char* held;
    uint8_t flag_byte;  // as the keys held, or a program, left it before the wait
  };
  const Case cases[] = {
      {"Shift", 0x62},
      {"Ctrl", 0x64},
      {"Alt", 0x68},
      {"none", 0x20 /* Caps Lock off */},
      {"none", 0xF1 /* Insert, Scroll Lock, right Shift */},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.held) + " held, flag byte " + std::to_string(c.flag_byte));
    KeyModeFixture f;
    const std::string held = c.held;
    if (held == "Shift") f.pc.keyboard().set_shift_held(true);
    if (held == "Ctrl") f.pc.keyboard().set_ctrl_held(true);
    if (held == "Alt") f.pc.keyboard().set_alt_held(true);
    f.pc.write8(pc::kBiosDataSegment, pc::kBdaKeyboardFlags, c.flag_byte);
    f.press_later(0.05, "r");
    ASSERT_NO_THROW(station::key_mode_loop(f.st)) << "R was not taken as R";
    EXPECT_EQ(f.st.state.key_mode, 0);
    EXPECT_EQ(f.flag_byte(), station::kKeyModeFlags);
  }
}

}  // namespace
