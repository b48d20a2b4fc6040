#include "host/audio_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/output_file.h"
#include "host/shutdown.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host {

namespace {
constexpr sf_count_t kReadBlockFrames = 4096;
constexpr float kSixteenBitScale = 1.0f / 32768.0f;
constexpr size_t kFileReadSamples = 65536;

// Containers whose 16-bit PCM libsndfile reads as stored, converting to float by the one
// scale above; a compressed or otherwise coded format is left to the library's float read.
bool read_as_integers(int format) {
  if ((format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) return false;
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_W64:
    case SF_FORMAT_RF64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_AU:
      return true;
    default:
      return false;
  }
}

void set_error(std::string* error, std::string message) {
  if (error) *error = std::move(message);
}

std::string library_message(SNDFILE* file) {
  std::string message = sf_strerror(file);
  while (!message.empty() && (message.back() == '.' || message.back() == ' ' || message.back() == '\n'))
    message.pop_back();
  return message;
}

// Why a path cannot be read as a file, or empty if it can be opened for reading.
std::string unreadable_reason(const std::string& path) {
  std::error_code code;
  const auto status = std::filesystem::status(path, code);
  if (!std::filesystem::exists(status)) return "audio file '" + path + "' does not exist";
  if (std::filesystem::is_directory(status)) return "'" + path + "' is a directory, not an audio file";
  std::ifstream probe(path, std::ios::binary);
  if (!probe) return "cannot read audio file '" + path + "': " + std::strerror(errno);
  return {};
}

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

struct AudioFileSource::File {
  SNDFILE* handle = nullptr;
  ~File() {
    if (handle) sf_close(handle);
  }
};

// libsndfile writes through the output file, which goes back to finish the header at the close.
struct AudioFileSink::File {
  std::unique_ptr<OutputFile> output;
  SNDFILE* handle = nullptr;
  // 8- and 16-bit PCM: the samples converted here, as the library would, and written as integers.
  bool pcm = false;
  std::vector<int16_t> pcm_samples;
  ~File() {
    if (handle) sf_close(handle);
  }

  static sf_count_t length(void* data) { return static_cast<File*>(data)->output->size(); }
  static sf_count_t seek(sf_count_t offset, int whence, void* data) {
    return static_cast<File*>(data)->output->seek(offset, whence);
  }
  static sf_count_t read(void* bytes, sf_count_t count, void* data) {
    return static_cast<File*>(data)->output->read(
        std::span<uint8_t>(static_cast<uint8_t*>(bytes), static_cast<size_t>(count)));
  }
  static sf_count_t write(const void* bytes, sf_count_t count, void* data) {
    const bool written = static_cast<File*>(data)->output->write(
        std::span<const uint8_t>(static_cast<const uint8_t*>(bytes), static_cast<size_t>(count)));
    return written ? count : 0;
  }
  static sf_count_t tell(void* data) { return static_cast<File*>(data)->output->tell(); }
};

// A pipe, a socket or a device: read from the start to the end, once, without seeking.
bool is_stream(const std::string& path) {
  std::error_code code;
  const auto status = std::filesystem::status(path, code);
  return !code && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
         !std::filesystem::is_directory(status);
}

// A WAV file whose data chunk claims more bytes than the file holds was cut short (a copy or
// download that stopped). Recorders that could not finish their header write 0 or 0xFFFFFFFF
// there; such files are read as far as they go.
std::string truncation_reason(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char riff[12];
  if (!file.read(riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0)
    return {};
  file.seekg(0, std::ios::end);
  const uint64_t file_bytes = static_cast<uint64_t>(file.tellg());
  uint64_t offset = sizeof riff;
  while (offset + 8 <= file_bytes) {
    file.seekg(static_cast<std::streamoff>(offset));
    unsigned char header[8];
    if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return {};
    const uint64_t size =
        header[4] | header[5] << 8 | header[6] << 16 | static_cast<uint64_t>(header[7]) << 24;
    if (std::memcmp(header, "data", 4) == 0) {
      const uint64_t available = file_bytes - offset - 8;
      if (size != 0 && size != 0xFFFFFFFFu && size > available) {
        return "'" + path + "' is truncated: its header announces " + std::to_string(size) +
               " bytes of audio, the file holds " + std::to_string(available);
      }
      return {};
    }
    offset += 8 + size + (size & 1);  // chunks are padded to an even length
  }
  return {};
}

std::unique_ptr<AudioFileSource> AudioFileSource::open(const std::string& path, std::string* error) {
  if (path == kStandardInput || is_stream(path)) return open_stream(path, error);
  if (const std::string reason = unreadable_reason(path); !reason.empty()) {
    set_error(error, reason);
    return nullptr;
  }
  if (const std::string reason = truncation_reason(path); !reason.empty()) {
    set_error(error, reason);
    return nullptr;
  }
  SF_INFO info{};
  auto file = std::make_unique<File>();
  file->handle = sf_open(path.c_str(), SFM_READ, &info);
  if (!file->handle) {
    set_error(error, "'" + path + "' is not a readable audio file (" + library_message(nullptr) + ")");
    return nullptr;
  }
  if (info.samplerate < kMinimumSampleRateHz) {
    set_error(error, "'" + path + "' has a sample rate of " + std::to_string(info.samplerate) +
                         " Hz; at least " + std::to_string(kMinimumSampleRateHz) + " Hz is needed");
    return nullptr;
  }
  if (info.channels < 1) {
    set_error(error, "'" + path + "' has no audio channels");
    return nullptr;
  }
  if (info.frames <= 0) {
    set_error(error, "'" + path + "' contains no audio");
    return nullptr;
  }
  return std::unique_ptr<AudioFileSource>(
      new AudioFileSource(std::move(file), info.samplerate, info.channels, info.frames, info.format));
}

std::unique_ptr<AudioFileSource> AudioFileSource::open_stream(const std::string& path, std::string* error) {
  const bool standard_input = path == kStandardInput;
  const std::string name = standard_input ? "standard input" : "'" + path + "'";
  const std::string seeking_formats =
      "; formats that need seeking (FLAC, CAF and others) must be given as a file, WAV and AIFF can come "
      "through a pipe";
  if (standard_input && ::isatty(STDIN_FILENO)) {
    set_error(error, "standard input is a terminal, not a recording: pipe one in (... | korapix decode -)");
    return nullptr;
  }
  SF_INFO info{};
  auto file = std::make_unique<File>();
  if (standard_input) {
    file->handle = sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE);
  } else {
    file->handle = sf_open(path.c_str(), SFM_READ, &info);
  }
  if (!file->handle) {
    set_error(error, name + " is not readable as an audio stream (" + library_message(nullptr) + ")" +
                         seeking_formats);
    return nullptr;
  }
  if (info.samplerate < kMinimumSampleRateHz || info.channels < 1) {
    set_error(error, name + " has a sample rate of " + std::to_string(info.samplerate) + " Hz and " +
                         std::to_string(info.channels) + " channels; at least " +
                         std::to_string(kMinimumSampleRateHz) + " Hz and one channel are needed");
    return nullptr;
  }
  // A stream's header may not know its length: it is not announced. The first block is read now,
  // so that a format that cannot be read without seeking is refused here and not taken for silence.
  auto source = std::unique_ptr<AudioFileSource>(
      new AudioFileSource(std::move(file), info.samplerate, info.channels, 0, info.format));
  if (!source->refill()) {
    set_error(error, name + " gave no audio" + seeking_formats);
    return nullptr;
  }
  return source;
}

AudioFileSource::AudioFileSource(std::unique_ptr<File> file, int sample_rate_hz, int channels, int64_t frames,
                                 int format)
    : file_(std::move(file)),
      sample_rate_hz_(sample_rate_hz),
      channels_(channels),
      announced_frames_(frames),
      sixteen_bit_(read_as_integers(format)),
      interleaved_(channels == 1 ? 0
                                 : static_cast<size_t>(kReadBlockFrames) * static_cast<size_t>(channels)) {
  // A file is read in large pieces, for fewer calls into the system; a stream as it comes.
  if (sixteen_bit_) {
    const size_t piece = frames > 0 ? std::max<size_t>(1, kFileReadSamples / static_cast<size_t>(channels))
                                    : static_cast<size_t>(kReadBlockFrames);
    integers_.resize(piece * static_cast<size_t>(channels));
  }
  mono_.reserve(static_cast<size_t>(kReadBlockFrames));
}

AudioFileSource::~AudioFileSource() = default;

bool AudioFileSource::refill() {
  mono_.resize(static_cast<size_t>(kReadBlockFrames));
  mono_position_ = 0;
  const size_t frames = ended_ ? 0 : read_mono(mono_.data(), mono_.size());
  mono_.resize(frames);
  if (frames == 0) ended_ = true;  // end of the data, or the rest of a truncated file is missing
  return frames > 0;
}

size_t AudioFileSource::read_interleaved(float* interleaved, size_t wanted) {
  if (!sixteen_bit_)
    return static_cast<size_t>(
        std::max<sf_count_t>(0, sf_readf_float(file_->handle, interleaved, static_cast<sf_count_t>(wanted))));
  const auto channels = static_cast<size_t>(channels_);
  size_t done = 0;
  while (done < wanted) {
    if (integer_position_ == integer_frames_) {
      const sf_count_t got = sf_readf_short(file_->handle, integers_.data(),
                                            static_cast<sf_count_t>(integers_.size() / channels));
      integer_position_ = 0;
      integer_frames_ = static_cast<size_t>(std::max<sf_count_t>(0, got));
      if (integer_frames_ == 0) break;
    }
    const size_t frames = std::min(wanted - done, integer_frames_ - integer_position_);
    const int16_t* from = integers_.data() + integer_position_ * channels;
    float* to = interleaved + done * channels;
    // What libsndfile's float read does: full scale is 32768, and the product is exact.
    for (size_t i = 0; i < frames * channels; ++i) to[i] = static_cast<float>(from[i]) * kSixteenBitScale;
    integer_position_ += frames;
    done += frames;
  }
  return done;
}

size_t AudioFileSource::read_mono(float* mono, size_t wanted) {
  // A mono file's samples need no mixing: they are read straight into place.
  if (channels_ == 1) return read_interleaved(mono, wanted);
  const auto frames = static_cast<sf_count_t>(
      read_interleaved(interleaved_.data(), std::min(static_cast<size_t>(kReadBlockFrames), wanted)));
  const float channel_weight = 1.0f / static_cast<float>(channels_);
  for (sf_count_t frame = 0; frame < frames; ++frame) {
    const float* first = interleaved_.data() + frame * channels_;
    float sum = 0.0f;
    for (int channel = 0; channel < channels_; ++channel) sum += first[channel];
    mono[frame] = sum * channel_weight;
  }
  return static_cast<size_t>(std::max<sf_count_t>(0, frames));
}

size_t AudioFileSource::read(std::span<float> out) {
  // What the opening read of a stream left comes first; after it the file is read into place.
  const size_t kept = std::min(out.size(), mono_.size() - mono_position_);
  std::copy_n(mono_.begin() + static_cast<std::ptrdiff_t>(mono_position_), kept, out.begin());
  mono_position_ += kept;
  size_t filled = kept;
  while (filled < out.size() && !ended_) {
    const size_t frames = read_mono(out.data() + filled, out.size() - filled);
    if (frames == 0) ended_ = true;  // end of the data, or the rest of a truncated file is missing
    filled += frames;
  }
  return filled;
}

std::unique_ptr<AudioFileSink> AudioFileSink::open(const std::string& path, int sample_rate_hz, int bits,
                                                   std::string* error, const std::string& label) {
  const std::string name = output_name(label, path);
  int subtype = 0;
  switch (bits) {
    case kPcm8:
      subtype = SF_FORMAT_PCM_U8;  // 8-bit WAV data are unsigned
      break;
    case kPcm16:
      subtype = SF_FORMAT_PCM_16;
      break;
    case kFloat32:
      subtype = SF_FORMAT_FLOAT;
      break;
    default:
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
  SF_INFO info{};
  info.samplerate = sample_rate_hz;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | subtype;
  static SF_VIRTUAL_IO kThroughOutputFile{File::length, File::seek, File::read, File::write, File::tell};
  file->handle = sf_open_virtual(&kThroughOutputFile, SFM_WRITE, &info, file.get());
  if (!file->handle) {
    set_error(error, file->output->failed()
                         ? file->output->failure()
                         : name + ": cannot create the audio file (" + library_message(nullptr) + ")");
    return nullptr;
  }
  sf_command(file->handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  file->pcm = bits != kFloat32;
  return std::unique_ptr<AudioFileSink>(new AudioFileSink(std::move(file), name, sample_rate_hz));
}

AudioFileSink::AudioFileSink(std::unique_ptr<File> file, std::string path, int sample_rate_hz)
    : file_(std::move(file)), path_(std::move(path)), sample_rate_hz_(sample_rate_hz) {}

// Never closed: the run did not finish, and no file is put in place.
AudioFileSink::~AudioFileSink() = default;

void AudioFileSink::write(std::span<const float> samples) {
  if (!file_ || !failure_.empty() || samples.empty()) return;
  const auto count = static_cast<sf_count_t>(samples.size());
  sf_count_t written = 0;
  if (file_->pcm) {
    file_->pcm_samples.resize(samples.size());
    pcm16_from_floats(samples, file_->pcm_samples.data());
    written = sf_writef_short(file_->handle, file_->pcm_samples.data(), count);
  } else {
    written = sf_writef_float(file_->handle, samples.data(), count);
  }
  if (written > 0) frames_written_ += written;
  if (written != count || file_->output->failed()) {
    failure_ = file_->output->failed() ? file_->output->failure()
                                       : path_ + ": writing failed (" + library_message(file_->handle) + ")";
    shutdown::fatal_output_error(failure_);  // the transmission stops at once
  }
}

bool AudioFileSink::close(std::string* error) {
  if (file_) {
    const int result = sf_close(file_->handle);
    file_->handle = nullptr;
    std::string commit_error;
    const bool committed = file_->output->commit(&commit_error);
    file_.reset();
    if (failure_.empty() && !committed) failure_ = commit_error;
    if (failure_.empty() && result != 0) failure_ = path_ + ": finishing the audio file failed";
  }
  if (!failure_.empty()) set_error(error, failure_);
  return failure_.empty();
}

}  // namespace host
