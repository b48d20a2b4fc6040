#include "host/audio/lead_in_sink.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace host {
namespace {

class CollectingSink : public pc::AudioSink {
 public:
  int sample_rate_hz() const override { return 1000; }
  void write(std::span<const float> samples) override {
    samples_.insert(samples_.end(), samples.begin(), samples.end());
  }
  const std::vector<float>& samples() const { return samples_; }

 private:
  std::vector<float> samples_;
};

// At 1000 Hz with a lead of 0.5 s: 500 samples before the keying, held for up to 2.5 s. The box
// writes numbered samples and silence in blocks of random length; the file must hold them from
// the first one of the lead on, or from the oldest one still held.
TEST(LeadInSinkTest, TheSignalStartsTheLeadBeforeTheFirstKeying) {
  struct Case {
    const char* name;
    int64_t keyed_at_ms;
    int64_t written_before_keying;  // samples the box has written when it reports the keying
    int64_t first_in_file;
  };
  const Case cases[] = {
      {"keyed at once", 0, 0, 0},
      {"keyed early", 300, 310, 0},
      {"keyed after a second", 1000, 1004, 500},
      {"keyed after a long set-up", 7000, 7010, 6500},
      {"keyed ahead of what the box has written", 7000, 6000, 6500},
      {"keyed long after the box wrote the moment", 6000, 9000, 6500},  // only 2.5 s are held
  };
  std::mt19937 random(7);
  for (const Case& c : cases) {
    CollectingSink out;
    LeadInSink lead_in(out, 0.5);
    std::vector<float> written;
    const auto write_until = [&](int64_t end) {
      while (static_cast<int64_t>(written.size()) < end) {
        const int64_t count =
            std::min<int64_t>(end - static_cast<int64_t>(written.size()), 1 + random() % 700);
        if (random() % 3 == 0) {
          lead_in.write_silence(count);
          written.insert(written.end(), static_cast<size_t>(count), 0.0f);
          continue;
        }
        std::vector<float> block;
        for (int64_t i = 0; i < count; ++i)
          block.push_back(static_cast<float>(written.size() + block.size() + 1));
        lead_in.write(block);
        written.insert(written.end(), block.begin(), block.end());
      }
    };
    write_until(c.written_before_keying);
    lead_in.keyed(pc::milliseconds(c.keyed_at_ms));
    lead_in.keyed(pc::milliseconds(c.keyed_at_ms + 500));  // only the first keying counts
    write_until(c.written_before_keying + 3000);
    const std::vector<float> expected(written.begin() + c.first_in_file, written.end());
    EXPECT_EQ(out.samples(), expected) << c.name;
  }
}

}  // namespace
}  // namespace host
