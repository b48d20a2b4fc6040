#include "control/startup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "control/help.h"
#include "support/station_fixture.h"

namespace {

using test_support::StationFixture;

TEST(Startup, CommandTailAtFixedColumns) {
  struct Case {
    const char* tail;
    uint8_t com_hi;
    uint8_t video_mode;
    uint16_t fax90;
    uint16_t fax120;
  };
  const Case cases[] = {
      {"2/H/-05", 2, 0x40, 0x8BE6, 0xE927},  // minus slows FAX down: larger divisors
      {"1/V/+99", 3, 0x12, 0x8B7E, 0xE8BF},
      {"1/E/+00", 3, 0x12, 0x8BE1, 0xE922},  // EGA is chosen later with the E key
      {"1/c/+00", 3, 0x12, 0x8BE1, 0xE922},  // letters are compared exactly
      {"2/C/-5", 2, 0x05, 0x8BE1 + 50, 0xE922 + 50},  // the CR after the 5 counts as 0
      {"1/V/+x5", 3, 0x12, 0x8BE1 - 5, 0xE922 - 5},
      {"1/V/*05", 3, 0x12, 0x8BE1, 0xE922},
      {"", 3, 0x12, 0x8BE1, 0xE922},
      {"3", 3, 0x12, 0x8BE1, 0xE922},
  };
  for (const Case& c : cases) {
    StationFixture f;
    f.start(c.tail);
    const auto& s = f.st.state;
    EXPECT_EQ(s.com_hi, c.com_hi) << c.tail;
    EXPECT_EQ(s.video_mode, c.video_mode) << c.tail;
    EXPECT_EQ(s.fax90_divisor, c.fax90) << c.tail;
    EXPECT_EQ(s.fax120_divisor, c.fax120) << c.tail;
    const bool trimmed = s.fax_trim_text[0] == '+' || s.fax_trim_text[0] == '-';
    EXPECT_EQ(s.fax_divisor, trimmed ? c.fax120 : 0xE922) << c.tail;
  }
}

TEST(Startup, DisplayPathsSetTheirFields) {
  StationFixture cga;
  cga.start("1/C/+00");
  const auto& c = cga.st.state;
  EXPECT_EQ(c.grey_max, 3);
  EXPECT_EQ(c.grey_step, 40);
  EXPECT_EQ(c.sync_x, 64);
  EXPECT_EQ(c.x_max, 319);
  EXPECT_EQ(c.y_max, 199);
  EXPECT_EQ(c.tx_width, 319);
  EXPECT_EQ(c.tx_height, 199);

  StationFixture hercules;
  hercules.start("1/H/+00");
  const auto& h = hercules.st.state;
  EXPECT_EQ(h.grey_max, 1);
  EXPECT_EQ(h.grey_step, 80);
  EXPECT_EQ(h.x_max, 719);
  EXPECT_EQ(h.tx_height, 347);
  EXPECT_TRUE(hercules.pc.hercules().graphics_on());

  StationFixture vga;
  vga.start("1/V/+00");
  const auto& v = vga.st.state;
  EXPECT_EQ(v.sync_x, 80);
  EXPECT_EQ(v.tx_width, 240);
  EXPECT_EQ(v.grey_step, 10);
  EXPECT_EQ(v.saved_video_mode, 0x03);  // DOS's text mode, restored by Q
  EXPECT_EQ(v.input_buf[2], 'V');
}

TEST(Startup, SpeedProbeMeasuresThePc) {
  StationFixture fast;
  fast.start("1/V/+00");
  EXPECT_EQ(fast.st.state.fast_cpu, 1);
  EXPECT_EQ(fast.st.state.line_sync_threshold, 8);

  StationFixture slow(pc::PcConfig{pc::kSlowCpu, true, 1});
  slow.start("1/V/+00");
  EXPECT_EQ(slow.st.state.fast_cpu, 0);
  EXPECT_EQ(slow.st.state.line_sync_threshold, 4);
}

TEST(Startup, BuffersAreFiveDistinctBlocks) {
  StationFixture f;
  f.start("1/V/+00");
  const auto& s = f.st.state;
  EXPECT_NE(s.copy_seg, 0);
  EXPECT_GE(s.plane_seg[0], s.copy_seg + 0x800);
  for (int k = 1; k < 4; ++k) EXPECT_GE(s.plane_seg[k], s.plane_seg[k - 1] + 0x960);
}

TEST(Startup, KeyboardFlagsAndMouse) {
  StationFixture f;
  f.start("1/V/+00");
  EXPECT_EQ(f.pc.read8(0x40, 0x17), 0x60);
  EXPECT_EQ(f.st.state.mouse_present, 0xFF);
  EXPECT_TRUE(f.pc.mouse().pointer_visible());
  EXPECT_EQ(f.pc.mouse().screen_x(), 629);
  EXPECT_EQ(f.pc.mouse().screen_y(), 469);
  EXPECT_EQ(f.pc.interface_uart().modem_control(), 2);  // the first mode set drops DTR, raises RTS

  StationFixture without(pc::PcConfig{pc::kFastCpu, false, 1});
  without.start("1/V/+00");
  EXPECT_EQ(without.st.state.mouse_present, 0);
}

TEST(Startup, VgaHelpScreenWaitsForAKeyAndLeavesIt) {
  StationFixture f;
  pc::write_command_tail(f.pc, "1/V/+00");
  const pc::FarPointer print_screen = f.pc.dos().get_vector(5);
  f.press_later(2.0, "Enter");
  station::run_startup(f.st);
  EXPECT_GE(f.pc.clock().now(), pc::seconds(2.0));
  EXPECT_EQ(f.pc.keyboard().keys_waiting(), 1u);  // for the receive command loop
  EXPECT_EQ(f.pc.dos().get_vector(5), print_screen);  // the print-screen vector is restored
}

TEST(Startup, HelpTextIsPrintedOnCgaAndHercules) {
  test_support::TemporaryDirectory directory;
  const auto printed = directory.path() / "lpt1.txt";
  StationFixture f;
  ASSERT_TRUE(f.pc.printer().attach(printed));
  f.start("2/C/-5", false);
  f.pc.printer().flush();
  std::ifstream file(printed, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str().size(), 1510u);
  EXPECT_EQ(text.str(), std::string(station::kHelpText));
  EXPECT_EQ(f.pc.keyboard().keys_waiting(), 0u);  // nothing waited for Enter
}

TEST(Startup, PrinterOutOfPaperGetsNoHelp) {
  StationFixture f;
  f.start("1/H/+00", false);
  EXPECT_EQ(f.st.state.video_mode, 0x40);
}

}  // namespace
