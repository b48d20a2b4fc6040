#include "host/live/live_exchange.h"

#include <gtest/gtest.h>

namespace {

pc::RgbImage image_of(int width, int height, uint8_t fill) {
  pc::RgbImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<size_t>(width) * height * 3, fill);
  return image;
}

void paint_row(pc::RgbImage& image, int y, uint8_t value) {
  std::fill_n(image.at(0, y), image.width * 3, value);
}

TEST(FrameExchange, TheWindowCatchesUpWithEveryRowChangedSinceItLastLooked) {
  host::FrameExchange exchange;
  int wakes = 0;
  exchange.set_waker([&wakes] { ++wakes; });
  host::ScreenFrame window;
  pc::RowBand changed;
  EXPECT_FALSE(exchange.take_if_newer(window, &changed));  // nothing published yet

  pc::RgbImage screen = image_of(8, 10, 0);
  exchange.publish(screen, {0, 10}, {});
  ASSERT_TRUE(exchange.take_if_newer(window, &changed));
  EXPECT_EQ(changed.top, 0);
  EXPECT_EQ(changed.bottom, 10);
  EXPECT_FALSE(exchange.take_if_newer(window, &changed));

  // Two frames published before the window looks: both frames' rows reach it.
  paint_row(screen, 2, 50);
  exchange.publish(screen, {2, 3}, {});
  paint_row(screen, 7, 90);
  exchange.publish(screen, {7, 8}, {});
  ASSERT_TRUE(exchange.take_if_newer(window, &changed));
  EXPECT_EQ(changed.top, 2);
  EXPECT_EQ(changed.bottom, 8);
  EXPECT_TRUE(window.image.pixels == screen.pixels);

  // An unchanged screen with the pointer where it was is no new frame; a moved pointer is.
  EXPECT_EQ(wakes, 3);  // the window was woken for each new frame
  exchange.publish(screen, {}, {});
  EXPECT_FALSE(exchange.take_if_newer(window, &changed));
  EXPECT_EQ(wakes, 3);
  exchange.publish(screen, {}, {true, 3, 4});
  ASSERT_TRUE(exchange.take_if_newer(window, &changed));
  EXPECT_TRUE(changed.empty());
  EXPECT_TRUE(window.pointer == (host::PointerState{true, 3, 4}));

  // A new size is every row, whatever the station says changed.
  const pc::RgbImage bigger = image_of(16, 12, 7);
  exchange.publish(bigger, {}, {true, 3, 4});
  ASSERT_TRUE(exchange.take_if_newer(window, &changed));
  EXPECT_EQ(changed.top, 0);
  EXPECT_EQ(changed.bottom, 12);
  EXPECT_TRUE(window.image.pixels == bigger.pixels);
}

}  // namespace
