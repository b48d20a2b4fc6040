// The box's receive side read ahead on a thread of its own gives exactly what reading in place
// gives: the same edges, the same end of audio at the same moment and the same bad samples,
// however the station asks.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "pc/box/box_receiver.h"
#include "pc/uart.h"
#include "support/sstv_signal.h"
#include "support/weak_signal.h"

namespace pc {
namespace {

// Plays samples once; says whether the box may read it ahead; fails when asked to.
class PlayedSource : public AudioSource {
 public:
  PlayedSource(const std::vector<float>& samples, int rate_hz, bool read_ahead, size_t fail_at = SIZE_MAX)
      : samples_(samples), rate_hz_(rate_hz), read_ahead_(read_ahead), fail_at_(fail_at) {}
  int sample_rate_hz() const override { return rate_hz_; }
  bool can_read_ahead() const override { return read_ahead_; }
  size_t read(std::span<float> out) override {
    if (next_ >= fail_at_) throw std::runtime_error("read error");
    const size_t count = std::min(out.size(), samples_.size() - next_);
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(next_), count, out.begin());
    next_ += count;
    return count;
  }

 private:
  const std::vector<float>& samples_;
  int rate_hz_;
  bool read_ahead_;
  size_t fail_at_;
  size_t next_ = 0;
};

// What the station sees, question by question: each answer with whether the audio had ended
// and its end time and the bad-sample count at that moment. Questions reach a varying way ahead,
// as the station's do.
struct Answer {
  StationTime edge;
  bool ended;
  StationTime end_time;
  int64_t bad;
  bool operator==(const Answer&) const = default;
};

std::vector<Answer> answers(BoxReceiver& box) {
  std::vector<Answer> seen;
  StationTime after = 0;
  for (int question = 0; !box.ended() || question % 7 != 0; ++question) {
    const StationTime reach = microseconds(50 + 731 * (question % 11));
    const StationTime edge = box.next_change_after(after, after + reach);
    seen.push_back({edge, box.ended(), box.end_time(), box.bad_samples()});
    after = edge == Uart::kNoChange || edge > after + reach ? after + reach : edge;
  }
  return seen;
}

std::vector<Answer> answers_of(ReceiveCircuit circuit, const std::vector<float>& samples, int rate_hz,
                               bool read_ahead) {
  PlayedSource source(samples, rate_hz, read_ahead);
  BoxReceiver box;
  box.set_circuit(circuit);
  box.attach(&source);
  return answers(box);
}

std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Noise at 8 dB from 0.5 s to 1.5 s: the adaptive circuit switches over and back.
std::vector<float> noise_between(std::vector<float> samples, int rate_hz) {
  std::vector<float> stretch(samples.begin() + rate_hz / 2, samples.begin() + rate_hz * 3 / 2);
  test_support::add_band_noise(stretch, rate_hz, 8.0, 3);
  std::copy(stretch.begin(), stretch.end(), samples.begin() + rate_hz / 2);
  return samples;
}

TEST(ReceivePipeline, ReadingAheadChangesNothing) {
  using test_support::tone_signal;
  const test_support::GreyPicture picture = {{0, 5, 10, 15, 3}, {15, 0, 7, 7, 12}, {1, 2, 3, 4, 5}};
  std::vector<float> nan_run = tone_signal(1900, 0.3, 11025);
  std::fill_n(nan_run.begin() + 1000, 300, std::numeric_limits<float>::quiet_NaN());
  nan_run[2000] = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<float> samples;
    int rate_hz;
  };
  const Case cases[] = {
      {"SSTV", test_support::sstv_picture_signal(picture, 11025), 11025},
      {"FAX", test_support::fax_picture_signal(picture, 8000, {0.5, 0.4}), 8000},
      {"silence gaps",
       joined({tone_signal(1300, 0.2, 44100), std::vector<float>(30000, 0.0f), tone_signal(2200, 0.25, 44100),
               std::vector<float>(5, 0.0f), tone_signal(1700, 0.1, 44100)}),
       44100},
      {"bad samples", nan_run, 11025},
      {"ends mid-tone", tone_signal(2000, 0.0371, 22050), 22050},
      {"ends in silence", joined({tone_signal(1500, 0.1, 8000), std::vector<float>(9000, 0.0f)}), 8000},
      {"nothing", {}, 8000},
      {"more edges than the ring holds", tone_signal(2300, 3.0, 8000), 8000},
      {"more blocks than the file's ring holds", tone_signal(1450, 1.2, 48000), 48000},
      {"noise that comes and goes", noise_between(tone_signal(1600, 2.5, 22050), 22050), 22050},
  };
  for (const ReceiveCircuit circuit :
       {ReceiveCircuit::kComparator, ReceiveCircuit::kDiscriminator, ReceiveCircuit::kAdaptive}) {
    for (const Case& c : cases) {
      const auto in_place = answers_of(circuit, c.samples, c.rate_hz, false);
      EXPECT_EQ(answers_of(circuit, c.samples, c.rate_hz, true), in_place)
          << c.name << " by circuit " << static_cast<int>(circuit);
      if (!c.samples.empty() && c.name != std::string("ends in silence")) {
        EXPECT_GT(std::count_if(in_place.begin(), in_place.end(),
                                [](const Answer& a) { return a.edge != Uart::kNoChange; }),
                  10)
            << c.name;
      }
    }
  }
}

// A new source mid-way, or none, stops the reading thread first; a failing read reaches the
// station's thread at the block where it would have been read in place.
TEST(ReceivePipeline, ReattachAndReadErrors) {
  const auto tone = test_support::tone_signal(1800, 2.0, 8000);
  for (const bool read_ahead : {false, true}) {
    BoxReceiver box;
    auto first = std::make_unique<PlayedSource>(tone, 8000, read_ahead);
    box.attach(first.get());
    EXPECT_NE(box.next_change_after(0, milliseconds(10)), Uart::kNoChange);
    PlayedSource second(tone, 8000, read_ahead);
    box.attach(&second);
    first.reset();  // the old source is no longer read
    EXPECT_EQ(answers(box), answers_of(ReceiveCircuit::kComparator, tone, 8000, false));

    PlayedSource failing(tone, 8000, read_ahead, 3 * 4096);
    box.attach(&failing);
    EXPECT_NE(box.next_change_after(0, milliseconds(1000)), Uart::kNoChange);
    EXPECT_THROW(box.next_change_after(milliseconds(1600), milliseconds(1700)), std::runtime_error);
    EXPECT_THROW(box.next_change_after(milliseconds(1600), milliseconds(1700)), std::runtime_error);
    box.attach(nullptr);
  }
}

// Polls come many to an edge, repeat, reach less far than the last one, and step back a little:
// every answer is the first edge after the question, or "none" only when that edge lies beyond
// the question's reach.
TEST(ReceivePipeline, PollsBetweenEdgesAgreeWithTheEdges) {
  const auto signal =
      joined({test_support::fax_picture_signal({{0, 15, 3, 9}, {12, 1, 8, 4}}, 11025, {0.5, 0.4}),
              std::vector<float>(5000, 0.0f), test_support::tone_signal(2100, 0.2, 11025),
              noise_between(test_support::tone_signal(1600, 2.0, 11025), 11025)});
  const StationTime duration = static_cast<StationTime>(signal.size()) * kNanosecondsPerSecond / 11025;
  for (const ReceiveCircuit circuit :
       {ReceiveCircuit::kComparator, ReceiveCircuit::kDiscriminator, ReceiveCircuit::kAdaptive}) {
    // Every edge, to the last (the adaptive circuit passes its last few on when the audio ends).
    std::vector<StationTime> edges;
    {
      PlayedSource source(signal, 11025, false);
      BoxReceiver box;
      box.set_circuit(circuit);
      box.attach(&source);
      for (StationTime after = 0;;) {
        after = box.next_change_after(after, std::numeric_limits<StationTime>::max() / 2);
        if (after == Uart::kNoChange) break;
        edges.push_back(after);
      }
    }
    ASSERT_GT(edges.size(), 100u);
    for (const bool read_ahead : {false, true}) {
      PlayedSource source(signal, 11025, read_ahead);
      BoxReceiver box;
      box.set_circuit(circuit);
      box.attach(&source);
      int nones = 0;
      for (int poll = 0; microseconds(37) * (poll / 3) < duration + milliseconds(20); ++poll) {
        const StationTime after = microseconds(37) * (poll / 3) - (poll % 17 == 5 ? microseconds(90) : 0);
        const StationTime limit = after + microseconds(poll % 5 == 0 ? 5 : 20 + poll % 400);
        const StationTime answer = box.next_change_after(after, limit);
        const auto first = std::upper_bound(edges.begin(), edges.end(), after);
        const StationTime expected = first == edges.end() ? Uart::kNoChange : *first;
        if (answer == Uart::kNoChange) {
          ++nones;
          ASSERT_GT(expected, limit) << "poll " << poll << " read ahead " << read_ahead;
        } else {
          ASSERT_EQ(answer, expected) << "poll " << poll << " read ahead " << read_ahead;
        }
      }
      EXPECT_GT(nones, 0);
    }
  }
}

}  // namespace
}  // namespace pc
