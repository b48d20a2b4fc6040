#include "control/receive_command_loop.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/screen_text.h"
#include "support/station_fixture.h"

namespace {

using station::ReceiveContinuation;
using test_support::screen_text_row;
using test_support::StationFixture;

// A started VGA station with the Enter of the help screen already taken.
struct ReceiveFixture : StationFixture {
  explicit ReceiveFixture(const char* tail = "1/V/+00") {
    start(tail);
    station::receive_command_pass(st);
  }
  ReceiveContinuation key(const char* name) {
    press(name);
    return station::receive_command_pass(st);
  }
};

TEST(ReceiveCommandLoop, GreyStepSequences) {
  struct Case {
    const char* tail;
    const char* key;
    int presses;
    std::vector<uint16_t> steps;
  };
  const Case cases[] = {
      {"1/V/+00", "+", 11, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22}},
      {"1/V/+00", "-", 10, {9, 8, 7, 6, 5, 4, 3, 2, 2, 2}},
      {"1/C/+00", "-", 10, {36, 33, 30, 27, 25, 23, 21, 19, 18, 17}},
  };
  for (const Case& c : cases) {
    ReceiveFixture f(c.tail);
    std::vector<uint16_t> seen;
    for (int i = 0; i < c.presses; ++i) {
      f.key(c.key);
      seen.push_back(f.st.state.grey_step);
    }
    EXPECT_EQ(seen, c.steps) << c.tail << " " << c.key;
  }
}

TEST(ReceiveCommandLoop, GreyStepAbove2559IsHeldByPlus) {
  ReceiveFixture f;
  f.st.state.grey_step = 2514;
  f.key("+");
  EXPECT_EQ(f.st.state.grey_step, 2765);
  f.key("+");
  EXPECT_EQ(f.st.state.grey_step, 2765);
  f.key("-");
  EXPECT_EQ(f.st.state.grey_step, 2765 - 276);
}

// On CGA and Hercules `0` leaves the status line as it was; on EGA/VGA it rewrites it.
TEST(ReceiveCommandLoop, ZeroResetsToTheDisplayDefault) {
  struct Case {
    const char* tail;
    uint16_t step;
    bool rewrites_status_line;
  };
  for (const Case& c : {Case{"1/V/+00", 10, true}, Case{"1/C/+00", 40, false}, Case{"1/H/+00", 80, false}}) {
    ReceiveFixture f(c.tail);
    f.st.state.grey_step = 3;
    int writes = 0;
    f.pc.observer().string_output = [&](pc::CursorPosition, std::string_view) { ++writes; };
    f.key("0");
    EXPECT_EQ(f.st.state.grey_step, c.step) << c.tail;
    EXPECT_EQ(writes > 0, c.rewrites_status_line) << c.tail;
  }
}

// D and N switch double compaction, U sets and T clears the frame-sync lockout (T also sends
// the next line to rx_top); each shows on the status line at once.
TEST(ReceiveCommandLoop, DoubleAndLockoutKeys) {
  struct Step {
    const char* key;
    uint8_t double_on;
    uint8_t sync_locked_out;
    const char* word;
  };
  const Step steps[] = {
      {"D", 1, 0, " DBL "},
      {"U", 1, 1, " U_SYNC "},
      {"N", 0, 1, " NOR "},
      {"T", 0, 0, " T_SYNC "},
  };
  ReceiveFixture f;
  f.st.state.rx_top = 20;
  f.st.state.rx_row = 300;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key);
    f.key(step.key);
    EXPECT_EQ(f.st.state.double_on, step.double_on);
    EXPECT_EQ(f.st.state.sync_locked_out, step.sync_locked_out);
    EXPECT_NE(screen_text_row(f.pc, 0).find(step.word), std::string::npos) << screen_text_row(f.pc, 0);
  }
  EXPECT_EQ(f.st.state.rx_row, 20);
}

// Every display key sets up the grey ramp: attribute register i selects DAC register i, which
// holds grey 16 + 3i; register 15 keeps the mode's white.
TEST(ReceiveCommandLoop, DisplayKeysSetTheGreyRamp) {
  for (const char* key : {"L", "C", "E", "V"}) {
    SCOPED_TRACE(key);
    ReceiveFixture f;
    for (int i = 0; i < 16; ++i) {
      f.pc.video_bios().set_palette_register(static_cast<uint8_t>(i), 0x3F);
      f.pc.video_bios().set_dac_register(static_cast<uint8_t>(i), 63, 0, 0);
    }
    f.key(key);
    const pc::VgaAdapter& vga = f.pc.vga();
    for (int i = 0; i < 15; ++i) {
      const auto grey = static_cast<uint8_t>(16 + 3 * i);
      EXPECT_EQ(vga.palette_register(i), i) << "register " << i;
      EXPECT_EQ(vga.dac_register(vga.palette_register(i)), (std::array<uint8_t, 3>{grey, grey, grey}))
          << "register " << i;
    }
    EXPECT_EQ(vga.dac_register(vga.palette_register(15)), (std::array<uint8_t, 3>{63, 63, 63}));
  }
}

TEST(ReceiveCommandLoop, DisplayKeysOnlyOnEgaAndVga) {
  ReceiveFixture cga("1/C/+00");
  cga.key("L");
  EXPECT_EQ(cga.st.state.video_mode, 0x05);
  ReceiveFixture hercules("1/H/+00");
  hercules.key("C");
  EXPECT_EQ(hercules.st.state.video_mode, 0x40);
  ReceiveFixture vga;
  vga.st.state.grey_step = 30;
  vga.key("L");
  EXPECT_EQ(vga.st.state.video_mode, 0x0D);
  EXPECT_EQ(vga.st.state.x_max, 319);
  EXPECT_EQ(vga.st.state.bytes_per_row, 40);
  EXPECT_EQ(vga.st.state.grey_step, 10);
  vga.key("E");
  EXPECT_EQ(vga.st.state.video_mode, 0x10);
  EXPECT_EQ(vga.st.state.x_max, 639);
  EXPECT_EQ(vga.st.state.y_max, 349);
}

TEST(ReceiveCommandLoop, ContinuationsOfTheKeys) {
  struct Case {
    const char* key;
    ReceiveContinuation next;
  };
  const Case cases[] = {
      {"S", ReceiveContinuation::ReferenceEdgeWait},
      {"F", ReceiveContinuation::FrameStartRequest},
      {"1", ReceiveContinuation::FrameStartRequest},
      {"2", ReceiveContinuation::FrameStartRequest},
      {"T", ReceiveContinuation::FrameStartRequest},
      {"U", ReceiveContinuation::ReferenceEdgeWait},
      {"K", ReceiveContinuation::KeyMode},
      {"H", ReceiveContinuation::ReferenceEdgeWait},
      {"Enter", ReceiveContinuation::ReferenceEdgeWait},
  };
  for (const Case& c : cases) {
    ReceiveFixture f;
    EXPECT_EQ(f.key(c.key), c.next) << c.key;
  }
}

TEST(ReceiveCommandLoop, FaxStandards) {
  ReceiveFixture f;
  f.key("1");
  EXPECT_EQ(f.st.state.fax_mode, 1);
  EXPECT_EQ(f.st.state.fax_line_ticks, 50);
  EXPECT_EQ(f.st.state.pit_divisor, 0x8BE1);
  EXPECT_EQ(f.st.state.h_scale_percent, 55);
  EXPECT_EQ(f.st.state.xray_on, 1);
  f.key("S");
  EXPECT_EQ(f.st.state.pit_divisor, 0xFFFF);
  EXPECT_EQ(f.st.state.h_scale_percent, 90);
  f.key("F");  // F resumes FAX at whatever rate 1 or 2 chose
  EXPECT_EQ(f.st.state.pit_divisor, 0x8BE1);
  EXPECT_EQ(f.pc.pit().channel0_divisor(), 0x8BE1u);
}

TEST(ReceiveCommandLoop, MouseButtonsSetTheReceiveWindow) {
  ReceiveFixture f;
  f.pc.mouse().move_to_screen(100, 50);
  f.pc.mouse().set_buttons(3);  // both: neither corner moves
  station::receive_command_pass(f.st);
  EXPECT_EQ(f.st.state.rx_left, 0);
  EXPECT_EQ(f.st.state.sync_x, 80);
  f.pc.mouse().set_buttons(1);
  station::receive_command_pass(f.st);
  EXPECT_EQ(f.st.state.rx_left, 100);
  EXPECT_EQ(f.st.state.rx_top, 50);
  f.pc.mouse().move_to_screen(300, 200);
  f.pc.mouse().set_buttons(2);
  station::receive_command_pass(f.st);
  EXPECT_EQ(f.st.state.sync_x, 300);
  EXPECT_EQ(f.st.state.rx_bottom, 200);
}

TEST(ReceiveCommandLoop, MouseXIsHalvedInThe320ColumnModes) {
  ReceiveFixture f;
  f.key("L");
  f.pc.mouse().move_to_screen(150, 60);
  f.pc.mouse().set_buttons(1);
  station::receive_command_pass(f.st);
  EXPECT_EQ(f.st.state.rx_left, 150);
}

TEST(ReceiveCommandLoop, QRestoresTheModeAndExitsWithZero) {
  ReceiveFixture f;
  f.press("Q");
  try {
    station::receive_command_pass(f.st);
    FAIL() << "Q must end the program";
  } catch (const pc::ProgramExit& exit) {
    EXPECT_EQ(exit.code, 0);
  }
  EXPECT_EQ(f.pc.video_bios().mode(), 0x03);
}

TEST(ReceiveCommandLoop, XTogglesWithoutRewritingTheStatusLine) {
  ReceiveFixture f;
  std::vector<std::string> writes;
  f.pc.observer().string_output = [&](pc::CursorPosition, std::string_view text) {
    writes.emplace_back(text);
  };
  f.key("X");
  EXPECT_EQ(f.st.state.xray_on, 1);
  EXPECT_TRUE(writes.empty());
  f.key("X");
  EXPECT_EQ(f.st.state.xray_on, 0);
}

}  // namespace
