#include "pc/box/interface_box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pc {
namespace {

constexpr double kTimerHz = static_cast<double>(kTimerInputHz);
constexpr StationTime kPollWindow = 4095 * kFastCpu.port_access;

// Audio held in memory, handed out in pieces no larger than `largest_read`, as a sound card would.
// A live one has nothing ready ahead of what is asked for, as a card that is just keeping up.
class MemorySource : public AudioSource {
 public:
  MemorySource(std::vector<float> samples, int rate_hz, size_t largest_read = 100000, bool live = false)
      : samples_(std::move(samples)), rate_hz_(rate_hz), largest_read_(largest_read), live_(live) {}
  int sample_rate_hz() const override { return rate_hz_; }
  int64_t samples_ready() const override { return live_ ? 0 : kAlwaysReady; }
  size_t read(std::span<float> out) override {
    const size_t count = std::min({out.size(), samples_.size() - position_, largest_read_});
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(position_), count, out.begin());
    position_ += count;
    return count;
  }
  size_t samples_read() const { return position_; }

 private:
  std::vector<float> samples_;
  int rate_hz_;
  size_t largest_read_;
  bool live_;
  size_t position_ = 0;
};

class MemorySink : public AudioSink {
 public:
  explicit MemorySink(int rate_hz) : rate_hz_(rate_hz) {}
  int sample_rate_hz() const override { return rate_hz_; }
  void write(std::span<const float> samples) override {
    samples_.insert(samples_.end(), samples.begin(), samples.end());
  }
  const std::vector<float>& samples() const { return samples_; }

 private:
  int rate_hz_;
  std::vector<float> samples_;
};

std::vector<float> tone(double frequency_hz, int rate_hz, double seconds, double amplitude = 0.5,
                        double noise_rms = 0.0, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, noise_rms > 0 ? noise_rms : 1.0);
  const auto count = static_cast<size_t>(seconds * rate_hz);
  std::vector<float> samples(count);
  for (size_t n = 0; n < count; ++n) {
    double value =
        amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz * static_cast<double>(n) / rate_hz + 0.3);
    if (noise_rms > 0) value += noise(random);
    samples[n] = static_cast<float>(value);
  }
  return samples;
}

// Every line change, asked for as the UART's polls ask: a window of one poll at a time.
std::vector<StationTime> edges_of(InterfaceBox& box, StationTime until) {
  std::vector<StationTime> edges;
  StationTime after = 0;
  while (after < until) {
    const StationTime change = box.next_line_change_after(after, after + kPollWindow);
    if (change > after + kPollWindow) {
      if (box.receive_audio_ended()) break;
      after += kPollWindow;
      continue;
    }
    EXPECT_GT(change, after);
    edges.push_back(change);
    after = change;
  }
  return edges;
}

struct HalfPeriods {
  double mean_clocks = 0;
  double mean_error_clocks = 0;  // mean of |measured - expected|
  double worst_error_clocks = 0;
  size_t count = 0;
};

// Half-periods in timer clocks, after the filter has settled.
HalfPeriods half_periods(const std::vector<StationTime>& edges, double frequency_hz, StationTime settle) {
  HalfPeriods result;
  const double expected = kTimerHz / (2.0 * frequency_hz);
  double sum = 0;
  double error_sum = 0;
  for (size_t i = 1; i < edges.size(); ++i) {
    if (edges[i - 1] < settle) continue;
    const double clocks = static_cast<double>(edges[i] - edges[i - 1]) * kTimerHz / 1e9;
    sum += clocks;
    error_sum += std::abs(clocks - expected);
    result.worst_error_clocks = std::max(result.worst_error_clocks, std::abs(clocks - expected));
    ++result.count;
  }
  if (result.count > 0) {
    result.mean_clocks = sum / static_cast<double>(result.count);
    result.mean_error_clocks = error_sum / static_cast<double>(result.count);
  }
  return result;
}

struct ToneCase {
  double frequency_hz;
  int rate_hz;
};

class ReceiveToneTest : public ::testing::TestWithParam<ToneCase> {};

// At 44.1 kHz one sample is 27 timer clocks, at 8 kHz 149: only edges placed between the samples
// keep the half-periods to a fraction of a clock.
TEST_P(ReceiveToneTest, EdgesAreHalfPeriodsApartToAFractionOfAClock) {
  const ToneCase& c = GetParam();
  MemorySource source(tone(c.frequency_hz, c.rate_hz, 0.5), c.rate_hz);
  InterfaceBox box;
  box.attach_receive_audio(&source);
  const auto edges = edges_of(box, seconds(1));
  const HalfPeriods measured = half_periods(edges, c.frequency_hz, milliseconds(20));
  EXPECT_NEAR(static_cast<double>(measured.count), 0.48 * 2 * c.frequency_hz, 3.0);
  EXPECT_NEAR(measured.mean_clocks, kTimerHz / (2.0 * c.frequency_hz), 0.01);
  EXPECT_LT(measured.worst_error_clocks, 0.1);
}

INSTANTIATE_TEST_SUITE_P(TonesAndRates, ReceiveToneTest,
                         ::testing::Values(ToneCase{1200, 44100}, ToneCase{1500, 44100},
                                           ToneCase{1900, 44100}, ToneCase{2300, 44100},
                                           ToneCase{1200, 11025}, ToneCase{1500, 11025},
                                           ToneCase{1900, 11025}, ToneCase{2300, 11025}, ToneCase{1200, 8000},
                                           ToneCase{1500, 8000}, ToneCase{1900, 8000}, ToneCase{2300, 8000}),
                         [](const auto& test_info) {
                           return std::to_string(static_cast<int>(test_info.param.frequency_hz)) + "Hz_at_" +
                                  std::to_string(test_info.param.rate_hz);
                         });

TEST(InterfaceBoxReceive, PixelToneStepsGiveNoStrayHalfPeriods) {
  // Picture tone jumping between 1500 and 2300 Hz every pixel time, phase-continuous.
  for (const int rate : {8000, 11025, 44100}) {
    std::vector<float> samples(static_cast<size_t>(rate));
    double phase = 0;
    for (size_t n = 0; n < samples.size(); ++n) {
      const double t = static_cast<double>(n) / rate;
      const bool light = static_cast<int64_t>(t / 234.375e-6) % 2 == 1;
      samples[n] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * phase));
      phase += (light ? 2300.0 : 1500.0) / rate;
    }
    MemorySource source(samples, rate);
    InterfaceBox box;
    box.attach_receive_audio(&source);
    const auto edges = edges_of(box, seconds(2));
    ASSERT_GT(edges.size(), 3000u) << rate;
    for (size_t i = 20; i < edges.size(); ++i) {
      const double clocks = static_cast<double>(edges[i] - edges[i - 1]) * kTimerHz / 1e9;
      ASSERT_GT(clocks, kTimerHz / (2 * 2300.0) - 15) << rate << " edge " << i;
      ASSERT_LT(clocks, kTimerHz / (2 * 1500.0) + 15) << rate << " edge " << i;
    }
  }
}

TEST(InterfaceBoxReceive, SilenceGivesNoEdges) {
  MemorySource source(std::vector<float>(44100, 0.0f), 44100);
  InterfaceBox box;
  box.attach_receive_audio(&source);
  EXPECT_TRUE(edges_of(box, seconds(2)).empty());
}

TEST(InterfaceBoxReceive, LongSilenceSkippedGivesTheEdgesFilteringItWould) {
  // Exact zeros (what the capture puts in for audio the station left unread) are skipped once
  // the filters have rung down; a hiss far below the comparator's floor is filtered sample by
  // sample. The edges around and after either are the same.
  constexpr int kRate = 11025;
  const auto signal_with = [&](float quiet_level) {
    std::vector<float> samples = tone(1500, kRate, 0.2);
    for (int n = 0; n < 30 * kRate; ++n) samples.push_back(n % 2 == 0 ? quiet_level : -quiet_level);
    const std::vector<float> burst = tone(2300, kRate, 0.3, 0.02);  // faint: the tracked level matters
    samples.insert(samples.end(), burst.begin(), burst.end());
    return samples;
  };
  MemorySource silent(signal_with(0.0f), kRate);
  MemorySource hiss(signal_with(1e-12f), kRate);
  InterfaceBox skipping;
  InterfaceBox filtering;
  skipping.attach_receive_audio(&silent);
  filtering.attach_receive_audio(&hiss);
  const std::vector<StationTime> skipped = edges_of(skipping, seconds(31));
  const std::vector<StationTime> filtered = edges_of(filtering, seconds(31));
  ASSERT_EQ(skipped.size(), filtered.size());
  for (size_t i = 0; i < skipped.size(); ++i) EXPECT_LE(std::llabs(skipped[i] - filtered[i]), 2) << i;
  const auto after_silence =
      std::count_if(skipped.begin(), skipped.end(), [](StationTime t) { return t > seconds(30.2); });
  EXPECT_NEAR(static_cast<double>(after_silence), 2 * 2300 * 0.3, 10);
}

TEST(InterfaceBoxReceive, FaintHissGivesAlmostNoEdges) {
  MemorySource source(tone(1500, 44100, 1.0, 0.0, 0.001), 44100);
  InterfaceBox box;
  box.attach_receive_audio(&source);
  EXPECT_LT(edges_of(box, seconds(2)).size(), 20u);
}

TEST(InterfaceBoxReceive, ToneAtTenDecibelsSignalToNoiseStillMeasures) {
  for (const int rate : {44100, 8000}) {
    constexpr double kAmplitude = 0.5;
    const double noise_rms = kAmplitude / std::numbers::sqrt2 / std::sqrt(10.0);  // 10 dB in the full band
    MemorySource source(tone(1900, rate, 1.0, kAmplitude, noise_rms, 99), rate);
    InterfaceBox box;
    box.attach_receive_audio(&source);
    const auto edges = edges_of(box, seconds(2));
    const HalfPeriods measured = half_periods(edges, 1900, milliseconds(20));
    // No chatter: nearly every edge is a zero crossing of the tone.
    EXPECT_NEAR(static_cast<double>(measured.count), 0.98 * 2 * 1900, 40.0) << rate;
    EXPECT_NEAR(measured.mean_clocks, kTimerHz / (2.0 * 1900), 2.0) << rate;
    // What the noise itself moves the zero crossings by, no more.
    EXPECT_LT(measured.mean_error_clocks, rate == 44100 ? 9.0 : 14.0) << rate;
  }
}

TEST(InterfaceBoxReceive, AnswersDoNotDependOnHowFarAheadTheyAsk) {
  std::vector<float> samples = tone(1500, 11025, 0.3);
  const std::vector<float> second = tone(2300, 11025, 0.3);
  samples.insert(samples.end(), 2000, 0.0f);
  samples.insert(samples.end(), second.begin(), second.end());
  MemorySource near_source(samples, 11025, 37);
  MemorySource far_source(samples, 11025);
  InterfaceBox near_box;
  InterfaceBox far_box;
  near_box.attach_receive_audio(&near_source);
  far_box.attach_receive_audio(&far_source);
  std::vector<StationTime> far_edges;
  for (StationTime after = 0;;) {
    after = far_box.next_line_change_after(after, std::numeric_limits<StationTime>::max() / 2);
    if (after == Uart::kNoChange) break;
    far_edges.push_back(after);
  }
  EXPECT_EQ(edges_of(near_box, seconds(1)), far_edges);
  EXPECT_GT(far_edges.size(), 1000u);
}

// Questions as the UART's looks at the line ask them: often just after the edge last answered,
// sometimes at it again, past several edges at once, or between edges. Each answer is the first
// edge after the question (or none yet, when that edge lies past the limit).
TEST(InterfaceBoxReceive, EachAnswerIsTheFirstEdgeAfterTheQuestion) {
  std::vector<float> samples = tone(1500, 11025, 0.4, 0.5, 0.05);
  const std::vector<float> second = tone(2300, 11025, 0.4);
  samples.insert(samples.end(), 1500, 0.0f);
  samples.insert(samples.end(), second.begin(), second.end());
  MemorySource all_source(samples, 11025);
  InterfaceBox all_box;
  all_box.attach_receive_audio(&all_source);
  std::vector<StationTime> edges;
  for (StationTime after = 0;;) {
    after = all_box.next_line_change_after(after, std::numeric_limits<StationTime>::max() / 2);
    if (after == Uart::kNoChange) break;
    edges.push_back(after);
  }
  ASSERT_GT(edges.size(), 1500u);
  MemorySource source(samples, 11025);
  InterfaceBox box;
  box.attach_receive_audio(&source);
  std::mt19937 random(15);
  StationTime after = 0;
  int skips = 0;
  while (after < edges.back()) {
    const StationTime limit = after + kPollWindow;
    const StationTime answer = box.next_line_change_after(after, limit);
    const auto first = std::upper_bound(edges.begin(), edges.end(), after);
    const StationTime expected = first == edges.end() ? Uart::kNoChange : *first;
    if (answer == Uart::kNoChange) {
      ASSERT_GT(expected, limit) << "after " << after;
    } else {
      ASSERT_EQ(answer, expected) << "after " << after;
    }
    const StationTime next = answer == Uart::kNoChange ? limit : answer;
    switch (random() % 6) {
      case 0:  // past the next edges, up to three of them
        if (first != edges.end() && first + 1 != edges.end()) {
          const auto past = std::min(first + 1 + static_cast<std::ptrdiff_t>(random() % 3), edges.end() - 1);
          after = *past + static_cast<StationTime>(random() % 2);
          ++skips;
        } else {
          after = next;
        }
        break;
      case 1:  // the same question again
        break;
      case 2:  // between the answer and the edge after it
        after = next + static_cast<StationTime>(random() % 50'000);
        break;
      default:  // just after the answer, as the UART asks
        after = next;
        break;
    }
  }
  EXPECT_GT(skips, 100);
}

// A live source waits for what it has not captured yet: the box asks it for no more than the
// question needs. (A file is read a whole block at a time.)
TEST(InterfaceBoxReceive, ReadsNoMoreLiveAudioThanTheLimitNeeds) {
  constexpr int kRate = 8000;
  std::vector<float> samples(kRate, 0.0f);
  const std::vector<float> burst = tone(1500, kRate, 0.5);
  samples.insert(samples.end(), burst.begin(), burst.end());
  MemorySource source(samples, kRate, 100000, true);
  InterfaceBox box;
  box.attach_receive_audio(&source);
  const StationTime limit = milliseconds(100);
  EXPECT_GT(box.next_line_change_after(0, limit), limit);
  // Samples up to the limit and the half millisecond the comparator may look ahead (0..804),
  // and the one after, which the comparator needs to place a crossing.
  EXPECT_EQ(source.samples_read(), 806u);
  const StationTime first = box.next_line_change_after(limit, seconds(2));
  EXPECT_GT(first, seconds(1.0));
  EXPECT_LT(first, seconds(1.001));
  // Reading stops with the block in which the first edge appeared.
  EXPECT_LT(source.samples_read(), static_cast<size_t>(kRate + 4096));
}

// Audio captured a piece at a time, as a sound card hands it over: only what has been captured
// is ready, and a read takes no more.
class CapturingSource : public AudioSource {
 public:
  CapturingSource(std::vector<float> samples, int rate_hz)
      : samples_(std::move(samples)), rate_hz_(rate_hz) {}
  int sample_rate_hz() const override { return rate_hz_; }
  int64_t samples_ready() const override { return static_cast<int64_t>(captured_ - position_); }
  size_t read(std::span<float> out) override {
    const size_t count = std::min(out.size(), captured_ - position_);
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(position_), count, out.begin());
    position_ += count;
    return count;
  }
  void capture(size_t samples) { captured_ = std::min(samples_.size(), captured_ + samples); }

 private:
  std::vector<float> samples_;
  int rate_hz_;
  size_t captured_ = 0;
  size_t position_ = 0;
};

// The poll's one question (the next change, if the line is known that far) answers as asking how
// far the line is known and then for the change do, on a file and on audio still being captured.
TEST(InterfaceBoxReceive, KnownChangeAnswersAsKnownUntilAndTheChangeDo) {
  constexpr int kRate = 11025;
  std::vector<float> samples = tone(1500, kRate, 0.25);
  samples.insert(samples.end(), 3000, 0.0f);
  const std::vector<float> second = tone(2300, kRate, 0.25);
  samples.insert(samples.end(), second.begin(), second.end());
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "captured" : "file");
    MemorySource file(samples, kRate);
    MemorySource file_twin(samples, kRate);
    CapturingSource captured(samples, kRate);
    CapturingSource captured_twin(samples, kRate);
    InterfaceBox box;
    InterfaceBox reference;
    box.attach_receive_audio(live ? static_cast<AudioSource*>(&captured) : &file);
    reference.attach_receive_audio(live ? static_cast<AudioSource*>(&captured_twin) : &file_twin);
    int not_known = 0;
    int changes = 0;
    StationTime after = 0;
    for (int question = 0; question < 3000 && after < seconds(1); ++question) {
      if (live && question % 3 == 0) {
        captured.capture(61);
        captured_twin.capture(61);
      }
      const StationTime limit = after + kPollWindow;
      const StationTime answer = box.next_known_line_change_after(after, limit);
      ASSERT_EQ(answer, reference.UartPeer::next_known_line_change_after(after, limit))
          << "question " << question;
      if (answer == UartPeer::kNotKnown) {
        ++not_known;
      } else if (answer <= limit) {
        ++changes;
        after = answer;
      } else {
        after = limit;
      }
    }
    EXPECT_GT(changes, 300);
    if (live) {
      EXPECT_GT(not_known, 100);
    } else {
      EXPECT_EQ(not_known, 0);
    }
  }
}

TEST(InterfaceBoxReceive, LineIsSilentAfterTheAudioEnds) {
  constexpr int kRate = 11025;
  MemorySource source(tone(1500, kRate, 0.2), kRate);
  InterfaceBox box;
  box.attach_receive_audio(&source);
  EXPECT_FALSE(box.receive_audio_ended());
  const auto edges = edges_of(box, seconds(5));
  ASSERT_FALSE(edges.empty());
  EXPECT_LE(edges.back(), seconds(0.2));
  EXPECT_TRUE(box.receive_audio_ended());
  EXPECT_EQ(box.receive_audio_end_time(), static_cast<StationTime>(std::llround(2205 * 1e9 / kRate)));
  EXPECT_EQ(box.next_line_change_after(seconds(0.2), seconds(100)), Uart::kNoChange);
}

TEST(InterfaceBoxReceive, RefusesRatesBelow8000Hz) {
  MemorySource source(std::vector<float>(100, 0.0f), 6000);
  InterfaceBox box;
  EXPECT_THROW(box.attach_receive_audio(&source), std::invalid_argument);
  EXPECT_EQ(box.next_line_change_after(0, seconds(1)), Uart::kNoChange);
}

TEST(InterfaceBoxReceive, UartPollsSeeTheToneHalfPeriods) {
  constexpr int kRate = 44100;
  MemorySource source(tone(1500, kRate, 0.3), kRate);
  Clock clock;
  Uart uart(clock, 0x3F8);
  InterfaceBox box;
  box.attach_receive_audio(&source);
  uart.attach(&box);
  clock.advance_to(milliseconds(50));
  uart.poll_modem_status(4095);
  StationTime previous = clock.now();
  for (int i = 0; i < 100; ++i) {
    ASSERT_GT(uart.poll_modem_status(4095), 0);
    // 1500 Hz: 397.7 timer clocks, 333.3 us; the poll sees an edge within one read of 1 us.
    EXPECT_NEAR(static_cast<double>(clock.now() - previous), 333'333.0, 1'100.0);
    previous = clock.now();
  }
}

// Transmit side, driven through a UART as the station drives it.
class InterfaceBoxTransmit : public ::testing::Test {
 protected:
  static constexpr int kRate = 44100;
  static constexpr uint16_t kBase = 0x3F8;

  Clock clock;
  Uart uart{clock, kBase};
  InterfaceBox box;
  MemorySink sink{kRate};
  std::vector<std::pair<StationTime, bool>> ptt;

  InterfaceBoxTransmit() {
    uart.attach(&box);
    box.attach_transmit_audio(&sink);
    box.set_ptt_listener([this](StationTime when, bool on) { ptt.emplace_back(when, on); });
  }

  void out(uint16_t offset, uint8_t value) {
    clock.port_access();
    uart.write(static_cast<uint16_t>(kBase + offset), value);
  }
  void key(bool on) { out(Uart::kModemControl, on ? (Uart::kDtr | Uart::kRts) : Uart::kRts); }
  void setup_115200() {
    out(Uart::kLineControl, 0x83);
    out(Uart::kInterruptEnable, 0);
    out(Uart::kTransmitHolding, 1);
    out(Uart::kLineControl, 0x02);
  }
  void send(uint8_t character) {
    do {
      clock.port_access();
    } while (!(uart.read(kBase + Uart::kLineStatus) & Uart::kHoldingEmpty));
    out(Uart::kTransmitHolding, character);
  }
  // The three characters of one pixel at 115200 baud: 3 space bit times of 27 for level 0,
  // 11 for level 15.
  void send_pixel(int level) {
    send(static_cast<uint8_t>(0x7F << (level / 2)));
    send(level % 2 ? 0xFE : 0x7F);
    send(0x7F);
  }

  // Frequency from the zero crossings of the output between two station times.
  double frequency_between(StationTime from, StationTime to) const {
    const auto& s = sink.samples();
    const auto first = static_cast<size_t>(static_cast<double>(from) * kRate / 1e9);
    const auto last = std::min(s.size() - 1, static_cast<size_t>(static_cast<double>(to) * kRate / 1e9));
    double first_crossing = -1;
    double last_crossing = -1;
    int crossings = 0;
    for (size_t n = first + 1; n <= last; ++n) {
      if ((s[n - 1] < 0) != (s[n] < 0)) {
        const double at = static_cast<double>(n - 1) + s[n - 1] / (s[n - 1] - s[n]);
        if (first_crossing < 0) first_crossing = at;
        last_crossing = at;
        ++crossings;
      }
    }
    if (crossings < 2) return 0;
    return (crossings - 1) / 2.0 / ((last_crossing - first_crossing) / kRate);
  }
};

TEST_F(InterfaceBoxTransmit, LevelsAndIdleGiveTheirTones) {
  key(true);
  setup_115200();
  clock.advance(milliseconds(10));
  const StationTime idle_end = clock.now();
  const StationTime level0_start = clock.now();
  for (int i = 0; i < 200; ++i) send_pixel(0);
  const StationTime level15_start = clock.now();
  for (int i = 0; i < 200; ++i) send_pixel(15);
  const StationTime level15_end = clock.now();
  clock.advance(milliseconds(20));
  uart.update_transmit_line();
  box.flush_transmit(clock.now());
  const StationTime pixel = 234'375;
  EXPECT_NEAR(frequency_between(milliseconds(1), idle_end), 1200.0, 0.5);
  EXPECT_NEAR(frequency_between(level0_start + 2 * pixel, level15_start - pixel), 1500.0, 0.5);
  EXPECT_NEAR(frequency_between(level15_start + 2 * pixel, level15_end - pixel), 2300.0, 0.5);
  EXPECT_NEAR(frequency_between(level15_end + 3 * pixel, level15_end + milliseconds(20)), 1200.0, 0.5);
}

TEST_F(InterfaceBoxTransmit, SpaceFractionIsAveragedOverOnePixelTime) {
  key(true);
  // A square wave of one pixel period, half space: exactly 1200 + 2700 / 2 Hz.
  const StationTime start = clock.now() + milliseconds(1);
  for (int i = 0; i < 400; ++i) {
    box.transmit_line_changed(start + i * 234'375, true);
    box.transmit_line_changed(start + i * 234'375 + 117'187, false);
  }
  const StationTime end = start + 400 * 234'375;
  box.flush_transmit(end);
  EXPECT_NEAR(frequency_between(start + 234'375, end - 234'375), 2550.0, 0.5);
}

TEST_F(InterfaceBoxTransmit, DtrOffIsSilenceAndPttFollowsDtr) {
  setup_115200();
  key(false);
  for (int i = 0; i < 20; ++i) send_pixel(15);
  const StationTime unkeyed_end = clock.now();
  EXPECT_FALSE(box.keyed());
  key(true);
  const StationTime keyed_at = clock.now();
  EXPECT_TRUE(box.keyed());
  for (int i = 0; i < 20; ++i) send_pixel(15);
  key(false);
  const StationTime unkeyed_at = clock.now();
  clock.advance(milliseconds(5));
  box.flush_transmit(clock.now());

  const std::vector<std::pair<StationTime, bool>> expected = {{keyed_at, true}, {unkeyed_at, false}};
  EXPECT_EQ(ptt, expected);
  const auto& s = sink.samples();
  // The file's time axis is station time from 0: one sample per 1/44100 s up to the flush.
  EXPECT_EQ(s.size(), static_cast<size_t>(clock.now() * kRate / kNanosecondsPerSecond) + 1);
  const auto sample_at = [](StationTime t) { return static_cast<size_t>(t * kRate / kNanosecondsPerSecond); };
  EXPECT_TRUE(std::all_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(sample_at(unkeyed_end)),
                          [](float v) { return v == 0.0f; }));
  EXPECT_TRUE(std::all_of(s.begin() + static_cast<std::ptrdiff_t>(sample_at(unkeyed_at) + 1), s.end(),
                          [](float v) { return v == 0.0f; }));
  const auto loudest =
      std::max_element(s.begin(), s.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
  EXPECT_NEAR(std::abs(*loudest), 0.5, 0.01);
}

TEST_F(InterfaceBoxTransmit, ToneIsPhaseContinuousAcrossLevelChanges) {
  key(true);
  setup_115200();
  for (int i = 0; i < 300; ++i) send_pixel(i % 2 ? 15 : 0);
  uart.update_transmit_line();
  box.flush_transmit(clock.now());
  const auto& s = sink.samples();
  // A sine of amplitude 0.5 changes by at most 2 pi f / rate x 0.5 per sample at 2300 Hz.
  const double largest_step = 2.0 * std::numbers::pi * 2300.0 / kRate * 0.5 + 1e-4;
  for (size_t n = 1; n < s.size(); ++n) ASSERT_LE(std::abs(s[n] - s[n - 1]), largest_step) << n;
}

// A group of TXD calls as the UART hands them over: the words of those that change the level
// the call before left (the first may leave the line as it is).
std::vector<int64_t> uart_words(const std::vector<LineChange>& group) {
  std::vector<int64_t> words;
  for (const LineChange& change : group) {
    if (words.empty() || ((words.back() & 1) != 0) != change.space)
      words.push_back(line_change_word(change.when, change.space));
  }
  return words;
}

// The time of the next random TXD change: bit times at 115200 baud, steps of about a sample, a
// long pause now and then, and whole multiples of 40 ms, which are sample instants at each of
// the rates (or, with `pixel_before_instants`, half the time a pixel time before one, where the
// window's start reaches the change on a sample).
StationTime next_random_change(std::mt19937_64& random, StationTime when, StationTime sample_ns,
                               bool pixel_before_instants) {
  const auto step = random() % 20;
  if (step < 12) return when + 8681 * static_cast<StationTime>(1 + random() % 3);
  if (step < 17) return when + sample_ns * static_cast<StationTime>(random() % 4);
  if (step < 18) return when + microseconds(static_cast<int64_t>(random() % 5000));
  if (pixel_before_instants && step == 19) {
    return ((when + 234'375) / milliseconds(40) + 1) * milliseconds(40) - 234'375;
  }
  return (when / milliseconds(40) + 1) * milliseconds(40);
}

// The box renders a few line changes at a time; every sample must be what rendering up to each
// change as it comes gives: random TXD edges (some on sample instants), keying on and off, rates
// whose samples fall on whole nanoseconds and rates whose samples do not. Changes handed over
// several at once, as the UART's words, must give the same samples too.
TEST(InterfaceBoxTransmitRendering, DeferredRenderingGivesTheSamplesOfRenderingAtEachChange) {
  std::mt19937_64 random(1504);
  for (const int rate : {8000, 11025, 44100, 48000}) {
    for (int sequence = 0; sequence < 4; ++sequence) {
      InterfaceBox deferred;
      InterfaceBox at_each_change;
      InterfaceBox in_groups;
      MemorySink deferred_sink(rate);
      MemorySink reference_sink(rate);
      MemorySink groups_sink(rate);
      deferred.attach_transmit_audio(&deferred_sink);
      at_each_change.attach_transmit_audio(&reference_sink);
      in_groups.attach_transmit_audio(&groups_sink);
      std::vector<LineChange> group;
      size_t group_size = 1;
      const auto hand_over_group = [&] {
        in_groups.transmit_line_change_words(uart_words(group));
        group.clear();
        group_size = 1 + random() % 11;
      };
      const StationTime sample_ns = kNanosecondsPerSecond / rate;
      StationTime when = 0;
      bool space = false;
      for (int change = 0; change < 6000; ++change) {
        const auto pick = random() % 100;
        if (pick < 4) {
          const uint8_t control = random() % 2 ? Uart::kDtr : 0;
          hand_over_group();
          deferred.modem_control_changed(when, control);
          at_each_change.modem_control_changed(when, control);
          in_groups.modem_control_changed(when, control);
        } else {
          space = pick < 60 ? !space : space;
          at_each_change.flush_transmit(when);
          deferred.transmit_line_changed(when, space);
          at_each_change.transmit_line_changed(when, space);
          group.push_back(LineChange{when, space});
          if (group.size() >= group_size) hand_over_group();
        }
        when = next_random_change(random, when, sample_ns, false);
      }
      hand_over_group();
      deferred.flush_transmit(when);
      at_each_change.flush_transmit(when);
      in_groups.flush_transmit(when);
      ASSERT_EQ(deferred_sink.samples().size(), reference_sink.samples().size());
      ASSERT_EQ(groups_sink.samples().size(), reference_sink.samples().size());
      for (size_t n = 0; n < reference_sink.samples().size(); ++n) {
        ASSERT_EQ(deferred_sink.samples()[n], reference_sink.samples()[n]) << rate << " Hz, sample " << n;
        ASSERT_EQ(groups_sink.samples()[n], reference_sink.samples()[n]) << rate << " Hz, sample " << n;
      }
    }
  }
}

// The tone rendered a block at a time must be, bit for bit, the tone rendered sample by sample
// from the whole window: characters at 115200 baud as the station sends them (pixels of every
// level, so both ends of the window sit in space as well as in mark), and random edges, some on
// sample instants, with keying on and off and renders up to odd moments between them. A rate
// whose samples fall on no whole nanosecond for long (44101 Hz) starts late, where the newer end
// of the window can no longer tell heard changes by their start alone.
TEST(InterfaceBoxTransmitRendering, BlocksGiveTheSamplesOfRenderingSampleBySample) {
  enum class Line { Characters, RandomEdges };
  struct Case {
    int rate;
    StationTime start;
  };
  std::mt19937_64 random(1505);
  for (const Line line : {Line::Characters, Line::RandomEdges}) {
    for (const auto [rate, start] :
         {Case{8000, 0}, Case{11025, 0}, Case{44100, 0}, Case{48000, 0}, Case{44101, milliseconds(17'150)}}) {
      InterfaceBox blocks;
      InterfaceBox sample_by_sample(InterfaceBox::Rendering::kSampleBySample);
      MemorySink blocks_sink(rate);
      MemorySink reference_sink(rate);
      blocks.attach_transmit_audio(&blocks_sink);
      sample_by_sample.attach_transmit_audio(&reference_sink);
      const auto both = [&](auto&& act) {
        act(blocks);
        act(sample_by_sample);
      };
      both([&](InterfaceBox& box) { box.modem_control_changed(start, Uart::kDtr); });
      const StationTime sample_ns = kNanosecondsPerSecond / rate;
      StationTime when = start + microseconds(100);
      bool space = false;
      const auto change = [&](StationTime at, bool to) {
        both([&](InterfaceBox& box) { box.transmit_line_changed(at, to); });
        space = to;
      };
      for (int step = 0; step < 3000; ++step) {
        const auto pick = random() % 100;
        if (pick < 2) {
          const uint8_t control = random() % 3 ? Uart::kDtr : 0;
          both([&](InterfaceBox& box) { box.modem_control_changed(when, control); });
        } else if (pick < 6) {
          const StationTime upto = when + static_cast<StationTime>(random() % 300'000);
          both([&](InterfaceBox& box) { box.flush_transmit(upto); });
          when = upto;
        }
        if (line == Line::Characters) {
          // A 7N1 character: a space start bit, seven data bits, a mark stop bit, back to back.
          const auto value = static_cast<uint16_t>((random() % 2 ? 0x7F << (random() % 8) : random()) & 0x7F);
          const uint16_t mark_bits = static_cast<uint16_t>(value << 1 | 1u << 8);
          for (int bit = 0; bit < 9; ++bit) {
            const bool bit_space = ((mark_bits >> bit) & 1) == 0;
            const StationTime bit_start = when + bit * 78125 / 9;
            if (bit_space != space) change(bit_start, bit_space);
          }
          when += 78125;  // nine bit times
          when += random() % 16 == 0 ? static_cast<StationTime>(random() % 400'000) : 0;
        } else {
          if (pick < 60) change(when, !space);
          when = next_random_change(random, when, sample_ns, true);
        }
      }
      both([&](InterfaceBox& box) { box.flush_transmit(when + milliseconds(1)); });
      const auto& expected = reference_sink.samples();
      const auto& got = blocks_sink.samples();
      ASSERT_EQ(got.size(), expected.size());
      const auto first_keyed = static_cast<std::ptrdiff_t>(start / sample_ns);
      ASSERT_GT(
          std::count_if(expected.begin() + first_keyed, expected.end(), [](float v) { return v != 0.0f; }),
          static_cast<std::ptrdiff_t>(expected.size() - static_cast<size_t>(first_keyed)) / 4);
      for (size_t n = 0; n < expected.size(); ++n) {
        ASSERT_EQ(std::bit_cast<uint32_t>(got[n]), std::bit_cast<uint32_t>(expected[n]))
            << (line == Line::Characters ? "characters" : "random edges") << ", " << rate << " Hz, sample "
            << n;
      }
    }
  }
}

// A sink that says whether the box may write it from a thread of its own; it notes each write
// (a silence as minus its count) and the thread that made it, and fails from its n-th write on,
// as a full disk would.
class WriteAheadSink : public AudioSink {
 public:
  WriteAheadSink(int rate_hz, bool ahead, int failing_write = 0)
      : rate_hz_(rate_hz), ahead_(ahead), failing_write_(failing_write) {}
  int sample_rate_hz() const override { return rate_hz_; }
  bool can_write_ahead() const override { return ahead_; }
  void write(std::span<const float> samples) override {
    note(static_cast<int64_t>(samples.size()));
    samples_.insert(samples_.end(), samples.begin(), samples.end());
  }
  void write_silence(int64_t count) override {
    note(-count);
    samples_.insert(samples_.end(), static_cast<size_t>(count), 0.0f);
  }
  const std::vector<float>& samples() const { return samples_; }
  const std::vector<int64_t>& writes() const { return writes_; }
  bool written_from_elsewhere() const { return written_from_elsewhere_; }

 private:
  void note(int64_t write) {
    if (failing_write_ > 0 && static_cast<int>(writes_.size()) + 1 >= failing_write_)
      throw std::runtime_error("the disk is full");
    writes_.push_back(write);
    if (std::this_thread::get_id() != station_thread_) written_from_elsewhere_ = true;
  }

  int rate_hz_;
  bool ahead_;
  int failing_write_;
  std::thread::id station_thread_ = std::this_thread::get_id();
  std::vector<float> samples_;
  std::vector<int64_t> writes_;
  bool written_from_elsewhere_ = false;
};

// A sink written from the box's threads gets what it would get written in place, sample for
// sample: random edges (and calls that leave the line as it is), keying on and off, flushes at
// odd moments and a change of sink halfway. The threaded box takes the changes several at once,
// every other group as the UART's words (uart_words) and the others call by call; the box in
// place takes them one by one.
TEST(InterfaceBoxTransmitRendering, ThreadsGiveTheSamplesOfRenderingInPlace) {
  std::mt19937_64 random(1506);
  for (const int rate : {8000, 44100}) {
    InterfaceBox threaded;
    InterfaceBox in_place;
    WriteAheadSink threaded_sinks[2] = {{rate, true}, {rate, true}};
    WriteAheadSink in_place_sinks[2] = {{rate, false}, {rate, false}};
    threaded.attach_transmit_audio(&threaded_sinks[0]);
    in_place.attach_transmit_audio(&in_place_sinks[0]);
    const auto both = [&](auto&& act) {
      act(threaded);
      act(in_place);
    };
    std::vector<LineChange> group;
    bool as_words = false;
    const auto hand_over_group = [&] {
      as_words = !as_words;
      if (as_words) {
        threaded.transmit_line_change_words(uart_words(group));
      } else {
        for (const LineChange& change : group) threaded.transmit_line_changed(change.when, change.space);
      }
      group.clear();
    };
    const StationTime sample_ns = kNanosecondsPerSecond / rate;
    StationTime when = 0;
    bool space = false;
    for (int step = 0; step < 40000; ++step) {
      const auto pick = random() % 1000;
      if (pick < 20) {
        const uint8_t control = random() % 3 ? Uart::kDtr : 0;
        hand_over_group();
        both([&](InterfaceBox& box) { box.modem_control_changed(when, control); });
        ASSERT_EQ(threaded.keyed(), in_place.keyed());
      } else if (pick < 25) {
        hand_over_group();
        both([&](InterfaceBox& box) { box.flush_transmit(when); });
        ASSERT_EQ(threaded_sinks[0].samples().size() + threaded_sinks[1].samples().size(),
                  in_place_sinks[0].samples().size() + in_place_sinks[1].samples().size());
      } else {
        if (pick < 500) space = !space;
        if (step % 3 == 0) {
          hand_over_group();
          threaded.transmit_line_changed(when, space);
        } else {
          group.push_back(LineChange{when, space});
          if (group.size() > random() % 12) hand_over_group();
        }
        in_place.transmit_line_changed(when, space);
      }
      if (step == 20000) {
        // What goes to the first sink ends where it was last flushed (the rendering's own
        // moments are the box's affair).
        hand_over_group();
        both([&](InterfaceBox& box) { box.flush_transmit(when); });
        threaded.attach_transmit_audio(&threaded_sinks[1]);
        in_place.attach_transmit_audio(&in_place_sinks[1]);
      }
      when = next_random_change(random, when, sample_ns, step % 2 == 0);
    }
    hand_over_group();
    both([&](InterfaceBox& box) { box.flush_transmit(when); });
    for (int sink = 0; sink < 2; ++sink) {
      const WriteAheadSink& got = threaded_sinks[sink];
      const WriteAheadSink& expected = in_place_sinks[sink];
      EXPECT_TRUE(got.written_from_elsewhere());
      EXPECT_FALSE(expected.written_from_elsewhere());
      ASSERT_GT(std::count_if(expected.samples().begin(), expected.samples().end(),
                              [](float v) { return v != 0.0f; }),
                static_cast<std::ptrdiff_t>(expected.samples().size() / 4));
      ASSERT_EQ(got.samples().size(), expected.samples().size());
      for (size_t n = 0; n < expected.samples().size(); ++n) {
        ASSERT_EQ(std::bit_cast<uint32_t>(got.samples()[n]), std::bit_cast<uint32_t>(expected.samples()[n]))
            << rate << " Hz, sink " << sink << ", sample " << n;
      }
    }
  }
}

// The UART hands its changes over as words, up to eight characters' worth at once: batches of
// every size up to that, over several turns of the transmit thread's ring, give the samples of
// the same changes handed over one by one in place.
TEST(InterfaceBoxTransmitRendering, WordsInBatchesGiveTheSamplesOfChangesOneByOne) {
  std::mt19937_64 random(1507);
  InterfaceBox threaded;
  InterfaceBox in_place;
  WriteAheadSink threaded_sink(44100, true);
  WriteAheadSink in_place_sink(44100, false);
  threaded.attach_transmit_audio(&threaded_sink);
  in_place.attach_transmit_audio(&in_place_sink);
  threaded.modem_control_changed(0, Uart::kDtr);
  in_place.modem_control_changed(0, Uart::kDtr);
  StationTime when = 0;
  bool space = false;
  std::vector<int64_t> words;
  for (int batch = 0; batch < 2000; ++batch) {
    words.clear();
    const auto size = 1 + random() % 88;
    for (uint64_t change = 0; change < size; ++change) {
      when += static_cast<StationTime>(1'000 + random() % 20'000);
      space = !space;
      words.push_back(line_change_word(when, space));
      in_place.transmit_line_changed(when, space);
    }
    threaded.transmit_line_change_words(words);
  }
  threaded.flush_transmit(when + milliseconds(1));
  in_place.flush_transmit(when + milliseconds(1));
  EXPECT_TRUE(threaded_sink.written_from_elsewhere());
  ASSERT_GT(in_place_sink.samples().size(), 30'000u);
  ASSERT_EQ(threaded_sink.samples().size(), in_place_sink.samples().size());
  for (size_t n = 0; n < in_place_sink.samples().size(); ++n) {
    ASSERT_EQ(std::bit_cast<uint32_t>(threaded_sink.samples()[n]),
              std::bit_cast<uint32_t>(in_place_sink.samples()[n]))
        << "sample " << n;
  }
}

// What the sink throws on the box's thread comes out of the next flush and every one after it;
// nothing more is written.
TEST(InterfaceBoxTransmitRendering, SinkFailureOnTheThreadComesOutOfTheFlush) {
  WriteAheadSink sink(8000, true, 3);
  InterfaceBox box;
  box.attach_transmit_audio(&sink);
  box.modem_control_changed(0, Uart::kDtr);
  StationTime when = 0;
  for (int change = 0; change < 2000; ++change, when += 100'000)
    box.transmit_line_changed(when, change % 2 == 0);
  EXPECT_THROW(box.flush_transmit(when), std::runtime_error);
  for (int change = 0; change < 10; ++change, when += 100'000)
    box.transmit_line_changed(when, change % 2 == 0);
  EXPECT_THROW(box.flush_transmit(when), std::runtime_error);
  EXPECT_EQ(sink.writes().size(), 2u);
  EXPECT_TRUE(sink.written_from_elsewhere());
}

}  // namespace
}  // namespace pc
