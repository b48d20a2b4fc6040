#include "air/wefax/wefax_transmitter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace air::wefax {
namespace {

double luminance(const AirPicture& picture, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * picture.width + x) * picture.channels;
  if (picture.channels < 3) return picture.pixels[at];
  return 0.299 * picture.pixels[at] + 0.587 * picture.pixels[at + 1] + 0.114 * picture.pixels[at + 2];
}

// A phase-continuous oscillator, its frequency set sample by sample.
class Oscillator {
 public:
  Oscillator(int sample_rate_hz, double amplitude, std::vector<float>& out)
      : sample_rate_hz_(sample_rate_hz), amplitude_(amplitude), out_(out) {}
  void sample(double hz) {
    phase_ += hz / sample_rate_hz_;
    phase_ -= std::floor(phase_);
    out_.push_back(static_cast<float>(amplitude_ * std::sin(2.0 * std::numbers::pi * phase_)));
  }
  // The time of the next sample, in seconds from the start.
  double now() const { return static_cast<double>(out_.size()) / sample_rate_hz_; }

 private:
  int sample_rate_hz_;
  double amplitude_;
  std::vector<float>& out_;
  double phase_ = 0;
};

double grey_hz(double grey) {
  return kBlackHz + (kWhiteHz - kBlackHz) * std::clamp(grey, 0.0, 255.0) / 255.0;
}

}  // namespace

AirPicture chart_of(const AirPicture& picture, const WefaxFormat& format) {
  AirPicture chart;
  chart.label = format.label();
  chart.width = format.line_pixels();
  chart.channels = 1;
  if (picture.width <= 0 || picture.height <= 0) return chart;
  chart.height = std::max(
      1, static_cast<int>(std::lround(static_cast<double>(picture.height) * chart.width / picture.width)));
  chart.pixels.resize(static_cast<size_t>(chart.width) * chart.height);
  // Each chart pixel is the mean of the picture's pixels it covers, or of the nearest one.
  for (int y = 0; y < chart.height; ++y) {
    const int y0 = y * picture.height / chart.height;
    const int y1 = std::max(y0 + 1, (y + 1) * picture.height / chart.height);
    for (int x = 0; x < chart.width; ++x) {
      const int x0 = x * picture.width / chart.width;
      const int x1 = std::max(x0 + 1, (x + 1) * picture.width / chart.width);
      double sum = 0;
      for (int py = y0; py < y1; ++py)
        for (int px = x0; px < x1; ++px) sum += luminance(picture, px, py);
      chart.pixels[static_cast<size_t>(y) * chart.width + x] =
          static_cast<uint8_t>(std::lround(sum / ((y1 - y0) * (x1 - x0))));
    }
  }
  return chart;
}

std::vector<float> wefax_broadcast(const AirPicture& picture, const BroadcastSettings& settings) {
  const AirPicture chart = chart_of(picture, settings.format);
  const WefaxFormat& format = settings.format;
  const AptTiming& timing = settings.timing;
  const double line_s = format.line_seconds();
  const int phasing_lines = static_cast<int>(std::lround(timing.phasing_s / line_s));
  const double phasing_at = timing.start_tone_s;
  const double chart_at = phasing_at + phasing_lines * line_s;
  const double stop_at = chart_at + chart.height * line_s;
  const double black_at = stop_at + timing.stop_tone_s;
  const double end_at = black_at + timing.black_after_s;

  std::vector<float> out;
  out.reserve(static_cast<size_t>(end_at * settings.sample_rate_hz) + 1);
  Oscillator oscillator(settings.sample_rate_hz, settings.amplitude, out);
  auto alternation = [](double hz, double t) {
    const double cycles = t * hz;
    return cycles - std::floor(cycles) < 0.5 ? kWhiteHz : kBlackHz;
  };
  for (double t = oscillator.now(); t < end_at; t = oscillator.now()) {
    if (t < phasing_at) {
      oscillator.sample(alternation(format.start_alternation_hz(), t));
    } else if (t < chart_at) {
      // Black lines, each with its white pulse over the line's first 5 %.
      const double u = (t - phasing_at) / line_s;
      oscillator.sample(u - std::floor(u) < kPhasingPulseFraction ? kWhiteHz : kBlackHz);
    } else if (t < stop_at) {
      const double lines = (t - chart_at) / line_s;
      const int row = std::min(static_cast<int>(lines), chart.height - 1);
      // Between pixel centres the grey is interpolated, as a scanning spot would see it.
      const double position = std::clamp((lines - row) * chart.width - 0.5, 0.0, chart.width - 1.0);
      const int left = static_cast<int>(position);
      const int right = std::min(left + 1, chart.width - 1);
      const uint8_t* line = chart.pixels.data() + static_cast<size_t>(row) * chart.width;
      oscillator.sample(grey_hz(line[left] + (position - left) * (line[right] - line[left])));
    } else if (t < black_at) {
      oscillator.sample(alternation(kStopAlternationHz, t - stop_at));
    } else {
      oscillator.sample(kBlackHz);
    }
  }
  return out;
}

}  // namespace air::wefax
