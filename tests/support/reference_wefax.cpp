#include "support/reference_wefax.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace test_support {
namespace {

constexpr double kBlackHz = 1500.0;
constexpr double kWhiteHz = 2300.0;
constexpr double kStopAlternationHz = 450.0;
constexpr double kPulseFraction = 0.05;

double grey_hz(double grey) { return kBlackHz + (kWhiteHz - kBlackHz) * grey / 255.0; }

// Black and white alternating `alternation_hz` times a second: a square wave of the video.
double alternation_hz_at(double alternation_hz, double t) {
  const double phase = t * alternation_hz;
  return phase - std::floor(phase) < 0.5 ? kWhiteHz : kBlackHz;
}

// The chart's grey at fraction u of line `row`, interpolated between pixel centres as a scanner's
// spot would see it; it does not wrap into the next line.
double chart_grey(const GreyChart& chart, int row, double u) {
  const double position = std::clamp(u * chart.width - 0.5, 0.0, chart.width - 1.0);
  const int left = static_cast<int>(position);
  const int right = std::min(left + 1, chart.width - 1);
  const double weight = position - left;
  return chart.at(left, row) * (1.0 - weight) + chart.at(right, row) * weight;
}

struct Plan {
  double line_s;
  int phasing_lines;
  double start_tone_at;
  double phasing_at;
  double chart_at;
  double stop_at;
  double black_at;
  double end_at;
};

Plan plan_of(const ReferenceBroadcast& b, int chart_lines) {
  Plan p{};
  p.line_s = 60.0 / b.lines_per_minute;
  p.phasing_lines = static_cast<int>(std::lround(b.phasing_s / p.line_s));
  p.start_tone_at = b.lead_in_s;
  p.phasing_at = p.start_tone_at + b.start_tone_s;
  p.chart_at = p.phasing_at + p.phasing_lines * p.line_s;
  p.stop_at = p.chart_at + chart_lines * p.line_s;
  p.black_at = p.stop_at + b.stop_tone_s;
  p.end_at = p.black_at + b.black_after_s;
  return p;
}

}  // namespace

int reference_line_pixels(int ioc) { return static_cast<int>(std::lround(std::numbers::pi * ioc)); }

double reference_chart_start_s(const ReferenceBroadcast& broadcast) { return plan_of(broadcast, 0).chart_at; }

std::vector<float> reference_wefax_broadcast(const ReferenceBroadcast& b, const GreyChart& chart) {
  const Plan p = plan_of(b, chart.height);
  const double start_alternation_hz = b.ioc == 288 ? 675.0 : 300.0;
  // A card that samples fast takes more samples of each true second.
  const double true_seconds_per_sample = 1.0 / (b.sample_rate_hz * (1.0 + b.clock_ppm * 1e-6));
  const auto count = static_cast<size_t>(p.end_at / true_seconds_per_sample) + 1;
  std::vector<float> samples(count, 0.0f);
  double phase_cycles = 0;
  for (size_t k = 0; k < count; ++k) {
    const double t = static_cast<double>(k) * true_seconds_per_sample;
    if (t < p.start_tone_at) continue;
    double hz;
    if (t < p.phasing_at) {
      hz = alternation_hz_at(start_alternation_hz, t - p.start_tone_at);
    } else if (t < p.chart_at) {
      const double line = (t - p.phasing_at) / p.line_s;
      const double u = line - std::floor(line);
      const bool white = b.pulse == PhasingPulse::kFirstFivePercent
                             ? u < kPulseFraction
                             : (u < kPulseFraction / 2 || u >= 1.0 - kPulseFraction / 2);
      hz = white ? kWhiteHz : kBlackHz;
    } else if (t < p.stop_at) {
      const double line = (t - p.chart_at) / p.line_s;
      const int row = std::min(static_cast<int>(line), chart.height - 1);
      hz = grey_hz(chart_grey(chart, row, line - row));
    } else if (t < p.black_at) {
      hz = alternation_hz_at(kStopAlternationHz, t - p.stop_at);
    } else {
      hz = kBlackHz;
    }
    phase_cycles += (hz + b.mistune_hz) * true_seconds_per_sample;
    phase_cycles -= std::floor(phase_cycles);
    samples[k] = static_cast<float>(b.amplitude * std::sin(2.0 * std::numbers::pi * phase_cycles));
  }
  return samples;
}

GreyChart reference_weather_chart(int width, int height) {
  GreyChart chart{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height, 255)};
  auto set = [&](int x, int y, uint8_t v) {
    if (x >= 0 && x < width && y >= 0 && y < height) chart.pixels[static_cast<size_t>(y) * width + x] = v;
  };
  const double scale = width / 1810.0;
  std::mt19937 random(12345);
  // Shaded areas: land masses as ellipses of mid grey.
  struct Area {
    double cx, cy, rx, ry;
    uint8_t grey;
  };
  const Area areas[] = {
      {0.22, 0.30, 0.16, 0.22, 150}, {0.70, 0.65, 0.22, 0.18, 190}, {0.55, 0.20, 0.08, 0.10, 110}};
  for (const Area& a : areas) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const double dx = (x / static_cast<double>(width) - a.cx) / a.rx;
        const double dy = (y / static_cast<double>(height) - a.cy) / a.ry;
        if (dx * dx + dy * dy <= 1.0) set(x, y, a.grey);
      }
  }
  // Grid of latitude and longitude, dark grey. Lines are a few pixels wide, as a broadcast
  // chart's are at its resolution (a line of 1810 pixels through a 2.4 kHz channel).
  const int grid = std::max(20, static_cast<int>(150 * scale));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (x % grid < 4 || y % grid < 3) set(x, y, 80);
  // Isobars: rings around two centres, black.
  const double centres[][2] = {{0.35, 0.55}, {0.78, 0.30}};
  for (const auto& c : centres) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const double r = std::hypot(x - c[0] * width, (y - c[1] * height) * 1.0);
        const double ring = std::fmod(r, 140.0 * scale + 10.0);
        if (r > 10 && ring < 5.0) set(x, y, 0);
      }
  }
  // Lettering: blocks of glyphs, each a 3 x 5 grid of random strokes 3 pixels thick, as a
  // chart's printed labels are.
  std::uniform_int_distribution<int> bit(0, 2);
  constexpr int kStroke = 3, kGlyphColumns = 3, kGlyphRows = 5;
  for (int block = 0; block < 6; ++block) {
    const int x0 = static_cast<int>((0.05 + 0.15 * block) * width);
    const int y0 = static_cast<int>((0.08 + 0.13 * (block % 3)) * height);
    for (int g = 0; g < 12; ++g)
      for (int gy = 0; gy < kGlyphRows; ++gy)
        for (int gx = 0; gx < kGlyphColumns; ++gx) {
          if (bit(random) != 0) continue;
          for (int py = 0; py < kStroke; ++py)
            for (int px = 0; px < kStroke; ++px)
              set(x0 + g * (kGlyphColumns + 1) * kStroke + gx * kStroke + px, y0 + gy * kStroke + py, 0);
        }
  }
  // A grey scale along the bottom, 16 steps.
  const int bar_top = height - std::max(8, height / 12);
  for (int y = bar_top; y < height; ++y)
    for (int x = 0; x < width; ++x) set(x, y, static_cast<uint8_t>(17 * (x * 16 / width)));
  return chart;
}

double chart_correlation(const GreyChart& sent, const GreyChart& received, double max_shift_fraction) {
  if (received.width <= 0 || received.height <= 0 || sent.width <= 0 || sent.height <= 0) return 0.0;
  // The received chart at the sent size: nearest rows, columns averaged over their span.
  std::vector<double> scaled(static_cast<size_t>(sent.width) * sent.height);
  for (int y = 0; y < sent.height; ++y) {
    const int ry = std::min(received.height - 1, (2 * y + 1) * received.height / (2 * sent.height));
    for (int x = 0; x < sent.width; ++x) {
      const double from = static_cast<double>(x) * received.width / sent.width;
      const double to = static_cast<double>(x + 1) * received.width / sent.width;
      double sum = 0, weight = 0;
      for (int rx = static_cast<int>(from); rx < received.width && rx < to; ++rx) {
        const double w = std::min<double>(rx + 1, to) - std::max<double>(rx, from);
        sum += w * received.at(rx, ry);
        weight += w;
      }
      scaled[static_cast<size_t>(y) * sent.width + x] = weight > 0 ? sum / weight : 0.0;
    }
  }
  const int max_shift = static_cast<int>(max_shift_fraction * sent.width);
  const double n = static_cast<double>(sent.width) * sent.height;
  double best = -1.0;
  for (int shift = -max_shift; shift <= max_shift; ++shift) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int y = 0; y < sent.height; ++y)
      for (int x = 0; x < sent.width; ++x) {
        const double a = sent.at(x, y);
        const int sx = ((x + shift) % sent.width + sent.width) % sent.width;
        const double b = scaled[static_cast<size_t>(y) * sent.width + sx];
        sa += a;
        sb += b;
        saa += a * a;
        sbb += b * b;
        sab += a * b;
      }
    const double cov = sab - sa * sb / n;
    const double var = (saa - sa * sa / n) * (sbb - sb * sb / n);
    if (var > 0) best = std::max(best, cov / std::sqrt(var));
  }
  return best;
}

}  // namespace test_support
