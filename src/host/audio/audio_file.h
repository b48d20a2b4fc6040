#pragma once
// Audio files for the radio interface box: any file libsndfile reads as a receive source (mixed
// to mono, at its own rate), and WAV files for the transmitted signal, written here. libsndfile
// is loaded on the first open of a recording that needs it (the one thing that does): a plain
// 16-bit PCM WAV file is read here.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pc/box/audio.h"

namespace host {

class AudioFileSource : public pc::AudioSource {
 public:
  static constexpr int kMinimumSampleRateHz = 8000;

  // Names standard input as a recording.
  static constexpr const char* kStandardInput = "-";

  // Opens `path` (a file, a FIFO or a device, or "-" for standard input); on failure returns
  // null and puts one clear line into `error`. A stream is read once, from start to end.
  static std::unique_ptr<AudioFileSource> open(const std::string& path, std::string* error);
  // Starts loading the library that reads recordings on a thread of its own, for a run that
  // knows it will open these, so that the first open finds it loaded; not when every one is a
  // plain 16-bit WAV file, read without it.
  static void load_library_ahead(const std::vector<std::filesystem::path>& recordings);
  ~AudioFileSource() override;
  AudioFileSource(const AudioFileSource&) = delete;
  AudioFileSource& operator=(const AudioFileSource&) = delete;

  int sample_rate_hz() const override { return sample_rate_hz_; }
  size_t read(std::span<float> out) override;
  // A stream may wait on its writer for ever; a file of known length never does.
  bool can_read_ahead() const override { return announced_frames_ > 0; }

  int channels() const { return channels_; }
  // Frames the file's header announces (a truncated file delivers fewer); 0 for a stream,
  // whose length is known only at its end.
  int64_t announced_frames() const { return announced_frames_; }

 private:
  struct File;
  static std::unique_ptr<AudioFileSource> open_stream(const std::string& path, std::string* error);
  AudioFileSource(std::unique_ptr<File> file, int sample_rate_hz, int channels, int64_t frames, int format);
  bool refill();
  // Up to `wanted` frames, mixed to mono, into `mono`; 0 at the end.
  size_t read_mono(float* mono, size_t wanted);
  // Up to `wanted` frames, all channels, into `interleaved`, as libsndfile's float read gives them.
  size_t read_interleaved(float* interleaved, size_t wanted);

  std::unique_ptr<File> file_;
  int sample_rate_hz_;
  int channels_;
  int64_t announced_frames_;
  // 16-bit PCM in a container libsndfile reads as it is stored: its samples are read as integers
  // and scaled here, with the same floats and in a fraction of the library's time.
  bool sixteen_bit_;
  std::vector<int16_t> integers_;   // 16-bit frames read from the file, all channels
  size_t integer_position_ = 0;     // the first frame in integers_ not yet delivered
  size_t integer_frames_ = 0;       // frames in integers_
  std::vector<float> interleaved_;  // frames read from the file, all channels
  std::vector<float> mono_;
  size_t mono_position_ = 0;
  bool ended_ = false;
};

// The integers libsndfile writes for float samples into 16-bit PCM with clipping on (and, by
// their top bytes, into 8-bit PCM), the same for every float: each scaled to 32 bits and rounded
// to the nearest integer, ties to even, as the processor converts (beyond the 32 bits, and NaN,
// give the lowest integer), then its top 16 bits; full scale and above give the highest sample.
void pcm16_from_floats(std::span<const float> samples, int16_t* out);

class AudioFileSink : public pc::AudioSink {
 public:
  // Sample formats of the WAV file: 8-bit and 16-bit PCM, 32-bit float.
  static constexpr int kPcm8 = 8;
  static constexpr int kPcm16 = 16;
  static constexpr int kFloat32 = 32;

  // Creates the WAV file `path` (whole or not at all: see output_file.h); on failure returns
  // null and puts one clear line into `error`, naming the file as `label` (the option typed)
  // and path.
  static std::unique_ptr<AudioFileSink> open(const std::string& path, int sample_rate_hz, int bits,
                                             std::string* error, const std::string& label = {});
  ~AudioFileSink() override;
  AudioFileSink(const AudioFileSink&) = delete;
  AudioFileSink& operator=(const AudioFileSink&) = delete;

  int sample_rate_hz() const override { return sample_rate_hz_; }
  // Samples outside -1..1 are clipped. A failed write is remembered, later writes are dropped,
  // and the run is ended at once (shutdown.h).
  void write(std::span<const float> samples) override;
  // A file: the box may write it from a thread of its own.
  bool can_write_ahead() const override { return true; }
  // Finishes the header and puts the file in place. Returns false (with the reason in `error`)
  // if any write or the close failed, leaving no file. Further calls return the same answer.
  bool close(std::string* error = nullptr);
  int64_t frames_written() const { return frames_written_; }

  // The most samples a WAV file of `bits` holds: its sizes are 32 bits. A write that would pass
  // them fails as a failed write does.
  static int64_t frame_limit(int bits);
  // For tests: sinks opened from now on take at most `frames` (nullopt: frame_limit).
  static void limit_frames_for_testing(std::optional<int64_t> frames);

 private:
  struct File;
  AudioFileSink(std::unique_ptr<File> file, std::string path, int sample_rate_hz);

  std::unique_ptr<File> file_;
  std::string path_;  // as the user named it, for error lines
  int sample_rate_hz_;
  int64_t frames_written_ = 0;
  std::string failure_;
};

}  // namespace host
