#include "air/sstv/sstv_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace air::sstv {

namespace {

constexpr double kPixelSpanHz = kWhiteHz - kBlackHz;

// One sine cycle, with a guard sample for the interpolation past its end.
constexpr int kSineSteps = 4096;
const std::array<float, kSineSteps + 1>& sine_table() {
  static const auto table = [] {
    std::array<float, kSineSteps + 1> values{};
    for (int i = 0; i <= kSineSteps; ++i)
      values[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * i / kSineSteps));
    return values;
  }();
  return table;
}

// Phase-continuous tones on an exact time line: sample n lies at time n, counted in samples,
// and its phase is the integral of the frequencies before it, so durations are never rounded
// to whole samples and a long transmission does not drift.
class ToneWriter {
 public:
  ToneWriter(int sample_rate_hz, float amplitude, std::vector<float>& out)
      : rate_(sample_rate_hz), amplitude_(amplitude), out_(out), sine_(sine_table()) {}

  void tone(double frequency_hz, double duration_ms) {
    const double cycles_per_sample = frequency_hz / rate_;
    const double end = end_ + duration_ms * 1e-3 * rate_;
    // The samples whose time falls in [end_, end).
    const auto first = static_cast<long long>(std::ceil(end_));
    const auto last = static_cast<long long>(std::ceil(end));  // one past
    double phase = phase_ + cycles_per_sample * (static_cast<double>(first) - end_);
    for (long long n = first; n < last; ++n) {
      phase -= std::floor(phase);
      const double position = phase * kSineSteps;
      const auto index = static_cast<int>(position);
      const auto share = static_cast<float>(position - index);
      out_.push_back(amplitude_ * (sine_[index] + share * (sine_[index + 1] - sine_[index])));
      phase += cycles_per_sample;
    }
    phase_ = phase_ + cycles_per_sample * (end - end_);
    phase_ -= std::floor(phase_);
    end_ = end;
  }

 private:
  double rate_;
  float amplitude_;
  std::vector<float>& out_;
  const std::array<float, kSineSteps + 1>& sine_;
  double end_ = 0;    // where the tones so far end, in samples
  double phase_ = 0;  // in cycles, at end_
};

// The values each scan of a line carries, 0..255 a pixel.
class PictureValues {
 public:
  PictureValues(const Mode& mode, std::span<const std::uint8_t> rgb) : mode_(mode), rgb_(rgb) {}

  // Fills `out` with the pixels of `channel` for line `line`.
  void scan(int line, Channel channel, std::vector<double>& out) const {
    out.resize(static_cast<size_t>(mode_.width));
    const int row = mode_.colour == ColourSystem::kYcrcbTwoRows ? 2 * line : line;
    switch (channel) {
      case Channel::kLuminance:
        if (mode_.grey()) {
          for (int x = 0; x < mode_.width; ++x) out[x] = full_luminance(x, row);
        } else {
          for (int x = 0; x < mode_.width; ++x) out[x] = studio(x, {row}).luminance;
        }
        return;
      case Channel::kSecondLuminance:
        for (int x = 0; x < mode_.width; ++x) out[x] = studio(x, {row + 1}).luminance;
        return;
      case Channel::kRed:
      case Channel::kGreen:
      case Channel::kBlue: {
        const int offset = channel == Channel::kRed ? 0 : channel == Channel::kGreen ? 1 : 2;
        for (int x = 0; x < mode_.width; ++x) out[x] = pixel(x, row)[offset];
        return;
      }
      case Channel::kRedDifference:
      case Channel::kBlueDifference: {
        // Shared by two rows: PD's pair, and the pair of Robot lines that carry R-Y and B-Y by turns.
        int upper = row, lower = row;
        if (mode_.colour == ColourSystem::kYcrcbTwoRows) lower = std::min(row + 1, mode_.height - 1);
        if (mode_.colour == ColourSystem::kYcrcbAlternate) {
          upper = row & ~1;
          lower = std::min(upper + 1, mode_.height - 1);
        }
        const bool red = channel == Channel::kRedDifference;
        for (int x = 0; x < mode_.width; ++x) {
          const Studio value = studio(x, {upper, lower});
          out[x] = red ? value.red_difference : value.blue_difference;
        }
        return;
      }
    }
  }

 private:
  struct Studio {
    double luminance, red_difference, blue_difference;
  };

  const std::uint8_t* pixel(int x, int row) const {
    return &rgb_[(static_cast<size_t>(row) * mode_.width + x) * 3];
  }
  double full_luminance(int x, int row) const {
    const std::uint8_t* p = pixel(x, row);
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
  }
  // BT.601 in studio range, as the Robot and PD modes send it, averaged over the rows given.
  Studio studio(int x, std::initializer_list<int> rows) const {
    Studio sum{0, 0, 0};
    for (const int row : rows) {
      const std::uint8_t* p = pixel(x, row);
      const double r = p[0], g = p[1], b = p[2];
      sum.luminance += 16.0 + (65.738 * r + 129.057 * g + 25.064 * b) / 256.0;
      sum.red_difference += 128.0 + (112.439 * r - 94.154 * g - 18.285 * b) / 256.0;
      sum.blue_difference += 128.0 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256.0;
    }
    const auto count = static_cast<double>(rows.size());
    return {sum.luminance / count, sum.red_difference / count, sum.blue_difference / count};
  }

  const Mode& mode_;
  std::span<const std::uint8_t> rgb_;
};

void write_header(ToneWriter& writer, int code) {
  writer.tone(vis::kLeaderHz, vis::kLeaderMs);
  writer.tone(vis::kBreakHz, vis::kBreakMs);
  writer.tone(vis::kLeaderHz, vis::kLeaderMs);
  writer.tone(vis::kStartStopHz, vis::kBitMs);
  for (int bit = 0; bit < vis::kDataBits; ++bit)
    writer.tone((code >> bit) & 1 ? vis::kOneHz : vis::kZeroHz, vis::kBitMs);
  writer.tone(vis_parity(code) ? vis::kOneHz : vis::kZeroHz, vis::kBitMs);
  writer.tone(vis::kStartStopHz, vis::kBitMs);
}

void write_line(ToneWriter& writer, const LineLayout& layout, const PictureValues& values, int line,
                std::vector<double>& scan) {
  for (const Segment& segment : layout.parts()) {
    if (segment.kind != Segment::Kind::kScan) {
      writer.tone(segment.frequency_hz, segment.duration_ms);
      continue;
    }
    values.scan(line, segment.channel, scan);
    const double pixel_ms = segment.duration_ms / static_cast<double>(scan.size());
    for (const double value : scan) writer.tone(kBlackHz + kPixelSpanHz * value / 255.0, pixel_ms);
  }
}

}  // namespace

double transmission_seconds(const Mode& mode) { return (vis::kHeaderMs + mode.picture_ms()) * 1e-3; }

std::vector<float> encode_sstv(const Mode& mode, std::span<const std::uint8_t> rgb, int sample_rate_hz,
                               float amplitude) {
  std::vector<float> samples;
  if (rgb.size() != static_cast<size_t>(mode.width) * mode.height * 3 || sample_rate_hz <= 0) return samples;
  samples.reserve(static_cast<size_t>(std::ceil(transmission_seconds(mode) * sample_rate_hz)) + 1);
  ToneWriter writer(sample_rate_hz, amplitude, samples);
  const PictureValues values(mode, rgb);
  std::vector<double> scan;
  write_header(writer, mode.vis);
  write_line(writer, mode.lead_in, values, 0, scan);
  for (int line = 0; line < mode.lines(); ++line) write_line(writer, mode.line(line), values, line, scan);
  return samples;
}

}  // namespace air::sstv
