#include "host/audio/audio_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/korapix_program.h"
#include "support/samples.h"

namespace host {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t kWavePcm = 1;
constexpr uint16_t kWaveFloat = 3;

void put16(std::vector<uint8_t>& bytes, uint32_t value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}
void put32(std::vector<uint8_t>& bytes, uint32_t value) {
  put16(bytes, value & 0xFFFF);
  put16(bytes, value >> 16);
}
void put_chunk(std::vector<uint8_t>& bytes, const char* id, const std::vector<uint8_t>& body) {
  bytes.insert(bytes.end(), id, id + 4);
  put32(bytes, static_cast<uint32_t>(body.size()));
  bytes.insert(bytes.end(), body.begin(), body.end());
  if (body.size() % 2) bytes.push_back(0);
}

struct WavLayout {
  uint16_t format = kWavePcm;
  uint16_t channels = 1;
  uint32_t rate_hz = 44100;
  uint16_t bits = 16;
  bool chunks_around_data = false;  // LIST before the data, junk after it
  uint32_t claimed_data_bytes = 0;  // 0: the real size
};

// A WAV file built byte by byte, so that the reader meets layouts our writer never makes.
std::vector<uint8_t> wav_bytes(const WavLayout& layout, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> format;
  put16(format, layout.format);
  put16(format, layout.channels);
  put32(format, layout.rate_hz);
  const uint16_t block_align = static_cast<uint16_t>(layout.channels * layout.bits / 8);
  put32(format, layout.rate_hz * block_align);
  put16(format, block_align);
  put16(format, layout.bits);
  std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
  put_chunk(body, "fmt ", format);
  if (layout.chunks_around_data)
    put_chunk(body, "LIST", {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 2, 0, 0, 0, 'x', 0});
  body.insert(body.end(), {'d', 'a', 't', 'a'});
  put32(body, layout.claimed_data_bytes ? layout.claimed_data_bytes : static_cast<uint32_t>(data.size()));
  body.insert(body.end(), data.begin(), data.end());
  if (data.size() % 2) body.push_back(0);
  if (layout.chunks_around_data) put_chunk(body, "junk", std::vector<uint8_t>(37, 0xAA));
  std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
  put32(file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

class AudioFileTest : public ::testing::Test {
 protected:
  fs::path directory = fs::temp_directory_path() / unique_directory_name();

  AudioFileTest() { fs::create_directories(directory); }

  static std::string unique_directory_name() {
    std::string name =
        std::string("korapix_audio_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return name + "_" + std::to_string(std::random_device{}());
  }
  ~AudioFileTest() override { fs::remove_all(directory); }

  std::string path(const std::string& name) const { return (directory / name).string(); }

  std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path(name);
  }

  static std::vector<float> read_all(AudioFileSource& source, size_t piece = 1000) {
    std::vector<float> all;
    std::vector<float> buffer(piece);
    while (const size_t got = source.read(buffer))
      all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    return all;
  }

  static std::unique_ptr<AudioFileSource> open_ok(const std::string& file) {
    std::string error;
    auto source = AudioFileSource::open(file, &error);
    EXPECT_TRUE(source) << error;
    return source;
  }

  static std::string open_error(const std::string& file) {
    std::string error;
    EXPECT_FALSE(AudioFileSource::open(file, &error));
    return error;
  }
};

struct RoundTripCase {
  int rate_hz;
  int bits;
  double tolerance;  // one step of the format
};

class AudioRoundTripTest : public AudioFileTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(AudioRoundTripTest, WrittenSignalReadsBack) {
  const RoundTripCase& c = GetParam();
  std::vector<float> signal(static_cast<size_t>(c.rate_hz / 2));
  for (size_t n = 0; n < signal.size(); ++n)
    signal[n] = static_cast<float>(
        0.5 * std::sin(2 * std::numbers::pi * 1900.0 * static_cast<double>(n) / c.rate_hz));
  std::string error;
  auto sink = AudioFileSink::open(path("out.wav"), c.rate_hz, c.bits, &error);
  ASSERT_TRUE(sink) << error;
  EXPECT_EQ(sink->sample_rate_hz(), c.rate_hz);
  sink->write(std::span<const float>(signal).first(1000));  // in pieces, as the box writes
  sink->write(std::span<const float>(signal).subspan(1000));
  EXPECT_EQ(sink->frames_written(), static_cast<int64_t>(signal.size()));
  ASSERT_TRUE(sink->close(&error)) << error;

  auto source = open_ok(path("out.wav"));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->sample_rate_hz(), c.rate_hz);
  EXPECT_EQ(source->channels(), 1);
  const std::vector<float> back = read_all(*source, 333);
  ASSERT_EQ(back.size(), signal.size());
  for (size_t n = 0; n < signal.size(); ++n) ASSERT_NEAR(back[n], signal[n], c.tolerance) << n;
}

INSTANTIATE_TEST_SUITE_P(RatesAndFormats, AudioRoundTripTest,
                         ::testing::Values(RoundTripCase{44100, 16, 1.0 / 32768},
                                           RoundTripCase{8000, 16, 1.0 / 32768},
                                           RoundTripCase{44100, 8, 1.0 / 128},
                                           RoundTripCase{8000, 8, 1.0 / 128}, RoundTripCase{44100, 32, 0.0},
                                           RoundTripCase{11025, 32, 0.0}));

TEST_F(AudioFileTest, SinkClipsInsteadOfWrappingAround) {
  std::string error;
  auto sink = AudioFileSink::open(path("loud.wav"), 8000, 16, &error);
  ASSERT_TRUE(sink) << error;
  const std::vector<float> loud = {1.5f, -1.5f, 0.25f};
  sink->write(loud);
  ASSERT_TRUE(sink->close());
  auto source = open_ok(path("loud.wav"));
  const auto back = read_all(*source);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_GT(back[0], 0.99f);
  EXPECT_LT(back[1], -0.99f);
  EXPECT_NEAR(back[2], 0.25f, 1e-4);
}

TEST_F(AudioFileTest, TwentyFourBitWithChunksAroundTheDataReads) {
  std::vector<uint8_t> data;
  for (const int32_t value : {0x400000, -0x200000, 0x000001, -0x800000}) {
    const auto bits = static_cast<uint32_t>(value);
    for (const int shift : {0, 8, 16}) data.push_back(static_cast<uint8_t>(bits >> shift));
  }
  const auto file =
      write_file("deep.wav", wav_bytes({.rate_hz = 22050, .bits = 24, .chunks_around_data = true}, data));
  auto source = open_ok(file);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->sample_rate_hz(), 22050);
  const auto back = read_all(*source);
  ASSERT_EQ(back.size(), 4u);
  EXPECT_NEAR(back[0], 0.5f, 1e-6);
  EXPECT_NEAR(back[1], -0.25f, 1e-6);
  EXPECT_NEAR(back[2], 0.0f, 1e-6);
  EXPECT_NEAR(back[3], -1.0f, 1e-6);
}

TEST_F(AudioFileTest, StereoIsMixedToMono) {
  std::vector<uint8_t> data;
  for (const int value : {16384, -8192, -16384, -16384}) put16(data, static_cast<uint16_t>(value));
  const auto file = write_file("stereo.wav", wav_bytes({.channels = 2}, data));
  auto source = open_ok(file);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->channels(), 2);
  const auto back = read_all(*source);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_NEAR(back[0], 0.125f, 1e-6);
  EXPECT_NEAR(back[1], -0.5f, 1e-6);
}

// What libsndfile's own float read gives for a file, mixed to mono as the source mixes.
std::vector<float> library_mono(const std::string& file, SF_INFO* opened = nullptr) {
  SF_INFO info{};
  SNDFILE* in = sf_open(file.c_str(), SFM_READ, &info);
  EXPECT_TRUE(in) << file;
  if (!in) return {};
  if (opened) *opened = info;
  std::vector<float> interleaved(static_cast<size_t>(info.frames * info.channels));
  const sf_count_t frames = sf_readf_float(in, interleaved.data(), info.frames);
  sf_close(in);
  std::vector<float> mono(static_cast<size_t>(std::max<sf_count_t>(0, frames)));
  for (size_t frame = 0; frame < mono.size(); ++frame) {
    float sum = 0.0f;
    for (int channel = 0; channel < info.channels; ++channel)
      sum += interleaved[frame * static_cast<size_t>(info.channels) + static_cast<size_t>(channel)];
    mono[frame] = info.channels == 1 ? sum : sum * (1.0f / static_cast<float>(info.channels));
  }
  return mono;
}

// 16-bit files are read as integers, in large pieces, and scaled by the source itself: every
// value, in every container and channel count that takes that way, gives the floats libsndfile's
// own float read gives, bit for bit, however the reads are cut.
TEST_F(AudioFileTest, SixteenBitReadsAsTheLibraryReadsIt) {
  std::vector<short> every_value;  // twice over, so that the source's own large reads are crossed
  for (int round = 0; round < 2; ++round)
    for (int value = -32768; value <= 32767; ++value) every_value.push_back(static_cast<short>(value));
  every_value.insert(every_value.end(), {32767, -32768});  // ends at the extremes
  struct Case {
    const char* name;
    int format;
    int channels;
  };
  const Case cases[] = {
      {"mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1},
      {"stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
      {"three.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 3},
      {"big_endian.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1},
      {"coded.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1},  // left to the library
      {"eight.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1},
  };
  for (const Case& c : cases) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = c.channels;
    info.format = c.format;
    SNDFILE* out = sf_open(path(c.name).c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(out) << c.name;
    const auto frames = static_cast<sf_count_t>(every_value.size() / static_cast<size_t>(c.channels));
    sf_writef_short(out, every_value.data(), frames);
    sf_close(out);

    const std::vector<float> expected = library_mono(path(c.name));
    ASSERT_EQ(expected.size(), static_cast<size_t>(frames)) << c.name;
    for (const size_t piece : {size_t{4096}, size_t{1000}, size_t{9001}}) {
      auto source = open_ok(path(c.name));
      ASSERT_TRUE(source);
      const std::vector<float> back = read_all(*source, piece);
      ASSERT_EQ(back.size(), expected.size()) << c.name;
      EXPECT_EQ(std::memcmp(back.data(), expected.data(), back.size() * sizeof(float)), 0)
          << c.name << " in pieces of " << piece;
    }
  }
}

// An MP3 whose frames are damaged: the decoder's own complaints about each frame stay off the
// terminal, and the run says its one line. An undamaged one reads as the library reads it.
TEST_F(AudioFileTest, ADamagedMp3GivesOneLine) {
  std::vector<short> tone(48000);
  for (size_t n = 0; n < tone.size(); ++n)
    tone[n] =
        static_cast<short>(12000 * std::sin(2 * std::numbers::pi * 1900.0 * static_cast<double>(n) / 48000));
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  SNDFILE* out = sf_open(path("tone.mp3").c_str(), SFM_WRITE, &info);
  if (!out) GTEST_SKIP() << "this libsndfile writes no MP3";
  sf_writef_short(out, tone.data(), static_cast<sf_count_t>(tone.size()));
  sf_close(out);
  const std::vector<float> expected = library_mono(path("tone.mp3"));
  auto source = open_ok(path("tone.mp3"));
  ASSERT_TRUE(source);
  const std::vector<float> back = read_all(*source, 4096);
  ASSERT_EQ(back.size(), expected.size());
  EXPECT_EQ(std::memcmp(back.data(), expected.data(), back.size() * sizeof(float)), 0);

  std::vector<char> bytes;
  {
    std::ifstream in(path("tone.mp3"), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::mt19937 random(7);
  for (size_t at = bytes.size() / 4; at < bytes.size(); at += 97) bytes[at] = static_cast<char>(random());
  std::ofstream(path("damaged.mp3"), std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const auto outcome = test_support::run_korapix("decode damaged.mp3 -o out.png", directory);
  EXPECT_EQ(outcome.output, "korapix: damaged.mp3: no picture received\n");
  EXPECT_EQ(outcome.exit_code, 1);
}

// A plain 16-bit WAV file is read without the library, straight from its data chunk; every
// layout gives the library's own frames, rate and channels: chunks before and after the data,
// a data chunk that ends in part of a frame or claims less than follows it, and those the
// library is left to (an unfinished header, an odd chunk before the data, 8 bits).
TEST_F(AudioFileTest, PlainWavLayoutsReadAsTheLibraryReadsThem) {
  std::vector<uint8_t> samples;
  for (int i = 0; i < 6001; ++i) put16(samples, static_cast<uint16_t>(i * 7919 - 32768));
  const std::vector<uint8_t> odd_bytes(samples.begin(), samples.end() - 1);
  std::vector<uint8_t> odd_chunk_first = wav_bytes({}, samples);
  const std::vector<uint8_t> note = {'I', 'N', 'F', 'O', 'x'};  // five bytes, padded
  std::vector<uint8_t> odd_chunk;
  put_chunk(odd_chunk, "LIST", note);
  odd_chunk_first.insert(odd_chunk_first.begin() + 36, odd_chunk.begin(), odd_chunk.end());  // after fmt
  std::vector<uint8_t> riff_size;
  put32(riff_size, static_cast<uint32_t>(odd_chunk_first.size() - 8));
  std::copy(riff_size.begin(), riff_size.end(), odd_chunk_first.begin() + 4);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"mono.wav", wav_bytes({.rate_hz = 11025}, samples)},
      {"around.wav", wav_bytes({.rate_hz = 8000, .chunks_around_data = true}, samples)},
      {"three.wav", wav_bytes({.channels = 3, .rate_hz = 48000}, samples)},
      {"part_frame.wav", wav_bytes({.channels = 2}, odd_bytes)},
      {"claims_less.wav", wav_bytes({.claimed_data_bytes = 2000}, samples)},
      {"unfinished.wav", wav_bytes({.claimed_data_bytes = 0xFFFFFFFF}, samples)},
      {"odd_chunk.wav", odd_chunk_first},
      {"eight.wav", wav_bytes({.bits = 8}, samples)},
  };
  for (const Case& c : cases) {
    const std::string file = write_file(c.name, c.bytes);
    SF_INFO info{};
    const std::vector<float> expected = library_mono(file, &info);
    ASSERT_FALSE(expected.empty()) << c.name;
    auto source = open_ok(file);
    ASSERT_TRUE(source) << c.name;
    EXPECT_EQ(source->sample_rate_hz(), info.samplerate) << c.name;
    EXPECT_EQ(source->channels(), info.channels) << c.name;
    EXPECT_EQ(source->announced_frames(), info.frames) << c.name;
    const std::vector<float> back = read_all(*source, 777);
    ASSERT_EQ(back.size(), expected.size()) << c.name;
    EXPECT_EQ(std::memcmp(back.data(), expected.data(), back.size() * sizeof(float)), 0) << c.name;
  }
}

// libsndfile's own float write into 8- or 16-bit PCM with clipping on, in memory: the data bytes.
std::vector<uint8_t> library_pcm_bytes(const std::vector<float>& samples, int bits) {
  struct Memory {
    std::vector<uint8_t> bytes;
    sf_count_t position = 0;
  } memory;
  SF_VIRTUAL_IO io{
      [](void* data) { return static_cast<sf_count_t>(static_cast<Memory*>(data)->bytes.size()); },
      [](sf_count_t offset, int whence, void* data) {
        auto* m = static_cast<Memory*>(data);
        const sf_count_t base = whence == SEEK_SET   ? 0
                                : whence == SEEK_CUR ? m->position
                                                     : static_cast<sf_count_t>(m->bytes.size());
        return m->position = base + offset;
      },
      [](void*, sf_count_t, void*) { return sf_count_t{0}; },
      [](const void* bytes, sf_count_t count, void* data) {
        auto* m = static_cast<Memory*>(data);
        const auto end = static_cast<size_t>(m->position + count);
        if (end > m->bytes.size()) m->bytes.resize(end);
        std::memcpy(m->bytes.data() + m->position, bytes, static_cast<size_t>(count));
        m->position += count;
        return count;
      },
      [](void* data) { return static_cast<Memory*>(data)->position; }};
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_RAW | (bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
  SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
  EXPECT_TRUE(file) << sf_strerror(nullptr);
  if (!file) return {};
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  return memory.bytes;
}

float float_of_bits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Our conversion gives libsndfile's integers for every float of the binades where its rounding,
// its clipping and its 8-bit top byte turn (at 2^-32, 2^-16 and 2^-8 of full scale, below it and
// up to twice it), for a sparse walk through all the others, and for the edge values; the 8-bit
// samples are the 16-bit ones' top bytes, offset as WAV stores them.
TEST(PcmConversion, GivesTheLibrarysIntegersForEveryFloat) {
  std::vector<std::vector<float>> batches;
  batches.push_back({0.0f, -0.0f, 1.0f, -1.0f, std::nextafter(1.0f, 0.0f), std::nextafter(1.0f, 2.0f), 0.5f,
                     -0.5f, 1e-45f, -1e-45f, std::numeric_limits<float>::max(),
                     -std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity(),
                     -std::numeric_limits<float>::infinity(),
                     std::numeric_limits<float>::quiet_NaN()});  // an odd count: the last go one at a time
  batches.emplace_back();
  for (uint64_t bits = 0; bits < (uint64_t{1} << 32); bits += 4099)
    batches.back().push_back(float_of_bits(uint32_t(bits)));
  for (const int exponent : {-32, -16, -8, -1, 0}) {
    const auto first = std::bit_cast<uint32_t>(std::ldexp(1.0f, exponent));
    const auto last = std::bit_cast<uint32_t>(std::ldexp(1.0f, exponent + 1));
    for (const float sign : {1.0f, -1.0f}) {
      batches.emplace_back();
      for (uint32_t bits = first; bits < last; ++bits) batches.back().push_back(sign * float_of_bits(bits));
    }
  }
  for (const std::vector<float>& floats : batches) {
    std::vector<int16_t> ours(floats.size());
    pcm16_from_floats(floats, ours.data());
    const std::vector<uint8_t> sixteen = library_pcm_bytes(floats, 16);
    const std::vector<uint8_t> eight = library_pcm_bytes(floats, 8);
    ASSERT_EQ(sixteen.size(), 2 * floats.size());
    ASSERT_EQ(eight.size(), floats.size());
    for (size_t n = 0; n < floats.size(); ++n) {
      const auto library = static_cast<int16_t>(sixteen[2 * n] | sixteen[2 * n + 1] << 8);
      ASSERT_EQ(ours[n], library) << std::hexfloat << floats[n];
      ASSERT_EQ(static_cast<uint8_t>((ours[n] >> 8) + 128), eight[n]) << std::hexfloat << floats[n];
    }
  }
}

std::vector<char> file_bytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// The file libsndfile writes from the same floats, in the same writes, with clipping on.
void write_library_file(const std::string& name, int rate_hz, int bits,
                        const std::vector<std::vector<float>>& writes) {
  SF_INFO info{};
  info.samplerate = rate_hz;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | (bits == 8    ? SF_FORMAT_PCM_U8
                                 : bits == 16 ? SF_FORMAT_PCM_16
                                              : SF_FORMAT_FLOAT);
  SNDFILE* file = sf_open(name.c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(file) << sf_strerror(nullptr);
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  for (const std::vector<float>& write : writes)
    ASSERT_EQ(sf_writef_float(file, write.data(), static_cast<sf_count_t>(write.size())),
              static_cast<sf_count_t>(write.size()));
  ASSERT_EQ(sf_close(file), 0);
}

// Where a float file's peak chunk keeps the time it was written.
constexpr size_t kPeakTimeOffset = 0x3C;

uint32_t le32_at(const std::vector<char>& bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t n = 0; n < 4; ++n)
    value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + n])) << (8 * n);
  return value;
}

struct SinkCase {
  const char* name;
  std::vector<std::vector<float>> writes;  // as the box hands them over
};

std::vector<std::vector<float>> tone_in_pieces() {
  std::vector<float> samples;
  for (int n = 0; n < 20000; ++n)
    samples.push_back(static_cast<float>((0.5 + n / 20000.0) * std::sin(n * 0.137)));
  for (const float edge : {1.0f, -1.0f, 1.5f, -1.5f, 0.0f, -0.0f, 1e-7f, -1e-7f}) samples.push_back(edge);
  std::vector<std::vector<float>> writes;
  for (size_t done = 0; done < samples.size(); done += 999)  // writes of odd sizes
    writes.emplace_back(
        samples.begin() + static_cast<std::ptrdiff_t>(done),
        samples.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(done + 999, samples.size())));
  return writes;
}

// The sink's files are byte for byte the files libsndfile writes from the floats, in every format
// and at every rate, at the edges of the format: no samples, an odd number of bytes (padded),
// samples outside -1..1 (clipped in PCM, kept in float), NaN, infinities, -0.0, and the float
// file's peak chunk, which each write updates by its own largest sample.
TEST_F(AudioFileTest, FilesAreTheLibrarysFiles) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float most = std::numeric_limits<float>::max();
  const std::vector<SinkCase> cases = {
      {"tone", tone_in_pieces()},
      {"nothing", {}},
      {"one sample", {{0.5f}}},
      {"three samples", {{0.5f, -0.5f, 0.25f}}},
      {"outside full scale", {{1.5f, -2.5f, 0.25f}, {3.0f}}},
      {"NaN first", {{nan, 0.5f, 0.7f}}},
      {"NaN first in a later write", {{0.1f}, {nan, 0.9f, 0.2f}}},
      {"NaN amid", {{0.1f, nan, 0.7f}}},
      {"infinities", {{0.1f, -inf, 0.7f}, {inf, 2.0f}}},
      {"negative zero", {{-0.0f, -0.0f, -0.0f}}},
      {"largest repeats", {{0.1f, 0.7f, -0.7f, 0.7f}, {0.7f, -0.7f}}},
      {"larger later", {{0.1f, 0.7f}, {0.2f, 0.8f}, {0.8f}}},
      {"tiny peak", {{1e-35f, -1e-31f}}},
      {"peak just over 1e-30", {{2e-30f}}},
      {"largest floats", {{most, -most, 1e-45f}}},
  };
  for (const int rate_hz : {8000, 11025, 44100, 48000}) {
    for (const int bits : {8, 16, 32}) {
      for (const SinkCase& c : cases) {
        const std::string label =
            std::string(c.name) + ", " + std::to_string(bits) + " bits, " + std::to_string(rate_hz) + " Hz";
        const std::string ours_path = path("ours.wav");
        const auto started = static_cast<uint32_t>(std::time(nullptr));
        std::string error;
        auto sink = AudioFileSink::open(ours_path, rate_hz, bits, &error);
        ASSERT_TRUE(sink) << error;
        for (const std::vector<float>& write : c.writes) sink->write(write);
        ASSERT_TRUE(sink->close(&error)) << error;
        const auto finished = static_cast<uint32_t>(std::time(nullptr));
        write_library_file(path("library.wav"), rate_hz, bits, c.writes);
        std::vector<char> ours = file_bytes(ours_path);
        const std::vector<char> library = file_bytes(path("library.wav"));
        ASSERT_GE(ours.size(), 44u) << label;
        if (bits == 32) {
          ASSERT_GE(ours.size(), kPeakTimeOffset + 4) << label;
          const uint32_t stamp = le32_at(ours, kPeakTimeOffset);
          EXPECT_GE(stamp, started) << label;
          EXPECT_LE(stamp, finished) << label;
          std::copy_n(library.begin() + kPeakTimeOffset, 4, ours.begin() + kPeakTimeOffset);
        }
        EXPECT_TRUE(ours == library) << label;
      }
    }
  }
}

// The largest file of each format still has sizes that fit their 32 bits, one sample more would
// not; a sink refuses the write that would pass its limit, as a failed write, leaving no file.
TEST_F(AudioFileTest, SizesNeverPassWhatTheHeaderHolds) {
  struct Case {
    int bits;
    int64_t header_bytes;
  };
  for (const Case c : {Case{8, 44}, Case{16, 44}, Case{32, 80}}) {
    const auto riff_size = [&](int64_t frames) {
      const int64_t data = frames * (c.bits / 8);
      return c.header_bytes - 8 + data + (data & 1);
    };
    const int64_t limit = AudioFileSink::frame_limit(c.bits);
    EXPECT_LE(riff_size(limit), int64_t{0xFFFFFFFF}) << c.bits;
    EXPECT_GT(riff_size(limit + 1), int64_t{0xFFFFFFFF}) << c.bits;
  }
  struct Limit {
    Limit() { AudioFileSink::limit_frames_for_testing(1000); }
    ~Limit() { AudioFileSink::limit_frames_for_testing(std::nullopt); }
  } limit;
  for (const int bits : {8, 16, 32}) {
    std::string error;
    auto full = AudioFileSink::open(path("full.wav"), 8000, bits, &error);
    ASSERT_TRUE(full) << error;
    full->write(std::vector<float>(1000, 0.25f));
    EXPECT_TRUE(full->close(&error)) << error;
    auto over = AudioFileSink::open(path("over.wav"), 8000, bits, &error, "-o");
    ASSERT_TRUE(over) << error;
    over->write(std::vector<float>(999, 0.25f));
    over->write(std::vector<float>(2, 0.25f));
    EXPECT_EQ(over->frames_written(), 999);
    over->write(std::vector<float>(1, 0.25f));  // dropped: the sink has failed
    EXPECT_EQ(over->frames_written(), 999);
    EXPECT_FALSE(over->close(&error));
    EXPECT_EQ(error.rfind("-o " + path("over.wav") + ": too long for a WAV file", 0), 0u) << error;
    EXPECT_NE(error.find("4 GiB"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(path("over.wav"))) << bits;
    EXPECT_EQ(fs::file_size(path("full.wav")),
              static_cast<uintmax_t>(bits == 32 ? 80 : 44) + 1000 * (bits / 8));
  }
}

TEST_F(AudioFileTest, FloatWavFromAnotherWriterReads) {
  std::vector<uint8_t> data;
  for (const float value : {0.75f, -0.125f}) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    put32(data, bits);
  }
  const auto file =
      write_file("float.wav", wav_bytes({.format = kWaveFloat, .rate_hz = 48000, .bits = 32}, data));
  auto source = open_ok(file);
  ASSERT_TRUE(source);
  const auto back = read_all(*source);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_FLOAT_EQ(back[0], 0.75f);
  EXPECT_FLOAT_EQ(back[1], -0.125f);
}

TEST_F(AudioFileTest, TruncatedDataIsAClearError) {
  std::vector<uint8_t> data;
  for (int n = 0; n < 1000; ++n) put16(data, static_cast<uint16_t>(n));
  const auto file = write_file("cut.wav", wav_bytes({.claimed_data_bytes = 20000 * 2}, data));
  const std::string error = open_error(file);
  EXPECT_NE(error.find("truncated"), std::string::npos) << error;
  EXPECT_NE(error.find("40000"), std::string::npos) << error;
}

// A recorder that stopped before it could finish the header leaves a placeholder length.
TEST_F(AudioFileTest, UnfinishedHeaderReadsWhatIsThere) {
  std::vector<uint8_t> data;
  for (int n = 0; n < 1000; ++n) put16(data, static_cast<uint16_t>(n));
  const auto file = write_file("unfinished.wav", wav_bytes({.claimed_data_bytes = 0xFFFFFFFFu}, data));
  auto source = open_ok(file);
  ASSERT_TRUE(source);
  const auto back = read_all(*source, 4096);
  ASSERT_EQ(back.size(), 1000u);
  EXPECT_NEAR(back[999], 999.0f / 32768, 1e-6);
  std::vector<float> more(10);
  EXPECT_EQ(source->read(more), 0u);  // stays ended
}

struct BadFileCase {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* message_part;
};

class AudioBadFileTest : public AudioFileTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(AudioBadFileTest, OpenFailsWithAClearMessage) {
  const BadFileCase& c = GetParam();
  const auto file = write_file(std::string(c.name) + ".wav", c.bytes);
  const std::string error = open_error(file);
  EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
  EXPECT_NE(error.find(file), std::string::npos) << error;
}

std::vector<uint8_t> text_bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> cut_header() {
  auto bytes = wav_bytes({}, std::vector<uint8_t>(100, 0));
  bytes.resize(22);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Files, AudioBadFileTest,
    ::testing::Values(
        BadFileCase{"text", text_bytes("this is a note, not a recording\n"), "not a readable audio file"},
        BadFileCase{"empty", {}, "not a readable audio file"},
        BadFileCase{"cut_header", cut_header(), "not a readable audio file"},
        BadFileCase{"slow_rate", wav_bytes({.rate_hz = 4000}, std::vector<uint8_t>(100, 0)), "8000 Hz"},
        BadFileCase{"no_samples", wav_bytes({}, {}), "contains no audio"}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(AudioFileTest, SharedRecordingOpensWhole) {
  KORAPIX_SAMPLE_OR_SKIP(file, "Robot_12_BW.wav");
  auto source = open_ok(file.string());
  ASSERT_TRUE(source);
  EXPECT_EQ(source->sample_rate_hz(), 44100);
  EXPECT_EQ(source->channels(), 2);
  EXPECT_EQ(static_cast<int64_t>(read_all(*source, 4096).size()), source->announced_frames());
}

// Bytes fed into a FIFO from a thread of its own, as another program would; a reader that
// stops early leaves the writer with EPIPE, not a signal.
class FifoFeeder {
 public:
  FifoFeeder(const fs::path& fifo, std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    thread_ = std::thread([this, fifo] {
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      for (size_t at = 0; fd >= 0 && at < bytes_.size();) {
        const ssize_t written = ::write(fd, bytes_.data() + at, std::min<size_t>(bytes_.size() - at, 1000));
        if (written <= 0) break;
        at += static_cast<size_t>(written);
      }
      if (fd >= 0) ::close(fd);
    });
  }
  ~FifoFeeder() { thread_.join(); }

 private:
  std::vector<uint8_t> bytes_;
  std::thread thread_;
};

std::vector<uint8_t> sine_pcm16(int count) {
  std::vector<uint8_t> data;
  for (int i = 0; i < count; ++i)
    put16(data, static_cast<uint16_t>(static_cast<int16_t>(12000 * std::sin(i * 0.07))));
  return data;
}

// A FIFO delivers what the file does, also when its writer could not know the length.
TEST_F(AudioFileTest, FifoReadsAsTheFileDoes) {
  const std::vector<uint8_t> data = sine_pcm16(20000);
  const std::vector<uint8_t> streams[] = {wav_bytes({}, data),
                                          wav_bytes({.claimed_data_bytes = 0xFFFFFFFF}, data)};
  int index = 0;
  for (const std::vector<uint8_t>& bytes : streams) {
    const std::string name = std::to_string(index++);
    auto file = open_ok(write_file(name + ".wav", bytes));
    ASSERT_TRUE(file);
    const std::vector<float> expected = read_all(*file);
    FifoFeeder feeder(path(name + ".fifo"), bytes);
    auto fifo = open_ok(path(name + ".fifo"));
    ASSERT_TRUE(fifo);
    EXPECT_EQ(fifo->announced_frames(), 0) << "a stream's length is not known before its end";
    EXPECT_EQ(fifo->sample_rate_hz(), 44100);
    EXPECT_EQ(read_all(*fifo, 777), expected) << name;
  }
}

TEST_F(AudioFileTest, FifoThatCannotBeReadWithoutSeekingIsAClearError) {
  // FLAC as another program writes it.
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 1;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* flac = sf_open(path("tone.flac").c_str(), SFM_WRITE, &info);
  ASSERT_TRUE(flac);
  std::vector<float> tone(20000);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.4f * static_cast<float>(std::sin(0.07 * static_cast<double>(i)));
  sf_writef_float(flac, tone.data(), static_cast<sf_count_t>(tone.size()));
  sf_close(flac);
  std::ifstream written(path("tone.flac"), std::ios::binary);
  const std::vector<uint8_t> flac_bytes((std::istreambuf_iterator<char>(written)),
                                        std::istreambuf_iterator<char>());
  ASSERT_TRUE(open_ok(path("tone.flac"))) << "the file itself reads";

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {{"flac", flac_bytes}, {"text", text_bytes("a note, not a recording\n")}};
  for (const Case& c : cases) {
    FifoFeeder feeder(path(std::string(c.name) + ".fifo"), c.bytes);
    const std::string error = open_error(path(std::string(c.name) + ".fifo"));
    EXPECT_NE(error.find(c.name + std::string(".fifo")), std::string::npos) << error;
    EXPECT_NE(error.find("formats that need seeking"), std::string::npos) << error;
  }
}

// A WAV file written into a pipe cannot go back to its header: the header leaves the sizes open
// (as a recorder does that cannot finish it, and as readers take), the samples follow it
// unpadded, and read back through a pipe they are the samples of the file written as a file.
TEST_F(AudioFileTest, WavIntoAPipeLeavesItsSizesOpen) {
  std::vector<float> samples;
  for (int n = 0; n < 30000; ++n) samples.push_back(static_cast<float>(0.8 * std::sin(n * 0.05)));
  samples.push_back(1.5f);  // an odd count: a file pads its 8-bit data, a pipe does not
  for (const int bits : {8, 16, 32}) {
    const std::string name = std::to_string(bits);
    std::string error;
    auto file_sink = AudioFileSink::open(path(name + ".wav"), 11025, bits, &error);
    ASSERT_TRUE(file_sink) << error;
    file_sink->write(samples);
    ASSERT_TRUE(file_sink->close(&error)) << error;
    const std::vector<char> file = file_bytes(path(name + ".wav"));

    const fs::path fifo = path(name + ".out.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<char> piped;
    std::thread drain([&] {
      std::ifstream in(fifo, std::ios::binary);
      piped.assign(std::istreambuf_iterator<char>(in), {});
    });
    auto pipe_sink = AudioFileSink::open(fifo.string(), 11025, bits, &error);
    EXPECT_TRUE(pipe_sink) << error;
    if (pipe_sink) {
      pipe_sink->write(std::span<const float>(samples).first(1000));
      pipe_sink->write(std::span<const float>(samples).subspan(1000));
      EXPECT_TRUE(pipe_sink->close(&error)) << error;
    }
    pipe_sink.reset();
    drain.join();

    const size_t file_header = bits == 32 ? 80 : 44;
    const size_t pipe_header = bits == 32 ? 56 : 44;  // no peak chunk: it is not known in time
    const size_t data = samples.size() * static_cast<size_t>(bits / 8);
    ASSERT_EQ(piped.size(), pipe_header + data) << bits;
    EXPECT_EQ(le32_at(piped, 4), 0xFFFFFFFFu) << bits;
    EXPECT_EQ(le32_at(piped, pipe_header - 4), 0xFFFFFFFFu) << bits;
    EXPECT_TRUE(std::equal(piped.begin() + 8, piped.begin() + 36, file.begin() + 8))
        << "the format, " << bits;
    EXPECT_TRUE(std::equal(piped.begin() + static_cast<std::ptrdiff_t>(pipe_header), piped.end(),
                           file.begin() + static_cast<std::ptrdiff_t>(file_header)))
        << bits;

    auto from_file = open_ok(path(name + ".wav"));
    ASSERT_TRUE(from_file);
    const std::vector<float> expected = read_all(*from_file);
    FifoFeeder feeder(path(name + ".in.fifo"), std::vector<uint8_t>(piped.begin(), piped.end()));
    auto from_pipe = open_ok(path(name + ".in.fifo"));
    ASSERT_TRUE(from_pipe);
    EXPECT_EQ(read_all(*from_pipe), expected) << bits;
  }
}

TEST_F(AudioFileTest, MissingFileAndDirectoryAreNamed) {
  EXPECT_NE(open_error(path("absent.wav")).find("does not exist"), std::string::npos);
  EXPECT_NE(open_error(directory.string()).find("is a directory"), std::string::npos);
}

TEST_F(AudioFileTest, UnreadableFileIsNamed) {
  const auto file = write_file("locked.wav", wav_bytes({}, std::vector<uint8_t>(100, 0)));
  fs::permissions(file, fs::perms::none);
  if (std::ifstream(file)) GTEST_SKIP() << "running with rights that read any file";
  EXPECT_NE(open_error(file).find("cannot read"), std::string::npos);
}

TEST_F(AudioFileTest, SinkRefusesWhatItCannotWrite) {
  struct Case {
    std::string file;
    int rate_hz;
    int bits;
    const char* message_part;
  };
  const std::vector<Case> cases = {
      {path("no_such_dir/out.wav"), 44100, 16, "no such directory"},
      {directory.string(), 44100, 16, "is a directory"},
      {path("out.wav"), 44100, 24, "8, 16 or 32"},
      {path("out.wav"), 4000, 16, "too low"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(AudioFileSink::open(c.file, c.rate_hz, c.bits, &error)) << c.file;
    EXPECT_NE(error.find(c.message_part), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace host
