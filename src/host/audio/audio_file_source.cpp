// Recordings as the box's receive source: read through libsndfile, or a plain 16-bit PCM WAV
// file straight from its data chunk.
#include <dlfcn.h>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "host/audio/audio_file.h"
#include "host/audio/audio_file_common.h"
#include "host/loaded_library.h"

namespace host {

using audio_file::kUnknownSize;
using audio_file::kWavePcm;
using audio_file::set_error;

namespace {
constexpr sf_count_t kReadBlockFrames = 4096;
constexpr float kSixteenBitScale = 1.0f / 32768.0f;
constexpr size_t kFileReadSamples = 65536;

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

}  // namespace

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
