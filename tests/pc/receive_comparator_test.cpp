// The comparator circuit filters and judges its audio a run at a time; every edge it places is
// the one that judging the filtered signal sample by sample, as the circuit is drawn, places at
// the same station time: at every rate, through noise, silence and single zero samples, however
// the audio is cut into reads. The rates lie on both sides of the one from which the circuit
// searches for the next deciding sample rather than judging each in the filters' loop, so both
// ways are held to the sample-by-sample judging. And where on the nanosecond scale an edge lands.
#include "pc/box/receive_comparator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include "pc/box/arc_tangent.h"
#include "support/samples.h"
#include "support/sstv_signal.h"
#include "support/weak_signal.h"

namespace pc {
namespace {

// The circuit one sample at a time: band-pass, level, zero crossings placed on the sine through
// the four samples around them, and the comparator's hysteresis.
class SampleBySampleComparator {
 public:
  explicit SampleBySampleComparator(int rate_hz)
      : high_pass_(butterworth_section(1000.0, rate_hz, true)),
        low_pass_(butterworth_section(2600.0, rate_hz, false)),
        level_coefficient_(1.0 - std::exp(-1.0 / (0.005 * rate_hz))) {}

  void process(std::span<const float> samples, int64_t first_sample, ReceiveEdges& edges) {
    const double fraction_per_magnitude = 0.15 * std::numbers::pi / 2.0;
    for (size_t i = 0; i < samples.size(); ++i) {
      if (samples[i] == 0.0f && quiet()) {
        size_t end = i;
        while (end < samples.size() && samples[end] == 0.0f) ++end;
        high_pass_.z1 = high_pass_.z2 = low_pass_.z1 = low_pass_.z2 = 0.0;
        recent_ = {};
        mean_magnitude_ *= std::pow(1.0 - level_coefficient_, static_cast<double>(end - i));
        i = end;
        if (i == samples.size()) break;
      }
      recent_ = {recent_[1], recent_[2], recent_[3], low_pass_.step(high_pass_.step(samples[i]))};
      const int64_t n = first_sample + static_cast<int64_t>(i) - 1;
      const double previous = recent_[1];
      const double y = recent_[2];
      mean_magnitude_ += (std::abs(y) - mean_magnitude_) * level_coefficient_;
      const double threshold = std::max(fraction_per_magnitude * mean_magnitude_, 0.002);
      if (previous >= 0.0 && y < 0.0) {
        last_fall_ = static_cast<double>(n - 1) + crossing_offset();
      } else if (previous < 0.0 && y >= 0.0) {
        last_rise_ = static_cast<double>(n - 1) + crossing_offset();
      }
      if (side_ != -1 && y < -threshold) {
        if (side_ == 1) edges.emit(last_fall_, n);
        side_ = -1;
      } else if (side_ != 1 && y > threshold) {
        if (side_ == -1) edges.emit(last_rise_, n);
        side_ = 1;
      }
    }
  }

 private:
  bool quiet() const {
    for (const double value : {high_pass_.z1, high_pass_.z2, low_pass_.z1, low_pass_.z2, recent_[0],
                               recent_[1], recent_[2], recent_[3]}) {
      if (std::abs(value) > 1e-9) return false;
    }
    return true;
  }

  double crossing_offset() const {
    const auto& y = recent_;
    const double sign = y[1] < 0.0 ? 1.0 : -1.0;
    const double before = sign * y[1];
    const double after = sign * y[2];
    const double straight = -before / (after - before);
    const double energy = y[1] * y[1] + y[2] * y[2];
    if (energy <= 0.0) return straight;
    const double cos_w = ((y[0] + y[2]) * y[1] + (y[1] + y[3]) * y[2]) / (2.0 * energy);
    if (!(cos_w > -0.999 && cos_w < 0.999)) return straight;
    const double sin_w = std::sqrt(1.0 - cos_w * cos_w);
    const double w = arc_tangent(sin_w, cos_w);
    const double offset = arc_tangent(-before * sin_w, after - before * cos_w) / w;
    return offset >= 0.0 && offset <= 1.0 ? offset : straight;
  }

  Biquad high_pass_;
  Biquad low_pass_;
  double level_coefficient_;
  double mean_magnitude_ = 0;
  std::array<double, 4> recent_{};
  double last_fall_ = 0;
  double last_rise_ = 0;
  int side_ = 0;
};

std::vector<StationTime> placed(ReceiveEdges& edges) {
  std::vector<StationTime> times;
  for (const StationTime* edge = edges.first_after(-1); edge; edge = edges.first_after(times.back())) {
    times.push_back(*edge);
  }
  return times;
}

ReceiveEdges fresh_edges(int rate_hz) {
  ReceiveEdges edges;
  edges.reset(1e9 / rate_hz, ReceiveComparator::kDecisionWindow);
  return edges;
}

std::vector<StationTime> sample_by_sample(const std::vector<float>& samples, int rate_hz) {
  SampleBySampleComparator comparator(rate_hz);
  ReceiveEdges edges = fresh_edges(rate_hz);
  comparator.process(samples, 0, edges);
  return placed(edges);
}

// The audio cut into reads of `read_size` samples, or of 1 to 37 samples in turn when it is 0.
std::vector<StationTime> by_runs(const std::vector<float>& samples, int rate_hz, size_t read_size) {
  ReceiveComparator comparator;
  comparator.reset(rate_hz);
  ReceiveEdges edges = fresh_edges(rate_hz);
  for (size_t at = 0, reads = 0; at < samples.size(); ++reads) {
    const size_t size = std::min(read_size ? read_size : 1 + reads % 37, samples.size() - at);
    comparator.process(std::span<const float>(samples).subspan(at, size), static_cast<int64_t>(at), edges);
    at += size;
  }
  return placed(edges);
}

std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

void expect_edges_as_sample_by_sample(const char* name, const std::vector<float>& samples, int rate_hz) {
  const auto expected = sample_by_sample(samples, rate_hz);
  EXPECT_GT(expected.size(), 50u) << name << " at " << rate_hz;
  for (const size_t read_size : {size_t{0}, size_t{1}, size_t{1000}, size_t{4096}, samples.size()}) {
    const auto edges = by_runs(samples, rate_hz, read_size);
    ASSERT_EQ(edges.size(), expected.size()) << name << " at " << rate_hz << " in reads of " << read_size;
    for (size_t i = 0; i < edges.size(); ++i) {
      ASSERT_EQ(edges[i], expected[i])
          << name << " at " << rate_hz << " in reads of " << read_size << ", edge " << i;
    }
  }
}

TEST(ReceiveComparator, EdgesAreThoseOfJudgingSampleBySample) {
  using test_support::tone_signal;
  const test_support::GreyPicture picture = {{0, 5, 10, 15, 3, 8}, {15, 0, 7, 7, 12, 1}, {1, 2, 3, 4, 5, 6}};
  for (const int rate : {8000, 11025, 22050, 44100, 48000}) {
    auto noisy = tone_signal(1900, 0.5, rate);
    test_support::add_band_noise(noisy, rate, 3.0, 17);
    // Lone zero samples inside a tone, where the filters still ring: judged like any other.
    auto zeros = tone_signal(1300, 0.3, rate, 0.01);
    for (size_t i = 100; i < zeros.size(); i += 97) zeros[i] = 0.0f;
    struct Case {
      const char* name;
      std::vector<float> samples;
    };
    const Case cases[] = {
        {"SSTV", test_support::sstv_picture_signal(picture, rate)},
        {"FAX", test_support::fax_picture_signal(picture, rate, {0.5, 0.4})},
        {"tone in noise", noisy},
        {"zero samples in a tone", zeros},
        // Silences shorter than the filters' ring-down and far longer, after loud and faint tones.
        {"silence gaps",
         joined({tone_signal(2200, 0.1, rate), std::vector<float>(1, 0.0f), tone_signal(1500, 0.05, rate),
                 std::vector<float>(3, 0.0f), tone_signal(1700, 0.05, rate), std::vector<float>(7000, 0.0f),
                 tone_signal(2000, 0.0371, rate), std::vector<float>(static_cast<size_t>(rate / 3), 0.0f),
                 tone_signal(1200, 0.1, rate, 0.002), std::vector<float>(2048, 0.0f),
                 tone_signal(2300, 0.05, rate)})},
    };
    for (const Case& c : cases) expect_edges_as_sample_by_sample(c.name, c.samples, rate);
  }
}

// An edge lands on the first nanosecond at or after its crossing, no earlier than the decision
// window before the sample that decided it, and after the edge before it (and time 0).
TEST(ReceiveEdges, PlacedOnTheNanosecondAtOrAfterTheCrossing) {
  struct Case {
    double crossing_samples;
    int64_t decided_at_sample;
    StationTime expected;
  };
  // 1000.25 ns a sample; a window of 5 us.
  const Case cases[] = {
      {4.0, 6, 4001},                                   // 4001.0 exactly
      {4.001, 6, 4003},                                 // 4002.000 25: up to the next nanosecond
      {3.999, 6, 4000},                                 // 3999.999 75
      {-0.5, 0, 0},                                     // -500.125: no edge before time 0
      {1.0, 20, 15005},                                 // decided late: 20 samples less the window
      {3.6e9 + 0.5, 3'600'000'002, 3'600'900'000'501},  // an hour in: 3600900000500.125
  };
  for (const Case& c : cases) {
    ReceiveEdges edges;
    edges.reset(1000.25, microseconds(5));
    edges.emit(c.crossing_samples, c.decided_at_sample);
    const StationTime* edge = edges.first_after(std::numeric_limits<StationTime>::min());
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(*edge, c.expected) << c.crossing_samples;
  }
  ReceiveEdges edges;
  edges.reset(1000.25, microseconds(5));
  edges.emit(4.001, 6);
  edges.emit(4.0015, 6);  // 4002.500 375, the same nanosecond: one later
  EXPECT_EQ(placed(edges), (std::vector<StationTime>{4003, 4004}));
}

TEST(ReceiveComparator, RealRecordingEdgesAreThoseOfJudgingSampleBySample) {
  KORAPIX_SAMPLE_OR_SKIP(recording, "Robot_12_BW.wav");
  int rate = 0;
  const auto samples = test_support::read_audio(recording, &rate);
  expect_edges_as_sample_by_sample("the real recording", samples, rate);
}

}  // namespace
}  // namespace pc
