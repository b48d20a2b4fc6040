#pragma once
// What the receiver's tests share: a listener that keeps what it is told, and a run of the
// receiver over a signal.
#include <string>
#include <vector>

#include "air/sstv/sstv_receiver.h"
#include "support/reference_sstv.h"

namespace sstv_test {

struct Heard : air::AirListener {
  std::vector<std::pair<std::string, double>> started;
  std::vector<air::AirPicture> pictures;
  int progress = 0;
  int abandoned = 0;
  void transmission_started(std::string_view label, double start_s) override {
    started.emplace_back(std::string(label), start_s);
  }
  void picture_progress(const air::AirPicture& partial) override {
    ++progress;
    if (partial.pixels.size() !=
        static_cast<std::size_t>(partial.width) * partial.height * partial.channels) {
      progress = -1000000;  // the partial picture's size and its pixels disagree
    }
  }
  void picture_received(air::AirPicture picture) override { pictures.push_back(std::move(picture)); }
  void transmission_abandoned(double, double) override { ++abandoned; }
};

inline test_support::ReferencePicture as_reference(const air::AirPicture& picture) {
  test_support::ReferencePicture out;
  out.width = picture.width;
  out.height = picture.height;
  out.channels = picture.channels;
  out.pixels = picture.pixels;
  return out;
}

// The receiver run over `samples` in chunks of `chunk` samples, then finished.
inline Heard receive(const std::vector<float>& samples, int rate_hz, const air::sstv::Mode* forced = nullptr,
                     std::size_t chunk = 4096) {
  Heard heard;
  air::sstv::SstvSettings settings;
  settings.sample_rate_hz = rate_hz;
  settings.forced_mode = forced;
  air::sstv::SstvReceiver receiver(settings, heard);
  for (std::size_t at = 0; at < samples.size(); at += chunk) {
    receiver.receive(std::span(samples).subspan(at, std::min(chunk, samples.size() - at)));
  }
  receiver.finish();
  return heard;
}

}  // namespace sstv_test
