#include "host/audio_file.h"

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
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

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
    data.insert(data.end(), {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                             static_cast<uint8_t>(bits >> 16)});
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

    SF_INFO read_info{};
    SNDFILE* in = sf_open(path(c.name).c_str(), SFM_READ, &read_info);
    ASSERT_TRUE(in) << c.name;
    std::vector<float> interleaved(static_cast<size_t>(frames * c.channels));
    ASSERT_EQ(sf_readf_float(in, interleaved.data(), frames), frames) << c.name;
    sf_close(in);
    std::vector<float> expected(static_cast<size_t>(frames));
    for (size_t frame = 0; frame < expected.size(); ++frame) {
      float sum = 0.0f;
      for (int channel = 0; channel < c.channels; ++channel)
        sum += interleaved[frame * static_cast<size_t>(c.channels) + static_cast<size_t>(channel)];
      expected[frame] = c.channels == 1 ? sum : sum * (1.0f / static_cast<float>(c.channels));
    }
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

// The sink's 8- and 16-bit files are byte for byte the files libsndfile writes from the floats.
TEST_F(AudioFileTest, PcmFilesAreTheLibrarysFiles) {
  std::vector<float> samples;
  for (int n = 0; n < 20000; ++n)
    samples.push_back(static_cast<float>((0.5 + n / 20000.0) * std::sin(n * 0.137)));
  for (const float edge : {1.0f, -1.0f, 1.5f, -1.5f, 0.0f, -0.0f, 1e-7f, -1e-7f}) samples.push_back(edge);
  for (const int bits : {8, 16}) {
    const std::string ours_path = path("ours" + std::to_string(bits) + ".wav");
    std::string error;
    auto sink = AudioFileSink::open(ours_path, 11025, bits, &error);
    ASSERT_TRUE(sink) << error;
    for (size_t done = 0; done < samples.size(); done += 999)  // writes of odd sizes
      sink->write(
          std::span<const float>(samples).subspan(done, std::min<size_t>(999, samples.size() - done)));
    ASSERT_TRUE(sink->close());
    const std::string library_path = path("library" + std::to_string(bits) + ".wav");
    SF_INFO info{};
    info.samplerate = 11025;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | (bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
    SNDFILE* file = sf_open(library_path.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(file);
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    const auto bytes = [](const std::string& name) {
      std::ifstream in(name, std::ios::binary);
      return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    };
    const std::vector<char> ours = bytes(ours_path);
    ASSERT_GT(ours.size(), samples.size());
    EXPECT_TRUE(ours == bytes(library_path)) << bits << " bits";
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
