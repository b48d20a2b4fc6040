// The tuning strip as pixels: where the window puts it, where a tone's trace and the marks
// fall, what the meter shows receiving and transmitting.
#include "host/live/tuning_strip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using Strip = host::TuningStrip;

TEST(TuningStrip, WindowLayoutKeepsTheScreenFourByThreeWithTheStripUnderIt) {
  struct Case {
    int width, height;
    bool strip;
    host::PixelRect screen, strip_rect;
  };
  const Case cases[] = {
      {800, 720, true, {0, 0, 800, 600}, {0, 600, 800, 120}},
      {960, 720, true, {80, 0, 800, 600}, {80, 600, 800, 120}},
      {800, 1000, true, {0, 140, 800, 600}, {0, 740, 800, 120}},
      {960, 720, false, {0, 0, 960, 720}, {0, 720, 0, 0}},
      {800, 720, false, {0, 60, 800, 600}, {0, 660, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::lay_out_window(c.width, c.height, c.strip).panel.width, 0);
    const host::WindowLayout layout = host::lay_out_window(c.width, c.height, c.strip);
    const auto same = [](const host::PixelRect& a, const host::PixelRect& b) {
      return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    };
    EXPECT_TRUE(same(layout.screen, c.screen)) << c.width << "x" << c.height << " " << c.strip;
    EXPECT_TRUE(same(layout.strip, c.strip_rect)) << c.width << "x" << c.height << " " << c.strip;
  }
}

// The air's panel stands to the right of the screen, as high as it and 9/20 as wide; the strip
// stays under the screen.
TEST(TuningStrip, WindowLayoutWithThePanelBesideTheScreen) {
  struct Case {
    int width, height;
    bool strip;
    host::PixelRect screen, strip_rect, panel;
  };
  const Case cases[] = {
      {1160, 720, true, {0, 0, 800, 600}, {0, 600, 800, 120}, {800, 0, 360, 600}},
      {1360, 720, true, {100, 0, 800, 600}, {100, 600, 800, 120}, {900, 0, 360, 600}},
      {1160, 900, false, {0, 150, 800, 600}, {0, 750, 0, 0}, {800, 150, 360, 600}},
      {580, 1000, true, {0, 320, 400, 300}, {0, 620, 400, 60}, {400, 320, 180, 300}},
  };
  const auto same = [](const host::PixelRect& a, const host::PixelRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
  };
  for (const Case& c : cases) {
    const host::WindowLayout layout = host::lay_out_window(c.width, c.height, c.strip, true);
    EXPECT_TRUE(same(layout.screen, c.screen)) << c.width << "x" << c.height;
    EXPECT_TRUE(same(layout.strip, c.strip_rect)) << c.width << "x" << c.height;
    EXPECT_TRUE(same(layout.panel, c.panel)) << c.width << "x" << c.height;
  }
}

// The spectrum of a tone as the analysis gives it to the strip, with its own copy of the bins.
struct ToneSpectrum {
  std::vector<float> power_dbfs;
  host::SpectrumFrame frame;
};

ToneSpectrum spectrum_of_tone(host::SignalAnalysis& analysis, double hz, double amplitude) {
  ToneSpectrum spectrum;
  analysis.set_frame_listener([&](const host::SpectrumFrame& frame) {
    spectrum.power_dbfs.assign(frame.power_dbfs.begin(), frame.power_dbfs.end());
    spectrum.frame = frame;
  });
  std::vector<float> samples(analysis.transform_size() * 2);
  for (size_t n = 0; n < samples.size(); ++n)
    samples[n] = static_cast<float>(
        amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / analysis.sample_rate_hz()));
  analysis.add(samples);
  spectrum.frame.power_dbfs = spectrum.power_dbfs;
  return spectrum;
}

TEST(TuningStrip, ToneIsDrawnAtItsColumnBetweenTheMarks) {
  host::SignalAnalysis analysis(44100);
  for (const double hz : {900.0, 1200.0, 1900.0, 2700.0}) {
    const ToneSpectrum tone = spectrum_of_tone(analysis, hz, 0.3);
    const host::SpectrumFrame& frame = tone.frame;
    const host::WaterfallLine line = Strip::line_of(frame, Strip::strongest_dbfs(frame));
    EXPECT_NEAR(Strip::strongest_dbfs(frame), 20 * std::log10(0.3), 1.5) << hz;
    const auto brightest = static_cast<int>(std::max_element(line.begin(), line.end()) - line.begin());
    EXPECT_NEAR(Strip::column_hz(brightest), hz, frame.bin_hz) << hz;
    EXPECT_EQ(line[static_cast<size_t>(Strip::column_of_hz(hz < 1800 ? hz + 500 : hz - 500))], 0) << "floor";

    host::TuningExchange exchange;
    for (int i = 0; i < 3; ++i) exchange.received(frame);
    Strip strip;
    ASSERT_TRUE(strip.follow(exchange));
    EXPECT_FALSE(strip.follow(exchange)) << "nothing new";
    std::vector<uint32_t> pixels(Strip::kWidth * Strip::kHeight);
    strip.draw(pixels);
    const auto at = [&](int column, int row) {
      return pixels[static_cast<size_t>(row * Strip::kWidth + column)];
    };
    // Three lines from the top of the waterfall, then the strip's background.
    const uint32_t trace = at(Strip::column_of_hz(hz), Strip::kWaterfallTop + 2);
    EXPECT_GT((trace >> 16) + (trace >> 8 & 0xFF) + (trace & 0xFF), 600u) << hz;
    EXPECT_EQ(at(Strip::column_of_hz(hz), Strip::kWaterfallTop + 3), 0x101010u) << hz;
    for (const double mark : Strip::kMarksHz)
      EXPECT_EQ(at(Strip::column_of_hz(mark), Strip::kWaterfallTop - 1), 0xFFD000u);
  }
}

TEST(TuningStrip, MeterShowsTheReceivedLevelAndWhileTransmittingTheOutgoingOne) {
  const auto meter = [](const Strip& strip) {
    std::vector<uint32_t> pixels(Strip::kWidth * Strip::kHeight);
    strip.draw(pixels);
    int lit = 0;
    while (lit < Strip::kMeterWidth &&
           pixels[static_cast<size_t>((Strip::kMeterTop + 1) * Strip::kWidth + lit)] != 0x303030)
      ++lit;
    const uint32_t clip =
        pixels[static_cast<size_t>((Strip::kMeterTop + 1) * Strip::kWidth + Strip::kWidth - 2)];
    return std::pair{lit, clip == 0xFF2020};
  };
  host::TuningExchange exchange;
  Strip strip;
  host::SpectrumFrame frame;
  frame.level_dbfs = -30;
  exchange.received(frame);
  strip.follow(exchange);
  EXPECT_EQ(meter(strip), std::pair(Strip::meter_columns(-30), false));
  EXPECT_EQ(Strip::meter_columns(-30), Strip::kMeterWidth / 2);
  frame.level_dbfs = 0;
  frame.clipped = 5;
  exchange.received(frame);
  strip.follow(exchange);
  EXPECT_EQ(meter(strip), std::pair(Strip::kMeterWidth, true));
  // The clipping mark goes out a while after the clipping stops.
  frame.clipped = 0;
  frame.level_dbfs = -20;
  for (int i = 0; i < Strip::kClipHoldLines; ++i) exchange.received(frame);
  strip.follow(exchange);
  EXPECT_EQ(meter(strip), std::pair(Strip::meter_columns(-20), false));

  exchange.transmitting(true);
  exchange.transmitted(-6);
  strip.follow(exchange);
  EXPECT_EQ(meter(strip).first, Strip::meter_columns(-6));
  exchange.transmitted(-6.02);
  EXPECT_FALSE(strip.follow(exchange)) << "the same level to a tenth of a dB";
  exchange.transmitting(false);
  strip.follow(exchange);
  EXPECT_EQ(meter(strip).first, Strip::meter_columns(-20)) << "the received level again";
  // Late blocks after the release do not bring the outgoing level back.
  exchange.transmitted(-3);
  EXPECT_FALSE(strip.follow(exchange));
}

}  // namespace
