#include "support/signal_damage.h"

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "host/audio/audio_file.h"
#include "pc/box/receive_comparator.h"
#include "support/spawn.h"
#include "support/station_fixture.h"
#include "support/weak_signal.h"

namespace test_support {

namespace {
// Single-sideband shift: mixed down around the middle of the tones, low-passed to keep the
// tones' band as a complex signal, and mixed up again off by the shift.
constexpr double kShiftCentreHz = 1750.0;
constexpr double kShiftHalfWidthHz = 1150.0;
// Eighth-order Butterworth low-pass: its four sections' Q.
constexpr double kEighthOrderQ[] = {0.5097955791041592, 0.6013448869350453, 0.8999762231364156,
                                    2.5629154477415055};

bool run_sox(const std::vector<std::string>& arguments, const std::filesystem::path& log,
             std::string* error) {
  // Repeatable (-R) and without dither (-D): the same signal always comes back the same.
  std::vector<std::string> command = {"sox", "-R", "-D"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const pid_t pid = spawn(command, {}, log);
  if (pid < 0) {
    *error = "sox could not be started";
    return false;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = "sox failed (" + log.string() + ")";
    return false;
  }
  return true;
}
}  // namespace

std::vector<float> shifted(const std::vector<float>& samples, int sample_rate_hz, double shift_hz) {
  std::vector<pc::Biquad> low_i, low_q;
  for (const double q : kEighthOrderQ) {
    low_i.push_back(pc::butterworth_section(kShiftHalfWidthHz, sample_rate_hz, false, q));
    low_q.push_back(low_i.back());
  }
  const double down = 2.0 * std::numbers::pi * kShiftCentreHz / sample_rate_hz;
  const double up = 2.0 * std::numbers::pi * (kShiftCentreHz + shift_hz) / sample_rate_hz;
  std::vector<float> out(samples.size());
  for (size_t n = 0; n < samples.size(); ++n) {
    const double t = static_cast<double>(n);
    double i = samples[n] * std::cos(down * t);
    double q = -samples[n] * std::sin(down * t);
    for (size_t k = 0; k < low_i.size(); ++k) {
      i = low_i[k].step(i);
      q = low_q[k].step(q);
    }
    // Twice the real part of the complex signal turned up: the single sideband.
    out[n] = static_cast<float>(2.0 * (i * std::cos(up * t) - q * std::sin(up * t)));
  }
  return out;
}

void keep_below(std::vector<float>& samples, float peak) {
  float largest = 0.0f;
  for (const float s : samples) largest = std::max(largest, std::abs(s));
  if (largest <= peak) return;
  const float scale = peak / largest;
  for (float& s : samples) s *= scale;
}

std::vector<float> clipped(const std::vector<float>& samples, double level) {
  float largest = 0.0f;
  for (const float s : samples) largest = std::max(largest, std::abs(s));
  const float limit = static_cast<float>(level) * largest;
  std::vector<float> out(samples.size());
  std::transform(samples.begin(), samples.end(), out.begin(),
                 [limit](float s) { return std::clamp(s, -limit, limit); });
  return out;
}

std::vector<float> through_codec(const std::vector<float>& samples, int sample_rate_hz, Codec codec,
                                 int* rate_out, std::string* error) {
  TemporaryDirectory directory;
  const auto plain = directory.path() / "plain.wav";
  const auto back = directory.path() / "back.wav";
  const auto log = directory.path() / "sox.log";
  auto sink = host::AudioFileSink::open(plain.string(), sample_rate_hz, host::AudioFileSink::kPcm16, error);
  if (!sink) return {};
  sink->write(samples);
  if (!sink->close(error)) return {};
  const auto coded = directory.path() / (codec == Codec::kGsm ? "coded.gsm" : "coded.ogg");
  const std::vector<std::string> encode =
      codec == Codec::kGsm ? std::vector<std::string>{plain.string(), "-r", "8000", coded.string()}
                           : std::vector<std::string>{plain.string(), "-C", "-1", coded.string()};
  if (!run_sox(encode, log, error) || !run_sox({coded.string(), back.string()}, log, error)) return {};
  return read_audio(back, rate_out);
}

}  // namespace test_support
