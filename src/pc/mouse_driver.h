#pragma once
// The DOS mouse driver (INT 33h), installed or absent. Absent: reset answers that no driver is
// there and every other call does nothing. Driver x counts 640 columns in modes 05h and 0Dh.
#include <cstdint>

namespace pc {

class Pc;

struct MouseState {
  uint16_t buttons;  // bit 0 left, bit 1 right
  uint16_t x;        // driver coordinates
  uint16_t y;
};

class MouseDriver {
 public:
  static constexpr uint16_t kLeftButton = 0x01;
  static constexpr uint16_t kRightButton = 0x02;
  static constexpr uint16_t kResetInstalled = 0xFFFF;   // AX of 00h with a driver
  static constexpr uint16_t kDefaultSensitivity = 50;   // 1Ah values after a driver reset
  static constexpr uint16_t kDefaultInterruptRate = 4;  // 1Ch: 100 interrupts a second

  MouseDriver(Pc& pc, bool installed) : pc_(pc), installed_(installed) {}
  void reset_hardware();  // power-on

  // INT 33h, one service call each.
  uint16_t reset();                           // 00h: 0xFFFF installed, 0 absent
  void show_pointer();                        // 01h
  void hide_pointer();                        // 02h
  MouseState get_state();                     // 03h
  void set_position(uint16_t x, uint16_t y);  // 04h
  void set_sensitivity(uint16_t horizontal, uint16_t vertical, uint16_t double_speed);  // 1Ah
  void set_interrupt_rate(uint16_t rate);                                               // 1Ch
  void software_reset();  // 21h: pointer hidden, position kept

  // Host side, in screen pixels of the current mode.
  void move_to_screen(int x, int y);
  void set_buttons(uint16_t buttons);

  bool installed() const { return installed_; }
  bool pointer_visible() const { return installed_ && visible_count_ >= 0; }
  // Pointer position in screen pixels of the current mode, for drawing it over the picture.
  int screen_x() const;
  int screen_y() const;
  uint16_t driver_x() const { return x_; }
  uint16_t driver_y() const { return y_; }
  uint16_t buttons() const { return buttons_; }
  // What 1Ah and 1Ch set; the pointer here moves to where the host puts it, so they only
  // stay on record.
  uint16_t horizontal_sensitivity() const { return horizontal_sensitivity_; }
  uint16_t vertical_sensitivity() const { return vertical_sensitivity_; }
  uint16_t double_speed_threshold() const { return double_speed_threshold_; }
  uint16_t interrupt_rate() const { return interrupt_rate_; }

 private:
  int horizontal_factor() const;  // 2 in modes 05h and 0Dh
  int x_limit() const;
  int y_limit() const;
  void clamp();
  void restore_defaults();  // hidden, centred, no buttons, default sensitivity and rate

  Pc& pc_;
  bool installed_;
  int visible_count_ = -1;  // shown when 0 or above
  uint16_t x_ = 0;
  uint16_t y_ = 0;
  uint16_t buttons_ = 0;
  uint16_t horizontal_sensitivity_ = kDefaultSensitivity;
  uint16_t vertical_sensitivity_ = kDefaultSensitivity;
  uint16_t double_speed_threshold_ = kDefaultSensitivity;
  uint16_t interrupt_rate_ = kDefaultInterruptRate;
};

}  // namespace pc
