// Audio files as the receive source: whatever the reader makes of the bytes (our own for plain
// 16-bit WAV files, libsndfile for the rest) is opened, read to the end, and passed through the
// radio interface box, whose edges must come in order.
#include <algorithm>
#include <vector>

#include "fuzz_support.h"
#include "host/audio/audio_file.h"
#include "pc/box/interface_box.h"
#include "pc/uart.h"

namespace {
namespace fs = std::filesystem;

// A minute at 44.1 kHz: enough for every file a short input can describe, and a bound on the
// time one input takes when a header announces far more than the bytes hold.
constexpr size_t kMostSamples = 60 * 44100;
constexpr size_t kReadBlockSamples = 1000;  // not the source's own block, to test its seams
constexpr pc::StationTime kEdgeSlack = pc::milliseconds(1);

class SampleSource : public pc::AudioSource {
 public:
  SampleSource(std::vector<float> samples, int sample_rate_hz)
      : samples_(std::move(samples)), sample_rate_hz_(sample_rate_hz) {}
  int sample_rate_hz() const override { return sample_rate_hz_; }
  size_t read(std::span<float> out) override {
    const size_t count = std::min(out.size(), samples_.size() - position_);
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(position_), count, out.begin());
    position_ += count;
    return count;
  }

 private:
  std::vector<float> samples_;
  int sample_rate_hz_;
  size_t position_ = 0;
};

std::vector<float> read_all_samples(host::AudioFileSource& source) {
  std::vector<float> samples;
  std::vector<float> block(kReadBlockSamples);
  while (samples.size() < kMostSamples) {
    const size_t got = source.read(block);
    if (got > block.size()) fuzz::finding("audio source filled more samples than asked for");
    if (got == 0) break;
    samples.insert(samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
  }
  return samples;
}

void check_edges(std::vector<float> samples, int sample_rate_hz) {
  const auto duration =
      static_cast<pc::StationTime>(static_cast<double>(samples.size()) * 1e9 / sample_rate_hz);
  SampleSource source(std::move(samples), sample_rate_hz);
  pc::InterfaceBox box;
  box.attach_receive_audio(&source);
  const pc::StationTime limit = duration + pc::seconds(1);
  pc::StationTime after = -1;
  for (;;) {
    const pc::StationTime edge = box.next_line_change_after(after, limit);
    if (edge == pc::Uart::kNoChange) break;
    if (edge <= after) fuzz::finding("interface box edge not after the time asked about");
    if (edge > duration + kEdgeSlack) fuzz::finding("interface box edge after the end of the audio");
    after = edge;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::ScratchDirectory scratch("audio_file");
  const fs::path file = scratch.path() / "input.wav";
  fuzz::write_file(file, std::span<const uint8_t>(data, size));
  std::string error;
  const std::unique_ptr<host::AudioFileSource> source = host::AudioFileSource::open(file.string(), &error);
  if (!source) {
    if (error.empty()) fuzz::finding("audio file refused without a reason");
    return 0;
  }
  if (source->sample_rate_hz() < host::AudioFileSource::kMinimumSampleRateHz)
    fuzz::finding("audio file opened below the minimum sample rate");
  check_edges(read_all_samples(*source), source->sample_rate_hz());
  return 0;
}
