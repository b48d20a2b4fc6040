#include "host/audio/audio_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "host/loaded_library.h"
#include "host/output_file.h"
#include "host/run/shutdown.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host {

namespace {
constexpr sf_count_t kReadBlockFrames = 4096;
constexpr float kSixteenBitScale = 1.0f / 32768.0f;
constexpr size_t kFileReadSamples = 65536;
// A WAV file's format codes, and the size a header written once, before its data, leaves open
// (as a recorder that could not finish its header also does).
constexpr uint16_t kWavePcm = 1;
constexpr uint16_t kWaveFloat = 3;
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;

// libsndfile reads the recordings. It and the codec libraries it needs are loaded on the first
// open of one, not at every start: nothing else of the program needs them.
struct Reader {
  decltype(&sf_open) open = nullptr;
  decltype(&sf_open_fd) open_fd = nullptr;
  decltype(&sf_readf_float) readf_float = nullptr;
  decltype(&sf_readf_short) readf_short = nullptr;
  decltype(&sf_close) close = nullptr;
  decltype(&sf_strerror) strerror = nullptr;
};

void bind_reader(LibrarySymbols& library, Reader& reader) {
  library.bind(reader.open, "sf_open");
  library.bind(reader.open_fd, "sf_open_fd");
  library.bind(reader.readf_float, "sf_readf_float");
  library.bind(reader.readf_short, "sf_readf_short");
  library.bind(reader.close, "sf_close");
  library.bind(reader.strerror, "sf_strerror");
}

LoadedLibrary<Reader> g_reader_library("libsndfile.so.1", "reads recordings", bind_reader);

// Only after reader_missing() said it is there.
const Reader& reader() { return *g_reader_library.functions(); }

// The one line when the library cannot be loaded, or empty.
std::string reader_missing(const std::string& name) {
  const std::string missing = g_reader_library.missing();
  return missing.empty() ? missing : "cannot read " + name + ": " + missing;
}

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
  std::string message = reader().strerror(file);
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

// A recording is read through libsndfile, or, when it is a plain 16-bit PCM WAV file (what the
// station, recorders and sox write), straight from its data chunk: the same frames the library
// reads, without loading it and its codecs.
struct AudioFileSource::File {
  SNDFILE* handle = nullptr;
  int descriptor = -1;  // a plain WAV file, positioned in its data chunk
  int64_t frames_left = 0;
  size_t frame_bytes = 0;
  ~File() {
    if (handle) reader().close(handle);
    if (descriptor >= 0) ::close(descriptor);
  }
  // Opens a plain WAV file at its data; false when it cannot be.
  bool open_plain(const std::string& path, uint64_t data_offset, int64_t frames, int channels);
  // Up to `frames` 16-bit frames, all channels, into `to`; 0 at the end of the data.
  int64_t read_shorts(int16_t* to, int64_t frames);
};

bool AudioFileSource::File::open_plain(const std::string& path, uint64_t data_offset, int64_t frames,
                                       int channels) {
  descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  if (::lseek(descriptor, static_cast<off_t>(data_offset), SEEK_SET) < 0) {
    ::close(descriptor);
    descriptor = -1;
    return false;
  }
  frames_left = frames;
  frame_bytes = 2 * static_cast<size_t>(channels);
  return true;
}

int64_t AudioFileSource::File::read_shorts(int16_t* to, int64_t frames) {
  if (handle) return std::max<sf_count_t>(0, reader().readf_short(handle, to, frames));
  const size_t wanted = static_cast<size_t>(std::min(frames, frames_left)) * frame_bytes;
  auto* bytes = reinterpret_cast<char*>(to);  // little-endian samples, as this machine stores them
  size_t done = 0;
  while (done < wanted) {
    const ssize_t got = ::read(descriptor, bytes + done, wanted - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the end, or an error: the rest is missing, as the library reads it
    done += static_cast<size_t>(got);
  }
  const auto whole = static_cast<int64_t>(done / frame_bytes);
  frames_left -= whole;
  return whole;
}

namespace {

uint32_t little_u32(const unsigned char* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}
uint16_t little_u16(const unsigned char* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

// What the chunks of a RIFF WAVE file say up to its data chunk, as far as the file holds them.
struct WavChunks {
  uint64_t file_bytes = 0;
  int format_chunks = 0;                   // before the data
  std::array<unsigned char, 16> format{};  // the first format chunk's fields
  bool format_read = false;                // the first one held them all
  bool odd_chunk = false;                  // a chunk of odd size before the data
  bool data_found = false;
  uint64_t data_offset = 0;  // past the data chunk's own header
  uint64_t data_size = 0;    // as its header claims
};

// Nothing when the file does not begin as a RIFF WAVE file.
std::optional<WavChunks> wav_chunks(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char riff[12];
  if (!file.read(riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0)
    return std::nullopt;
  WavChunks chunks;
  file.seekg(0, std::ios::end);
  chunks.file_bytes = static_cast<uint64_t>(file.tellg());
  uint64_t offset = sizeof riff;
  while (offset + 8 <= chunks.file_bytes) {
    file.seekg(static_cast<std::streamoff>(offset));
    unsigned char header[8];
    if (!file.read(reinterpret_cast<char*>(header), sizeof header)) break;
    const uint64_t size = little_u32(header + 4);
    if (std::memcmp(header, "data", 4) == 0) {
      chunks.data_found = true;
      chunks.data_offset = offset + 8;
      chunks.data_size = size;
      break;
    }
    if (std::memcmp(header, "fmt ", 4) == 0 && chunks.format_chunks++ == 0) {
      chunks.format_read = size >= chunks.format.size() &&
                           file.read(reinterpret_cast<char*>(chunks.format.data()), chunks.format.size());
    }
    chunks.odd_chunk |= (size & 1) != 0;
    offset += 8 + size + (size & 1);  // chunks are padded to an even length
  }
  return chunks;
}

// A WAV file whose data chunk claims more bytes than the file holds was cut short (a copy or
// download that stopped). Recorders that could not finish their header write 0 or 0xFFFFFFFF
// there; such files are read as far as they go.
std::string truncation_reason(const std::string& path, const std::optional<WavChunks>& chunks) {
  if (!chunks || !chunks->data_found) return {};
  const uint64_t size = chunks->data_size;
  const uint64_t available = chunks->file_bytes - chunks->data_offset;
  if (size != 0 && size != kUnknownSize && size > available) {
    return "'" + path + "' is truncated: its header announces " + std::to_string(size) +
           " bytes of audio, the file holds " + std::to_string(available);
  }
  return {};
}

struct PlainWav {
  int sample_rate_hz = 0;
  int channels = 0;
  int64_t frames = 0;
  uint64_t data_offset = 0;
};

constexpr int kMostPlainChannels = 64;

// The layout of a RIFF WAVE file of 16-bit PCM whose one format chunk comes before a data chunk
// of known size that the file holds, with even-sized chunks between; nullopt for anything else
// (extensible formats, other sample widths, unfinished or unusual headers), which the library
// reads.
std::optional<PlainWav> plain_wav(const std::optional<WavChunks>& chunks) {
  if constexpr (std::endian::native != std::endian::little) return std::nullopt;
  if (!chunks || !chunks->data_found || chunks->format_chunks != 1 || !chunks->format_read ||
      chunks->odd_chunk)
    return std::nullopt;
  const unsigned char* format = chunks->format.data();
  const uint16_t channels = little_u16(format + 2);
  const uint32_t rate = little_u32(format + 4);
  if (little_u16(format) != kWavePcm || channels < 1 || channels > kMostPlainChannels ||
      little_u16(format + 12) != 2 * channels || little_u16(format + 14) != 16 || rate < 1 ||
      rate > static_cast<uint32_t>(INT32_MAX))
    return std::nullopt;
  const uint64_t size = chunks->data_size;
  if (size == 0 || size == kUnknownSize || size > chunks->file_bytes - chunks->data_offset)
    return std::nullopt;
  const auto frames = static_cast<int64_t>(size / (2 * channels));
  if (frames == 0) return std::nullopt;
  return PlainWav{static_cast<int>(rate), channels, frames, chunks->data_offset};
}

}  // namespace

// A pipe, a socket or a device: read from the start to the end, once, without seeking.
bool is_stream(const std::string& path) {
  std::error_code code;
  const auto status = std::filesystem::status(path, code);
  return !code && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
         !std::filesystem::is_directory(status);
}

void AudioFileSource::load_library_ahead(const std::vector<std::filesystem::path>& recordings) {
  for (const std::filesystem::path& recording : recordings) {
    const std::string path = recording.string();
    if (path == kStandardInput || is_stream(path) || !plain_wav(wav_chunks(path))) {
      g_reader_library.load_ahead();
      return;
    }
  }
}

std::unique_ptr<AudioFileSource> AudioFileSource::open(const std::string& path, std::string* error) {
  if (path == kStandardInput || is_stream(path)) return open_stream(path, error);
  if (const std::string reason = unreadable_reason(path); !reason.empty()) {
    set_error(error, reason);
    return nullptr;
  }
  const std::optional<WavChunks> chunks = wav_chunks(path);
  if (const std::string reason = truncation_reason(path, chunks); !reason.empty()) {
    set_error(error, reason);
    return nullptr;
  }
  SF_INFO info{};
  auto file = std::make_unique<File>();
  if (const auto wav = plain_wav(chunks);
      wav && file->open_plain(path, wav->data_offset, wav->frames, wav->channels)) {
    info.samplerate = wav->sample_rate_hz;
    info.channels = wav->channels;
    info.frames = wav->frames;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  } else {
    if (const std::string reason = reader_missing("'" + path + "'"); !reason.empty()) {
      set_error(error, reason);
      return nullptr;
    }
    file->handle = reader().open(path.c_str(), SFM_READ, &info);
    if (!file->handle) {
      set_error(error, "'" + path + "' is not a readable audio file (" + library_message(nullptr) + ")");
      return nullptr;
    }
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
  if (const std::string reason = reader_missing(name); !reason.empty()) {
    set_error(error, reason);
    return nullptr;
  }
  SF_INFO info{};
  auto file = std::make_unique<File>();
  if (standard_input) {
    file->handle = reader().open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE);
  } else {
    file->handle = reader().open(path.c_str(), SFM_READ, &info);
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
    // A short file's piece is the whole file, not a large buffer cleared for nothing.
    const size_t piece = frames > 0
                             ? std::min(std::max<size_t>(1, kFileReadSamples / static_cast<size_t>(channels)),
                                        static_cast<size_t>(frames))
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
    return static_cast<size_t>(std::max<sf_count_t>(
        0, reader().readf_float(file_->handle, interleaved, static_cast<sf_count_t>(wanted))));
  const auto channels = static_cast<size_t>(channels_);
  size_t done = 0;
  while (done < wanted) {
    if (integer_position_ == integer_frames_) {
      const int64_t got =
          file_->read_shorts(integers_.data(), static_cast<int64_t>(integers_.size() / channels));
      integer_position_ = 0;
      integer_frames_ = static_cast<size_t>(got);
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

// libsndfile reads MP3 through libmpg123, which writes a line on stderr for every damaged frame
// unless a decoder is told to be quiet, and libsndfile tells it nothing. The program defines the
// decoder's constructor itself (the link exports it, so that libsndfile, loaded later, takes
// this one): the library's own, then quiet. A bad MP3 then gives the one line of the failure.
namespace {
// libmpg123's stable interface: mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0).
constexpr int kMpg123AddFlags = 2;
constexpr long kMpg123Quiet = 0x20;
constexpr int kMpg123Error = -1;
}  // namespace

extern "C" __attribute__((visibility("default"))) void* mpg123_new(const char* decoder, int* error) {
  using New = void* (*)(const char*, int*);
  using Param = int (*)(void*, int, long, double);
  static const auto [library_new, library_param] = [] {
    void* library = ::dlopen("libmpg123.so.0", RTLD_LAZY | RTLD_NOLOAD);
    New made = nullptr;
    Param param = nullptr;
    if (library) {
      void* address = ::dlsym(library, "mpg123_new");
      if (address) std::memcpy(&made, &address, sizeof made);
      address = ::dlsym(library, "mpg123_param");
      if (address) std::memcpy(&param, &address, sizeof param);
    }
    return std::pair{made, param};
  }();
  if (!library_new) {
    if (error) *error = kMpg123Error;
    return nullptr;
  }
  void* handle = library_new(decoder, error);
  if (handle && library_param) library_param(handle, kMpg123AddFlags, kMpg123Quiet, 0.0);
  return handle;
}
