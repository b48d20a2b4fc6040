#include "support/weak_signal.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

#include "host/audio/audio_file.h"
#include "host/picture/picture_convert.h"
#include "host/run/commands.h"
#include "host/run/session.h"
#include "pc/box/receive_comparator.h"
#include "support/sstv_signal.h"
#include "support/station_fixture.h"

namespace test_support {

namespace {
constexpr double kNoiseLowHz = 300.0;
constexpr double kNoiseHighHz = 3000.0;
constexpr double kSilence = 1e-4;  // samples below this are not part of the signal's power
constexpr double kTailSeconds = 0.5;
constexpr double kLeadSeconds = 0.5;

// Fourth-order Butterworth band: two high-pass and two low-pass sections.
std::vector<pc::Biquad> noise_band(int sample_rate_hz) {
  constexpr double kQ[] = {0.5411961001461970, 1.3065629648763766};
  std::vector<pc::Biquad> sections;
  for (const double q : kQ) sections.push_back(pc::butterworth_section(kNoiseLowHz, sample_rate_hz, true, q));
  for (const double q : kQ)
    sections.push_back(pc::butterworth_section(kNoiseHighHz, sample_rate_hz, false, q));
  return sections;
}
}  // namespace

std::vector<double> band_noise(size_t count, int sample_rate_hz, uint32_t seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> white(0.0, 1.0);
  auto band = noise_band(sample_rate_hz);
  std::vector<double> noise(count);
  double noise_power = 0.0;
  for (double& n : noise) {
    n = white(generator);
    for (auto& section : band) n = section.step(n);
    noise_power += n * n;
  }
  // Scaled to a power of 1.
  const double scale =
      count > 0 && noise_power > 0 ? std::sqrt(static_cast<double>(count) / noise_power) : 0.0;
  for (double& n : noise) n *= scale;
  return noise;
}

void add_band_noise(std::vector<float>& samples, int sample_rate_hz, double snr_db, uint32_t seed) {
  double signal_power = 0.0;
  size_t sounding = 0;
  for (const float s : samples) {
    if (std::abs(s) < kSilence) continue;
    signal_power += static_cast<double>(s) * s;
    ++sounding;
  }
  if (sounding == 0) return;
  signal_power /= static_cast<double>(sounding);
  const std::vector<double> noise = band_noise(samples.size(), sample_rate_hz, seed);
  const double scale = std::sqrt(signal_power / std::pow(10.0, snr_db / 10.0));
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(samples[i] + scale * noise[i]);
}

std::vector<std::vector<uint8_t>> shaded_picture() {
  constexpr int kRows = 128;
  constexpr int kColumns = 240;
  std::vector<std::vector<uint8_t>> picture(kRows, std::vector<uint8_t>(kColumns));
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kColumns; ++x) {
      const int shade = (x * 16 / kColumns + y / 32) % 16;
      const bool detail = y >= 64 && y < 96 && ((x / 6 + y / 6) % 2 == 0);
      picture[y][x] = static_cast<uint8_t>(detail ? 15 - shade : shade);
    }
  }
  return picture;
}

GreyImage grey_image(const pc::RgbImage& image) {
  GreyImage grey{image.width, image.height, {}};
  grey.grey.reserve(static_cast<size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = image.at(x, y);
      grey.grey.push_back((p[0] + p[1] + p[2]) / 3.0);
    }
  }
  return grey;
}

GreyImage grey_of_levels(const std::vector<std::vector<uint8_t>>& levels) {
  GreyImage grey{
      levels.empty() ? 0 : static_cast<int>(levels[0].size()), static_cast<int>(levels.size()), {}};
  for (const auto& row : levels) {
    for (const uint8_t level : row) grey.grey.push_back(host::grey_of_level(level));
  }
  return grey;
}

double correlation(const GreyImage& reference, const GreyImage& screen, const Placement& placement) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  int n = 0;
  for (int y = 0; y < reference.height; ++y) {
    const int sy = placement.y + y * placement.height / reference.height;
    if (sy < 0 || sy >= screen.height) continue;
    for (int x = 0; x < reference.width; ++x) {
      const int sx = placement.x + x * placement.width / reference.width;
      if (sx < 0 || sx >= screen.width) continue;
      const double a = reference.at(x, y);
      const double b = screen.at(sx, sy);
      sa += a;
      sb += b;
      saa += a * a;
      sbb += b * b;
      sab += a * b;
      ++n;
    }
  }
  if (n == 0) return 0.0;
  const double cov = sab / n - (sa / n) * (sb / n);
  const double var_a = saa / n - (sa / n) * (sa / n);
  const double var_b = sbb / n - (sb / n) * (sb / n);
  return var_a > 0 && var_b > 0 ? cov / std::sqrt(var_a * var_b) : 0.0;
}

Placement best_placement(const GreyImage& reference, const GreyImage& screen, const Placement& expected,
                         int radius) {
  Placement best = expected;
  double best_r = -2.0;
  // Position first, then size around the best position, then position again.
  for (int round = 0; round < 2; ++round) {
    const Placement start = best;
    for (int dy = -radius; dy <= radius; ++dy) {
      for (int dx = -radius; dx <= radius; ++dx) {
        const Placement p{start.x + dx, start.y + dy, start.width, start.height};
        const double r = correlation(reference, screen, p);
        if (r > best_r) best_r = r, best = p;
      }
    }
    const Placement placed = best;
    for (int dh = -radius; dh <= radius; ++dh) {
      for (int dw = -radius; dw <= radius; ++dw) {
        const Placement p{placed.x, placed.y, placed.width + dw, placed.height + dh};
        const double r = correlation(reference, screen, p);
        if (r > best_r) best_r = r, best = p;
      }
    }
  }
  return best;
}

GreyImage receive_screen(const std::vector<float>& samples, int sample_rate_hz, pc::ReceiveCircuit circuit,
                         const char* keys) {
  TemporaryDirectory directory;
  host::SessionOptions options;
  options.tail = "1/V/+00";
  options.script = std::string("0 key Enter") + keys;
  options.off_after_audio_seconds = kTailSeconds;
  options.disk = directory.path();
  options.receive_circuit = circuit;
  SampleVectorSource source(samples, sample_rate_hz);
  host::SessionRun run(options);
  run.attach_receive_audio(&source);
  const host::SessionResult result = run.execute();
  if (result.exit_code != 0) throw std::runtime_error("reception failed: " + result.error);
  return grey_image(pc::render_screen(run.machine()));
}

std::vector<float> read_audio(const std::filesystem::path& path, int* sample_rate_hz) {
  std::string error;
  auto source = host::AudioFileSource::open(path.string(), &error);
  if (!source) throw std::runtime_error(error);
  *sample_rate_hz = source->sample_rate_hz();
  std::vector<float> samples;
  std::vector<float> block(4096);
  while (const size_t count = source->read(block)) {
    samples.insert(samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count));
  }
  return samples;
}

void write_audio(const std::filesystem::path& path, const std::vector<float>& samples, int sample_rate_hz) {
  std::string error;
  auto sink = host::AudioFileSink::open(path.string(), sample_rate_hz, 16, &error);
  if (!sink) throw std::runtime_error(error);
  sink->write(samples);
  if (!sink->close(&error)) throw std::runtime_error(error);
}

std::vector<float> station_transmission(const std::vector<uint8_t>& picture_file, int sample_rate_hz) {
  TemporaryDirectory directory;
  std::string error;
  const auto picture = directory.path() / "SENT.PIC";
  if (!host::write_whole_file(picture, picture_file, &error)) throw std::runtime_error(error);
  host::EncodeOptions encode;
  encode.input = picture;
  encode.output = directory.path() / "sent.wav";
  encode.format_seconds = 8;
  encode.session.sample_rate_hz = sample_rate_hz;
  if (host::run_encode(encode) != 0) throw std::runtime_error("the station's transmission failed");
  int rate = 0;
  std::vector<float> samples = read_audio(encode.output, &rate);
  // Half a second of silence before the signal, as a recording would start.
  const auto first = std::find_if(samples.begin(), samples.end(), [](float s) { return s != 0.0f; });
  const auto lead = static_cast<std::ptrdiff_t>(kLeadSeconds * sample_rate_hz);
  if (first - samples.begin() > lead) samples.erase(samples.begin(), first - lead);
  return samples;
}

}  // namespace test_support
