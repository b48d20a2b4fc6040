// The air's panel as pixels: the picture coming in above the last one, each scaled to fit with
// its shape kept, and empty boxes while there is none.
#include "host/live/air_panel.h"

#include <gtest/gtest.h>

namespace {

using Panel = host::AirPanel;

air::AirPicture solid(int width, int height, int channels, std::array<uint8_t, 3> rgb) {
  air::AirPicture picture{"Test", width, height, channels, {}, 0, 0};
  for (int i = 0; i < width * height; ++i)
    picture.pixels.insert(picture.pixels.end(), rgb.begin(), rgb.begin() + channels);
  return picture;
}

uint32_t at(const std::vector<uint32_t>& pixels, int x, int y) { return pixels[y * Panel::kWidth + x]; }

TEST(AirPanel, PlacesAPictureAsLargeAsFitsWithItsShape) {
  struct Case {
    int width, height;
    Panel::Placement expected;
  };
  constexpr int kTop = 16;
  const Case cases[] = {
      {320, 256, {5, kTop, 350, 280}},  // as high as the box: 280 rows
      {640, 496, {0, kTop, 360, 279}},
      {160, 120, {0, kTop, 360, 270}},
      {320, 40, {0, kTop, 360, 45}},  // a picture cut short: the rows so far
      {100,
       400,
       {(360 - 100 * Panel::kPictureHeight / 400) / 2, kTop, 100 * Panel::kPictureHeight / 400,
        Panel::kPictureHeight}},
  };
  for (const Case& c : cases) {
    const Panel::Placement place = Panel::place(c.width, c.height, kTop);
    EXPECT_EQ(place.width, c.expected.width) << c.width << "x" << c.height;
    EXPECT_EQ(place.height, c.expected.height) << c.width << "x" << c.height;
    EXPECT_EQ(place.x, c.expected.x) << c.width << "x" << c.height;
    EXPECT_LE(place.height, Panel::kPictureHeight);
  }
}

TEST(AirPanel, DrawsTheComingPictureAboveTheLastAndGreyAsGrey) {
  std::vector<uint32_t> pixels(Panel::kWidth * Panel::kHeight);
  host::AirPanelView view;
  view.in_progress = solid(320, 128, 3, {200, 20, 10});
  view.last_complete = solid(160, 120, 1, {90, 0, 0});
  Panel().draw(view, pixels);
  const int receiving_y = Panel::kReceivingTop + Panel::kTextHeight + 4 + 10;
  const int last_y = Panel::kLastTop + Panel::kTextHeight + 4 + 10;
  EXPECT_EQ(at(pixels, 180, receiving_y), 0xC8140Au);
  EXPECT_EQ(at(pixels, 180, last_y), 0x5A5A5Au);
  // Text above each: something lit on the heading's line, black beside it.
  int lit = 0;
  for (int x = 0; x < 200; ++x) lit += at(pixels, x, Panel::kReceivingTop + 3) != 0;
  EXPECT_GT(lit, 10);
  // Nothing yet: both boxes empty and dark, not black, not a picture.
  Panel().draw({}, pixels);
  EXPECT_EQ(at(pixels, 180, receiving_y), 0x202020u);
  EXPECT_EQ(at(pixels, 180, last_y), 0x202020u);
}

}  // namespace
