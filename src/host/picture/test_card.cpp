#include "host/picture/test_card.h"

#include <cmath>
#include <string_view>

#include "pc/video/font8x8.h"

namespace host {

namespace {

constexpr uint8_t kBlack = 0;
constexpr uint8_t kWhite = 15;
constexpr std::string_view kName = "KORAPIX";
constexpr int kGlyphPixels = 8;
constexpr int kCircleCentreX = 320;
constexpr int kCircleCentreY = 352;
constexpr int kCircleRadii[] = {32, 64, 96, 124};
constexpr double kCircleHalfThickness = 0.75;

void draw_grey_steps(LevelPicture& card) {
  for (int y = kTestCardStepsTop; y <= kTestCardStepsBottom; ++y) {
    for (int x = 0; x < card.width; ++x) card.at(x, y) = static_cast<uint8_t>(x / kTestCardStepWidth);
  }
}

// Left half vertical lines, right half horizontal ones; in each half first lines one pixel
// wide with one-pixel gaps, then two wide with two-pixel gaps.
void draw_fine_lines(LevelPicture& card) {
  const int quarter = card.width / 4;
  for (int y = kTestCardLinesTop; y <= kTestCardLinesBottom; ++y) {
    const int row = y - kTestCardLinesTop;
    for (int x = 0; x < card.width; ++x) {
      bool lit = false;
      if (x < quarter)
        lit = x % 2 == 0;
      else if (x < 2 * quarter)
        lit = (x / 2) % 2 == 0;
      else if (x < 3 * quarter)
        lit = row % 2 == 0;
      else
        lit = (row / 2) % 2 == 0;
      card.at(x, y) = lit ? kWhite : kBlack;
    }
  }
}

void draw_name(LevelPicture& card) {
  const int glyph_size = kGlyphPixels * kTestCardNameScale;
  const int left = (card.width - static_cast<int>(kName.size()) * glyph_size) / 2;
  for (size_t c = 0; c < kName.size(); ++c) {
    const size_t glyph = static_cast<size_t>(kName[c]) * kGlyphPixels;
    for (int font_row = 0; font_row < kGlyphPixels; ++font_row) {
      const uint8_t bits = pc::kFont8x8[glyph + font_row];
      for (int font_column = 0; font_column < kGlyphPixels; ++font_column) {
        if (!(bits & (0x80 >> font_column))) continue;
        const int x0 = left + static_cast<int>(c) * glyph_size + font_column * kTestCardNameScale;
        const int y0 = kTestCardNameTop + font_row * kTestCardNameScale;
        for (int dy = 0; dy < kTestCardNameScale; ++dy) {
          for (int dx = 0; dx < kTestCardNameScale; ++dx) card.at(x0 + dx, y0 + dy) = kWhite;
        }
      }
    }
  }
}

void draw_circles(LevelPicture& card) {
  for (int y = kTestCardCirclesTop; y < card.height; ++y) {
    for (int x = 0; x < card.width; ++x) {
      const double distance = std::hypot(x - kCircleCentreX, y - kCircleCentreY);
      for (int radius : kCircleRadii) {
        if (std::abs(distance - radius) <= kCircleHalfThickness) card.at(x, y) = kWhite;
      }
    }
  }
}

}  // namespace

LevelPicture test_card_levels() {
  LevelPicture card = blank_level_picture(kPicture640x480);
  draw_grey_steps(card);
  draw_fine_lines(card);
  draw_name(card);
  draw_circles(card);
  return card;
}

std::vector<uint8_t> test_card_picture_file() { return pack_planes(test_card_levels()); }

}  // namespace host
