#pragma once
// A PC in a known state for the picture tools: a display mode set, the mouse driver reset as
// start-up leaves it, key mode's keyboard flags, and host events at station times.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "control/key_mode.h"
#include "display/display_modes.h"
#include "pc/pc.h"
#include "state/station.h"
#include "timing/mouse_services.h"

namespace tools_test {

struct DisplayGeometry {
  uint8_t video_mode;
  uint16_t bytes_per_row;
  uint16_t x_max;
  uint16_t y_max;
};

inline constexpr DisplayGeometry kVga640x480{station::kModeVga640x480, 80, 639, 479};
inline constexpr DisplayGeometry kEga320x200{station::kModeEga320x200, 40, 319, 199};
inline constexpr DisplayGeometry kCga320x200{station::kModeCga320x200, 80, 319, 199};
inline constexpr DisplayGeometry kHercules{station::kModeHercules, 90, 719, 347};

inline void PrintTo(const DisplayGeometry& display, std::ostream* out) {
  *out << "mode " << std::hex << int(display.video_mode) << std::dec << "h";
}

class ToolBench {
  std::unique_ptr<pc::Pc> machine_;  // built before the station that refers to it

 public:
  station::Station st;

  explicit ToolBench(DisplayGeometry display = kVga640x480, bool mouse_installed = true)
      : machine_(make_pc(mouse_installed)), st(*machine_) {
    auto& s = st.state;
    s.video_mode = display.video_mode;
    s.bytes_per_row = display.bytes_per_row;
    s.x_max = display.x_max;
    s.y_max = display.y_max;
    station::set_display_mode(st);
    if (machine().mouse().reset() == 0xFFFF) s.mouse_present = station::kMousePresent;
    s.key_mode = 1;
    s.tool_busy = 1;  // the key-mode loop has taken the command key
    machine().write8(pc::kBiosDataSegment, pc::kBdaKeyboardFlags, station::kKeyModeFlags);
  }

  pc::Pc& machine() { return *machine_; }

  // Runs a tool to its end; a tool still waiting after a minute of station time has failed.
  void run(const std::function<void()>& tool) {
    auto& clock = machine().clock();
    clock.set_power_off_at(clock.now() + pc::seconds(60));
    try {
      tool();
    } catch (const pc::PowerOff&) {
      ADD_FAILURE() << "the tool was still waiting at the power-off";
    }
    clock.set_power_off_at(-1);
  }

  // An action of the operator, `seconds` of station time from now.
  void after(double seconds, std::function<void()> action) {
    machine().clock().at(machine().clock().now() + pc::seconds(seconds), std::move(action));
  }
  void key_after(double seconds, const char* name) {
    after(seconds, [this, name] { machine().keyboard().press(*pc::key_named(name)); });
  }
  void mouse_after(double seconds, int screen_x, int screen_y, uint16_t buttons) {
    after(seconds, [this, screen_x, screen_y, buttons] {
      machine().mouse().move_to_screen(screen_x, screen_y);
      machine().mouse().set_buttons(buttons);
    });
  }
  void buttons_after(double seconds, uint16_t buttons) {
    after(seconds, [this, buttons] { machine().mouse().set_buttons(buttons); });
  }

  // EGA/VGA pixels straight from the planes, without the adapter's registers.
  uint8_t pixel(int x, int y) const { return machine_->vga().pixel(x, y, st.state.bytes_per_row); }
  void set_pixel(int x, int y, uint8_t level) {
    machine().vga().set_pixel(x, y, st.state.bytes_per_row, level);
  }
  void fill(uint8_t level) {
    for (int y = 0; y <= st.state.y_max; ++y)
      for (int x = 0; x <= st.state.x_max; ++x) set_pixel(x, y, level);
  }

  // The status line may run over into the second text row; the picture below it is what the
  // tools are judged on.
  int first_picture_row() const { return 2 * machine_->video_bios().cell_height(); }

  struct Pixel {
    int x;
    int y;
    bool operator==(const Pixel&) const = default;
  };
  // The planar screen below the status rows, for comparing before and after.
  std::vector<uint8_t> picture() const {
    std::vector<uint8_t> levels;
    for (int y = first_picture_row(); y <= st.state.y_max; ++y)
      for (int x = 0; x <= st.state.x_max; ++x) levels.push_back(pixel(x, y));
    return levels;
  }
  std::vector<Pixel> changed_since(const std::vector<uint8_t>& before) const {
    std::vector<Pixel> changed;
    const auto after_picture = picture();
    const int width = st.state.x_max + 1;
    for (size_t i = 0; i < before.size(); ++i)
      if (before[i] != after_picture[i])
        changed.push_back({static_cast<int>(i) % width, first_picture_row() + static_cast<int>(i) / width});
    return changed;
  }

 private:
  static std::unique_ptr<pc::Pc> make_pc(bool mouse_installed) {
    pc::PcConfig config;
    config.mouse_installed = mouse_installed;
    return std::make_unique<pc::Pc>(config);
  }
};

inline constexpr uint16_t kLeft = pc::MouseDriver::kLeftButton;
inline constexpr uint16_t kRight = pc::MouseDriver::kRightButton;
inline constexpr uint16_t kBoth = kLeft | kRight;

}  // namespace tools_test
