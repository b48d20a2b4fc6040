#include "host/live/air_panel.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "pc/video/font8x8.h"

namespace host {

namespace {

constexpr uint32_t kBackground = 0x000000;
constexpr uint32_t kTextColour = 0xC0C0C0;
constexpr uint32_t kEmptyBox = 0x202020;

class Canvas {
 public:
  explicit Canvas(std::span<uint32_t> pixels) : pixels_(pixels) {}
  void set(int x, int y, uint32_t colour) {
    if (x < 0 || y < 0 || x >= AirPanel::kWidth || y >= AirPanel::kHeight) return;
    pixels_[static_cast<size_t>(y) * AirPanel::kWidth + x] = colour;
  }
  void fill(int x, int y, int width, int height, uint32_t colour) {
    for (int row = y; row < y + height; ++row)
      for (int column = x; column < x + width; ++column) set(column, row, colour);
  }
  void text(int x, int y, std::string_view line) {
    for (const char character : line) {
      const auto code = static_cast<uint8_t>(character) & 0x7F;
      for (int row = 0; row < 8; ++row) {
        const uint8_t bits = pc::kFont8x8[static_cast<size_t>(code) * 8 + static_cast<size_t>(row)];
        for (int column = 0; column < 8; ++column)
          if (bits & (0x80 >> column)) set(x + column, y + row, kTextColour);
      }
      x += 8;
    }
  }
  // The picture scaled into its place, nearest pixel.
  void picture(const air::AirPicture& picture, int top) {
    const AirPanel::Placement place = AirPanel::place(picture.width, picture.height, top);
    for (int y = 0; y < place.height; ++y) {
      const int source_y = std::min(picture.height - 1, y * picture.height / place.height);
      for (int x = 0; x < place.width; ++x) {
        const int source_x = std::min(picture.width - 1, x * picture.width / place.width);
        const uint8_t* p =
            &picture.pixels[(static_cast<size_t>(source_y) * picture.width + source_x) * picture.channels];
        const uint32_t red = p[0];
        const uint32_t green = picture.channels == 3 ? p[1] : p[0];
        const uint32_t blue = picture.channels == 3 ? p[2] : p[0];
        set(place.x + x, place.y + y, red << 16 | green << 8 | blue);
      }
    }
  }

 private:
  std::span<uint32_t> pixels_;
};

void draw_box(Canvas& canvas, const std::optional<air::AirPicture>& picture, int top,
              std::string_view heading, std::string_view none) {
  if (!picture || picture->width <= 0 || picture->height <= 0) {
    canvas.text(4, top, std::string(heading) + ": " + std::string(none));
    canvas.fill(0, top + AirPanel::kTextHeight + 4, AirPanel::kWidth, AirPanel::kPictureHeight, kEmptyBox);
    return;
  }
  canvas.text(
      4, top,
      std::string(heading) + ": " + picture->label + ", " + std::to_string(picture->height) + " rows");
  canvas.picture(*picture, top + AirPanel::kTextHeight + 4);
}

}  // namespace

AirPanel::Placement AirPanel::place(int width, int height, int top) {
  // As large as fits the box of kWidth x kPictureHeight, keeping the picture's shape; a picture
  // cut short keeps the shape of its rows so far.
  int shown_width = kWidth;
  int shown_height = std::max(1, height * kWidth / std::max(width, 1));
  if (shown_height > kPictureHeight) {
    shown_height = kPictureHeight;
    shown_width = std::max(1, width * kPictureHeight / std::max(height, 1));
  }
  return {(kWidth - shown_width) / 2, top, shown_width, shown_height};
}

void AirPanel::draw(const AirPanelView& view, std::span<uint32_t> pixels) const {
  std::fill(pixels.begin(), pixels.end(), kBackground);
  Canvas canvas(pixels);
  draw_box(canvas, view.in_progress, kReceivingTop, "RECEIVING", "listening");
  draw_box(canvas, view.last_complete, kLastTop, "LAST", "none yet");
}

}  // namespace host
