// Every standard mode sent and received: by the program's transmitter and by the independent
// reference synthesiser, clean, and the reference's signal with a clock error and mistuned.
#include <gtest/gtest.h>

#include "air/sstv/sstv_encoder.h"
#include "air/sstv/sstv_receiver.h"
#include "support/reference_sstv.h"

namespace {

using test_support::ReferencePicture;

// Runs SSTV pictures through the receiver as sample buffers in memory and checks what comes out.
// The signal is made either by the reference synthesiser or by encode_sstv. receive() feeds it to
// a new SstvReceiver, which reports to a Heard listener. outcome() then reduces what was heard to
// a short text and a score, and each test compares that text with expected_outcome() before it
// checks the score.
constexpr int kRateHz = 44100;

struct Heard : air::AirListener {
  std::vector<air::AirPicture> pictures;
  std::vector<std::string> started;
  void transmission_started(std::string_view label, double) override { started.emplace_back(label); }
  void picture_received(air::AirPicture picture) override { pictures.push_back(std::move(picture)); }
};

// Feeds the samples in order in chunks of 4096, the last one cut to what is left: 10000 samples go
// in as 4096, 4096 and 1808. The listener is declared before the receiver, so it is destroyed
// after it.
Heard receive(const std::vector<float>& samples, int rate = kRateHz) {
  Heard heard;
  air::sstv::SstvReceiver receiver({static_cast<double>(rate), nullptr}, heard);
  constexpr size_t kChunk = 4096;
  for (size_t at = 0; at < samples.size(); at += kChunk)
    receiver.receive(std::span<const float>(samples).subspan(at, std::min(kChunk, samples.size() - at)));
  receiver.finish();
  return heard;
}

ReferencePicture picture_of(const air::AirPicture& picture) {
  return {picture.width, picture.height, picture.channels, picture.pixels};
}

// The one picture heard, as the mode's label, its size and its score against what was sent.
std::string outcome(const Heard& heard, const ReferencePicture& sent, double* score) {
  *score = 0;
  // With no picture or several, the score stays 0, so the score check fails as well and the text
  // gives the count.
  if (heard.pictures.size() != 1) return std::to_string(heard.pictures.size()) + " pictures";
  const air::AirPicture& picture = heard.pictures[0];
  *score = test_support::picture_score(picture_of(picture), sent);
  return picture.label + " " + std::to_string(picture.width) + "x" + std::to_string(picture.height) + "x" +
         std::to_string(picture.channels);
}

// Must build its text exactly as outcome() does, since the two are compared as strings: a colour
// mode of 320 by 240 gives its label, a space and 320x240x3.
std::string expected_outcome(const air::sstv::Mode& mode) {
  return std::string(mode.label) + " " + std::to_string(mode.width) + "x" + std::to_string(mode.height) +
         "x" + (mode.grey() ? "1" : "3");
}

class RoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(RoundTrip, TheReferenceSynthesisersSignalComesBackWhole) {
  const air::sstv::Mode& mode = *air::sstv::find_mode(GetParam());
  test_support::ReferenceOptions options;
  options.sample_rate_hz = kRateHz;
  const auto signal =
      test_support::reference_sstv_signal(*test_support::find_reference_mode(mode.name), options);
  double score = 0;
  // outcome() fills in the score here, so the score check has to come after this one.
  EXPECT_EQ(outcome(receive(signal.samples), signal.sent, &score), expected_outcome(mode));
  EXPECT_GE(score, 0.97) << mode.label;
}

TEST_P(RoundTrip, TheTransmittersSignalComesBackWhole) {
  const air::sstv::Mode& mode = *air::sstv::find_mode(GetParam());
  const ReferencePicture card = test_support::reference_test_card(mode.width, mode.height);
  // 11025 zero samples, a quarter of a second, go before the signal and as many after it, so the
  // transmission does not begin on the first sample.
  std::vector<float> samples(kRateHz / 4, 0.0f);
  const auto encoded = air::sstv::encode_sstv(mode, card.pixels, kRateHz, 0.7f);
  samples.insert(samples.end(), encoded.begin(), encoded.end());
  samples.resize(samples.size() + kRateHz / 4, 0.0f);
  double score = 0;
  // The encoder is given the colour card in every mode, but a grey mode is expected to return one
  // channel, so its picture is scored against the card turned grey.
  EXPECT_EQ(outcome(receive(samples), mode.grey() ? test_support::grey_picture(card) : card, &score),
            expected_outcome(mode));
  EXPECT_GE(score, 0.97) << mode.label;
}

INSTANTIATE_TEST_SUITE_P(EveryMode, RoundTrip,
                         ::testing::Values("robot8bw", "robot12bw", "robot24bw", "robot36bw", "robot12",
                                           "robot24", "robot36", "robot72", "martin1", "martin2", "martin3",
                                           "martin4", "scottie1", "scottie2", "scottie3", "scottie4",
                                           "scottiedx", "pd50", "pd90", "pd120", "pd160", "pd180", "pd240",
                                           "pd290", "sc2-60", "sc2-120", "sc2-180", "pasokon3", "pasokon5",
                                           "pasokon7"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           // GoogleTest does not accept a hyphen in a parameter's name, so sc2-60
                           // becomes sc260. Names must still differ once stripped.
                           std::string name;
                           for (const char* c = param.param; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// The sound card's clock 0.2 % off, and the receiver mistuned by +80 Hz, at 44.1 kHz.
TEST(RoundTripOffNominal, ClockErrorAndMistuningOnTheReferenceSignal) {
  struct Case {
    const char* mode;
    double clock_error;
    double offset_hz;
  };
  // The errors are tried singly, the clock in both directions, and together in the last case. A
  // clock error is a fraction that adds up with time: 0.002 over 100 seconds is 0.2 seconds.
  for (const Case& c : {Case{"martin1", 0.002, 0}, Case{"martin1", 0, 80}, Case{"scottie2", -0.002, 0},
                        Case{"pd120", 0, 80}, Case{"robot36", 0.002, 80}}) {
    test_support::ReferenceOptions options;
    options.clock_error = c.clock_error;
    options.frequency_offset_hz = c.offset_hz;
    const auto signal =
        test_support::reference_sstv_signal(*test_support::find_reference_mode(c.mode), options);
    double score = 0;
    const auto& mode = *air::sstv::find_mode(c.mode);
    // The receiver gets the rate from the options that made the signal, so the clock error is the
    // only timing difference between them.
    EXPECT_EQ(outcome(receive(signal.samples, options.sample_rate_hz), signal.sent, &score),
              expected_outcome(mode))
        << c.mode << " clock " << c.clock_error << " offset " << c.offset_hz;
    EXPECT_GE(score, 0.95) << c.mode << " clock " << c.clock_error << " offset " << c.offset_hz;
  }
}

}  // namespace
