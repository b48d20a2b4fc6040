/*
 * Exercises the INT 33h mouse driver through its calls and checks the state it reports back.
 * Positions live in the driver's own coordinates, whose range follows the video mode, so the
 * position tests set a mode through the video BIOS first. set_position takes driver coordinates,
 * while move_to_screen takes screen pixels and converts them.
 */
#include "pc/mouse_driver.h"

#include <gtest/gtest.h>

#include "pc/pc.h"

namespace pc {
namespace {

// The default Pc has a mouse installed, unlike the one the absent-driver test configures.
class MouseDriverTest : public ::testing::Test {
 protected:
  MouseDriver& mouse() { return pc_.mouse(); }
  void set_mode(uint8_t mode) { pc_.video_bios().set_mode(mode); }

  Pc pc_;
};

TEST(AbsentMouseDriver, AnswersTheResetWithNoDriverAndIgnoresEveryCall) {
  Pc pc(PcConfig{.mouse_installed = false});
  MouseDriver& mouse = pc.mouse();
  const StationTime cost = pc.clock().cpu().service_call;
  const StationTime start = pc.clock().now();
  EXPECT_EQ(mouse.reset(), 0);
  mouse.show_pointer();
  mouse.show_pointer();
  mouse.set_position(100, 50);
  mouse.set_sensitivity(20, 20, 20);
  mouse.set_interrupt_rate(1);
  mouse.software_reset();
  mouse.set_buttons(MouseDriver::kLeftButton);
  const MouseState state = mouse.get_state();
  EXPECT_EQ(state.buttons, 0);
  EXPECT_EQ(state.x, 0);
  EXPECT_EQ(state.y, 0);
  EXPECT_FALSE(mouse.pointer_visible());
  EXPECT_EQ(mouse.horizontal_sensitivity(), MouseDriver::kDefaultSensitivity);
  EXPECT_EQ(mouse.interrupt_rate(), MouseDriver::kDefaultInterruptRate);
  // The eight are reset, two shows, set_position, set_sensitivity, set_interrupt_rate,
  // software_reset and get_state. set_buttons stands for the user's hand and costs no time.
  EXPECT_EQ(pc.clock().now() - start, 8 * cost);  // every call still costs its INT 33h
}

// Position, pointer and buttons are all changed first, so that the reset has something to undo.
// The centre of 640x480 is 320, 240.
TEST_F(MouseDriverTest, ResetAnswersInstalledHidesAndCentres) {
  set_mode(VideoBios::kVga640x480Mode);
  mouse().show_pointer();
  mouse().set_position(10, 10);
  mouse().set_buttons(MouseDriver::kRightButton);
  EXPECT_EQ(mouse().reset(), MouseDriver::kResetInstalled);
  EXPECT_FALSE(mouse().pointer_visible());
  const MouseState state = mouse().get_state();
  EXPECT_EQ(state.x, 320);
  EXPECT_EQ(state.y, 240);
  EXPECT_EQ(state.buttons, 0);
}

// After a reset the counter is at -1. The steps take it to 0, 0, -1, -2, -1, 0: a show at zero
// does not add up, so one hide is enough, but two hides need two shows.
TEST_F(MouseDriverTest, ShowAndHideKeepACounterThatShowsAtZero) {
  mouse().reset();
  const struct {
    bool show;
    bool visible_after;
  } steps[] = {{true, true}, {true, true}, {false, false}, {false, false}, {true, false}, {true, true}};
  for (const auto& step : steps) {
    step.show ? mouse().show_pointer() : mouse().hide_pointer();
    EXPECT_EQ(mouse().pointer_visible(), step.visible_after);
  }
}

// In the 320-pixel modes the driver still counts 640 across, so screen column 100 is driver x 200.
// The far corner then maps back to (639 + 1) / 2 - 1 = 319.
TEST_F(MouseDriverTest, DriverRangeAndHorizontalFactorFollowTheMode) {
  struct Case {
    uint8_t mode;
    int x_factor;
    uint16_t last_x;
    uint16_t last_y;
  };
  const Case cases[] = {
      {VideoBios::kVga640x480Mode, 1, 639, 479},  {VideoBios::kEga640x350Mode, 1, 639, 349},
      {VideoBios::kEga640x200Mode, 1, 639, 199},  {VideoBios::kEga320x200Mode, 2, 639, 199},
      {VideoBios::kCgaGraphicsMode, 2, 639, 199}, {VideoBios::kHerculesMode, 1, 719, 347},
      {VideoBios::kTextMode, 1, 639, 199},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    set_mode(c.mode);
    mouse().reset();
    mouse().move_to_screen(100, 50);
    EXPECT_EQ(mouse().get_state().x, 100 * c.x_factor);
    EXPECT_EQ(mouse().screen_x(), 100);
    EXPECT_EQ(mouse().screen_y(), 50);
    // Beyond every mode's range, so the result shows the clamp at the far edges; the negative move
    // below shows it at zero.
    mouse().set_position(2000, 2000);
    EXPECT_EQ(mouse().get_state().x, c.last_x);
    EXPECT_EQ(mouse().get_state().y, c.last_y);
    EXPECT_EQ(mouse().screen_x(), (c.last_x + 1) / c.x_factor - 1);
    mouse().move_to_screen(-5, -5);
    EXPECT_EQ(mouse().get_state().x, 0);
    EXPECT_EQ(mouse().get_state().y, 0);
  }
}

// No call moves the pointer after the mode change: row 470 must be clamped to the new last row,
// 349.
TEST_F(MouseDriverTest, AModeWithFewerRowsPullsThePointerIn) {
  set_mode(VideoBios::kVga640x480Mode);
  mouse().set_position(600, 470);
  set_mode(VideoBios::kEga640x350Mode);
  EXPECT_EQ(mouse().get_state().y, 349);
}

TEST_F(MouseDriverTest, ButtonsAreReportedAsHeld) {
  mouse().reset();
  // Bit 0x04 belongs to neither of the two buttons and must be dropped from the report.
  mouse().set_buttons(MouseDriver::kLeftButton | MouseDriver::kRightButton | 0x04);
  EXPECT_EQ(mouse().get_state().buttons, MouseDriver::kLeftButton | MouseDriver::kRightButton);
  mouse().set_buttons(0);
  EXPECT_EQ(mouse().get_state().buttons, 0);
}

TEST_F(MouseDriverTest, SoftwareResetHidesAndKeepsPositionAndButtons) {
  set_mode(VideoBios::kVga640x480Mode);
  mouse().reset();
  mouse().show_pointer();
  mouse().set_position(100, 200);
  mouse().set_buttons(MouseDriver::kLeftButton);
  mouse().software_reset();
  EXPECT_FALSE(mouse().pointer_visible());
  const MouseState state = mouse().get_state();
  EXPECT_EQ(state.x, 100);
  EXPECT_EQ(state.y, 200);
  EXPECT_EQ(state.buttons, MouseDriver::kLeftButton);
  // One show suffices, so the software reset put the counter back to -1.
  mouse().show_pointer();
  EXPECT_TRUE(mouse().pointer_visible());
}

TEST_F(MouseDriverTest, SensitivityAndRateAreKept) {
  mouse().reset();
  // Three different values, so that swapped parameters would be noticed.
  mouse().set_sensitivity(20, 21, 22);
  mouse().set_interrupt_rate(1);
  EXPECT_EQ(mouse().horizontal_sensitivity(), 20);
  EXPECT_EQ(mouse().vertical_sensitivity(), 21);
  EXPECT_EQ(mouse().double_speed_threshold(), 22);
  EXPECT_EQ(mouse().interrupt_rate(), 1);
}

}  // namespace
}  // namespace pc
