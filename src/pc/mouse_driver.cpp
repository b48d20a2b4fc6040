/*
 * Keeps a mouse pointer's position, buttons, show/hide count and settings in the driver's own
 * coordinates, whose range follows the current video mode. Driver calls first spend a service call
 * on the clock, then do nothing further, or report zeros, when no driver is installed. Moves given
 * in screen pixels are scaled and clamped on the way in, and the screen getters undo the scaling.
 * Since the mode can change between calls, limits are worked out afresh at each use.
 */
#include "pc/mouse_driver.h"

#include <algorithm>

#include "pc/pc.h"

namespace pc {

namespace {

// The driver counts 640 columns whatever the mode, except on the Hercules card (720), and one
// row per scan line; in text mode its virtual screen is 640 x 200.
constexpr int kDriverColumns = 640;
constexpr int kHerculesColumns = 720;
constexpr int kTextModeRows = 200;
constexpr int kVisibleLimit = -32768;  // hide calls beyond this are not counted any deeper

int rows_of_mode(uint8_t mode) {
  switch (mode) {
    case VideoBios::kVga640x480Mode:
      return 480;
    case VideoBios::kEga640x350Mode:
      return 350;
    case VideoBios::kCgaGraphicsMode:
    case VideoBios::kEga320x200Mode:
    case VideoBios::kEga640x200Mode:
      return 200;
    case VideoBios::kHerculesMode:
      return 348;
    default:
      return kTextModeRows;
  }
}

}  // namespace

// Driver columns per screen pixel: in the two modes with factor 2, pixel 319 is stored as 638 and
// reads back as 638 / 2 = 319.
int MouseDriver::horizontal_factor() const {
  const uint8_t mode = pc_.video_bios().mode();
  return mode == VideoBios::kCgaGraphicsMode || mode == VideoBios::kEga320x200Mode ? 2 : 1;
}

int MouseDriver::x_limit() const {
  return (pc_.video_bios().mode() == VideoBios::kHerculesMode ? kHerculesColumns : kDriverColumns) - 1;
}

int MouseDriver::y_limit() const { return rows_of_mode(pc_.video_bios().mode()) - 1; }

void MouseDriver::clamp() {
  x_ = static_cast<uint16_t>(std::min<int>(x_, x_limit()));
  y_ = static_cast<uint16_t>(std::min<int>(y_, y_limit()));
}

// A count of -1 is hidden, so a single show brings it to 0. The pointer goes to the middle of the
// current mode's range, such as 320, 100 in text mode.
void MouseDriver::restore_defaults() {
  visible_count_ = -1;
  buttons_ = 0;
  horizontal_sensitivity_ = kDefaultSensitivity;
  vertical_sensitivity_ = kDefaultSensitivity;
  double_speed_threshold_ = kDefaultSensitivity;
  interrupt_rate_ = kDefaultInterruptRate;
  x_ = static_cast<uint16_t>((x_limit() + 1) / 2);
  y_ = static_cast<uint16_t>((y_limit() + 1) / 2);
}

void MouseDriver::reset_hardware() { restore_defaults(); }

uint16_t MouseDriver::reset() {
  pc_.clock().service_call();
  if (!installed_) return 0;
  restore_defaults();
  return kResetInstalled;
}

void MouseDriver::show_pointer() {
  pc_.clock().service_call();
  // The count stops at 0, so surplus shows are not saved up, while two hides from 0 need two
  // shows.
  if (installed_ && visible_count_ < 0) ++visible_count_;
}

void MouseDriver::hide_pointer() {
  pc_.clock().service_call();
  if (installed_ && visible_count_ > kVisibleLimit) --visible_count_;
}

MouseState MouseDriver::get_state() {
  pc_.clock().service_call();
  if (!installed_) return MouseState{0, 0, 0};
  clamp();  // a mode set since the last call may have shrunk the range
  return MouseState{buttons_, x_, y_};
}

void MouseDriver::set_position(uint16_t x, uint16_t y) {
  pc_.clock().service_call();
  if (!installed_) return;
  x_ = x;
  y_ = y;
  clamp();
}

void MouseDriver::set_sensitivity(uint16_t horizontal, uint16_t vertical, uint16_t double_speed) {
  pc_.clock().service_call();
  if (!installed_) return;
  horizontal_sensitivity_ = horizontal;
  vertical_sensitivity_ = vertical;
  double_speed_threshold_ = double_speed;
}

void MouseDriver::set_interrupt_rate(uint16_t rate) {
  pc_.clock().service_call();
  if (!installed_) return;
  interrupt_rate_ = rate;
}

// Hides the pointer but, unlike reset, keeps position, buttons and sensitivity.
void MouseDriver::software_reset() {
  pc_.clock().service_call();
  if (!installed_) return;
  visible_count_ = -1;
}

void MouseDriver::move_to_screen(int x, int y) {
  // Scaling comes before the clamp because x_limit() is in driver columns.
  const int driver_x = std::clamp(x * horizontal_factor(), 0, x_limit());
  x_ = static_cast<uint16_t>(driver_x);
  y_ = static_cast<uint16_t>(std::clamp(y, 0, y_limit()));
}

void MouseDriver::set_buttons(uint16_t buttons) { buttons_ = buttons & (kLeftButton | kRightButton); }

// Limits the result without storing it, so a stale position from a wider mode still lands on the
// screen.
int MouseDriver::screen_x() const { return std::min<int>(x_, x_limit()) / horizontal_factor(); }

int MouseDriver::screen_y() const { return std::min<int>(y_, y_limit()); }

}  // namespace pc
