// WAV files for the transmitted signal, written here: header, samples, and a float file's fact
// and peak chunks, byte for byte the files libsndfile writes for the same floats.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>

#include "host/audio/audio_file.h"
#include "host/audio/audio_file_common.h"
#include "host/output_file.h"
#include "host/shutdown.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host {

using audio_file::kUnknownSize;
using audio_file::kWaveFloat;
using audio_file::kWavePcm;
using audio_file::set_error;

namespace {

// 2^31: the float scale to 32 bits, and the least scaled float that clips high.
constexpr float kThirtyTwoBitScale = 2147483648.0f;

// As the processor's conversion of a float to a 32-bit integer in its default rounding.
int32_t nearest_int32(float value) {
  if (!(value >= -kThirtyTwoBitScale && value < kThirtyTwoBitScale)) return INT32_MIN;
  return static_cast<int32_t>(std::nearbyint(value));
}

int16_t pcm16_from_float(float sample) {
  const float scaled = sample * kThirtyTwoBitScale;
  if (scaled >= kThirtyTwoBitScale) return INT16_MAX;
  return static_cast<int16_t>(nearest_int32(scaled) >> 16);  // arithmetic: rounds down
}
}  // namespace

void pcm16_from_floats(std::span<const float> samples, int16_t* out) {
  size_t n = 0;
#if defined(__SSE2__)
  const __m128 scale = _mm_set1_ps(kThirtyTwoBitScale);
  // Four samples' top halves. Those that clip high convert to the lowest integer, whose top half
  // turned over bit by bit is the highest sample.
  const auto four = [&](const float* from) {
    const __m128 scaled = _mm_mul_ps(_mm_loadu_ps(from), scale);
    const __m128i clips = _mm_castps_si128(_mm_cmpge_ps(scaled, scale));
    return _mm_xor_si128(_mm_srai_epi32(_mm_cvtps_epi32(scaled), 16), clips);
  };
  for (; n + 8 <= samples.size(); n += 8) {
    const __m128i eight = _mm_packs_epi32(four(samples.data() + n), four(samples.data() + n + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), eight);
  }
#endif
  for (; n < samples.size(); ++n) out[n] = pcm16_from_float(samples[n]);
}

namespace {

constexpr int64_t kMostChunkBytes = 0xFFFFFFFF;  // a RIFF size is 32 bits

std::optional<int64_t> g_frame_limit_for_testing;

// A float file's header carries a fact chunk (its frames) and a peak chunk (the largest magnitude
// and its frame, with the time of writing) before the data; a PCM file's only the format.
int64_t header_bytes(int bits) { return bits == AudioFileSink::kFloat32 ? 80 : 44; }

int64_t data_bytes(int bits, int64_t frames) { return frames * (bits / 8); }

class HeaderBytes {
 public:
  void text(const char* four) { bytes_.insert(bytes_.end(), four, four + 4); }
  void u16(uint32_t value) {
    bytes_.push_back(static_cast<uint8_t>(value));
    bytes_.push_back(static_cast<uint8_t>(value >> 8));
  }
  void u32(uint32_t value) {
    u16(value & 0xFFFF);
    u16(value >> 16);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// The peak as the header stores it: magnitudes under 1e-30 as zero and an infinite one as 0.5
// (what the sink's files have always carried there), any other as the float it is.
uint32_t stored_peak(float peak) {
  if (static_cast<double>(std::fabs(peak)) < 1e-30) return 0;
  const uint32_t sign = std::signbit(peak) ? 0x80000000u : 0u;
  if (std::isinf(peak)) return sign | 0x3F000000u;
  return std::bit_cast<uint32_t>(peak);
}

struct HeaderFacts {
  int bits;
  int sample_rate_hz;
  bool sizes_known;  // false for a pipe or a device, whose header is written before the data
  int64_t frames = 0;
  float peak = 0.0f;
  int64_t peak_frame = 0;
  uint32_t written_at = 0;  // seconds since 1970
};

std::vector<uint8_t> wav_header(const HeaderFacts& facts) {
  const bool floats = facts.bits == AudioFileSink::kFloat32;
  const auto width = static_cast<uint32_t>(facts.bits / 8);
  const int64_t data = data_bytes(facts.bits, facts.frames);
  const int64_t riff = header_bytes(facts.bits) - 8 + data + (data & 1);  // data padded to even
  HeaderBytes header;
  header.text("RIFF");
  header.u32(facts.sizes_known ? static_cast<uint32_t>(riff) : kUnknownSize);
  header.text("WAVE");
  header.text("fmt ");
  header.u32(16);
  header.u16(floats ? kWaveFloat : kWavePcm);
  header.u16(1);  // mono
  header.u32(static_cast<uint32_t>(facts.sample_rate_hz));
  header.u32(static_cast<uint32_t>(facts.sample_rate_hz) * width);
  header.u16(width);
  header.u16(static_cast<uint32_t>(facts.bits));
  if (floats) {
    header.text("fact");
    header.u32(4);
    header.u32(facts.sizes_known ? static_cast<uint32_t>(facts.frames) : kUnknownSize);
    if (facts.sizes_known) {  // a stream's peak is not known when its header goes out
      header.text("PEAK");
      header.u32(16);
      header.u32(1);  // version
      header.u32(facts.written_at);
      header.u32(stored_peak(facts.peak));
      header.u32(static_cast<uint32_t>(facts.peak_frame));
    }
  }
  header.text("data");
  header.u32(facts.sizes_known ? static_cast<uint32_t>(data) : kUnknownSize);
  return header.bytes();
}

}  // namespace

int64_t AudioFileSink::frame_limit(int bits) {
  const int64_t room = kMostChunkBytes - (header_bytes(bits) - 8);
  const int64_t width = bits / 8;
  int64_t frames = room / width;
  if (data_bytes(bits, frames) % 2 == 1 && data_bytes(bits, frames) + 1 > room) --frames;  // no room to pad
  return frames;
}

void AudioFileSink::limit_frames_for_testing(std::optional<int64_t> frames) {
  g_frame_limit_for_testing = frames;
}

// The samples go out as they come through the output file, which goes back to finish the
// header at the close; a pipe or a device gets a header that leaves the sizes open.
struct AudioFileSink::File {
  std::unique_ptr<OutputFile> output;
  int bits = kPcm16;
  int sample_rate_hz = 0;
  bool seekable = true;
  int64_t frame_limit = 0;
  // 8- and 16-bit PCM: the samples converted as pcm16_from_floats says, 8-bit ones offset to
  // unsigned as WAV stores them.
  std::vector<int16_t> integers;
  std::vector<uint8_t> bytes;
  // Float files: the largest magnitude so far and its frame. Each write's own largest (its first
  // when it repeats; NaN as the write's first sample hides the rest of that write) replaces it
  // only when larger, as the files this sink writes have always said.
  float peak = 0.0f;
  int64_t peak_frame = 0;

  HeaderFacts header_facts(int64_t frames) const {
    return HeaderFacts{.bits = bits,
                       .sample_rate_hz = sample_rate_hz,
                       .sizes_known = seekable,
                       .frames = frames,
                       .peak = peak,
                       .peak_frame = peak_frame,
                       .written_at = static_cast<uint32_t>(std::time(nullptr))};
  }

  bool write(std::span<const uint8_t> data) { return output->write(data); }
  template <typename T>
  bool write_samples(std::span<const T> samples) {
    static_assert(std::endian::native == std::endian::little, "WAV samples are little-endian");
    return write(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(samples.data()), samples.size_bytes()));
  }

  void note_peak(std::span<const float> samples, int64_t first_frame) {
    float largest = std::fabs(samples[0]);
    size_t at = 0;
    for (size_t n = 1; n < samples.size(); ++n) {
      if (largest < std::fabs(samples[n])) {
        largest = std::fabs(samples[n]);
        at = n;
      }
    }
    if (largest > peak) {
      peak = largest;
      peak_frame = first_frame + static_cast<int64_t>(at);
    }
  }
};

std::unique_ptr<AudioFileSink> AudioFileSink::open(const std::string& path, int sample_rate_hz, int bits,
                                                   std::string* error, const std::string& label) {
  const std::string name = output_name(label, path);
  if (bits != kPcm8 && bits != kPcm16 && bits != kFloat32) {
    set_error(error,
              name + ": audio format of " + std::to_string(bits) + " bits is not offered (8, 16 or 32)");
    return nullptr;
  }
  if (sample_rate_hz < AudioFileSource::kMinimumSampleRateHz) {
    set_error(error, name + ": sample rate " + std::to_string(sample_rate_hz) + " Hz is too low (at least " +
                         std::to_string(AudioFileSource::kMinimumSampleRateHz) + " Hz)");
    return nullptr;
  }
  auto file = std::make_unique<File>();
  file->output = OutputFile::create(path, label, error);
  if (!file->output) return nullptr;
  file->bits = bits;
  file->sample_rate_hz = sample_rate_hz;
  file->seekable = file->output->seek(0, SEEK_SET) == 0;
  file->frame_limit = g_frame_limit_for_testing.value_or(frame_limit(bits));
  // The header of an empty file; a file's is written again with its sizes at the close.
  if (!file->write(wav_header(file->header_facts(0)))) {
    set_error(error, file->output->failure());
    return nullptr;
  }
  return std::unique_ptr<AudioFileSink>(new AudioFileSink(std::move(file), name, sample_rate_hz));
}

AudioFileSink::AudioFileSink(std::unique_ptr<File> file, std::string path, int sample_rate_hz)
    : file_(std::move(file)), path_(std::move(path)), sample_rate_hz_(sample_rate_hz) {}

// Never closed: the run did not finish, and no file is put in place.
AudioFileSink::~AudioFileSink() = default;

void AudioFileSink::write(std::span<const float> samples) {
  if (!file_ || !failure_.empty() || samples.empty()) return;
  bool written = false;
  if (frames_written_ + static_cast<int64_t>(samples.size()) > file_->frame_limit) {
    failure_ = path_ + ": too long for a WAV file, whose sizes stop at 4 GiB (" +
               std::to_string(file_->frame_limit) + " samples at " + std::to_string(file_->bits) + " bits)";
  } else if (file_->bits == kFloat32) {
    file_->note_peak(samples, frames_written_);
    written = file_->write_samples(samples);
  } else {
    file_->integers.resize(samples.size());
    pcm16_from_floats(samples, file_->integers.data());
    if (file_->bits == kPcm16) {
      written = file_->write_samples(std::span<const int16_t>(file_->integers));
    } else {
      file_->bytes.resize(samples.size());
      for (size_t n = 0; n < samples.size(); ++n)
        file_->bytes[n] = static_cast<uint8_t>((file_->integers[n] >> 8) + 128);
      written = file_->write(file_->bytes);
    }
  }
  if (written) {
    frames_written_ += static_cast<int64_t>(samples.size());
    return;
  }
  if (failure_.empty()) failure_ = file_->output->failure();
  shutdown::fatal_output_error(failure_);  // the transmission stops at once
}

bool AudioFileSink::close(std::string* error) {
  if (file_) {
    if (failure_.empty() && file_->seekable) {
      // An odd number of bytes is padded to an even length, as RIFF chunks are.
      const uint8_t pad = 0;
      if (data_bytes(file_->bits, frames_written_) % 2 == 1) file_->write(std::span<const uint8_t>(&pad, 1));
      if (file_->output->seek(0, SEEK_SET) == 0)
        file_->write(wav_header(file_->header_facts(frames_written_)));
    }
    std::string commit_error;
    // A sink that failed leaves no file.
    const bool committed = failure_.empty() && file_->output->commit(&commit_error);
    file_.reset();
    if (failure_.empty() && !committed) failure_ = commit_error;
  }
  if (!failure_.empty()) set_error(error, failure_);
  return failure_.empty();
}

}  // namespace host
