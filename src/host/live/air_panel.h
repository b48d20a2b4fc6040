#pragma once
// The panel beside the station's screen in the live window: the picture the air's receivers are
// receiving now, above the last one they received whole, each with its mode's label and rows.
// Drawn here into plain pixels; the window only scales them into its place. The station's
// screen is never drawn on.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "air/air_receiver.h"

namespace host {

// What the panel shows, as the window takes it from the receivers.
struct AirPanelView {
  std::optional<air::AirPicture> in_progress;
  std::optional<air::AirPicture> last_complete;
};

class AirPanel {
 public:
  static constexpr int kWidth = 360;  // beside a screen of 800 x 600, as wide as 9/20 of it
  static constexpr int kHeight = 600;
  static constexpr int kTextHeight = 8;
  // The two pictures' places: each under a line of text, scaled to fit, centred.
  static constexpr int kReceivingTop = 4;
  static constexpr int kLastTop = kHeight / 2 + 4;
  static constexpr int kPictureHeight = kHeight / 2 - 8 - kTextHeight - 4;

  // The panel as 0x00RRGGBB pixels, kWidth x kHeight, row by row.
  void draw(const AirPanelView& view, std::span<uint32_t> pixels) const;

  // Where a picture of width x height lands in the box whose top is `top` (below its text).
  struct Placement {
    int x, y, width, height;
  };
  static Placement place(int width, int height, int top);
};

}  // namespace host
