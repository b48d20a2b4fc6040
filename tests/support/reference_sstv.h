#pragma once
// A second, deliberately small SSTV synthesiser for the tests, written straight from the published
// mode timings with a timing table of its own. It shares nothing with the program's transmitter
// or receiver, so that a timing error made in both of those cannot hide behind a round trip.
// Also the measures the tests judge received pictures by: band noise and the picture score.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// Rows top down; `channels` is 1 (grey) or 3 (red, green, blue).
struct ReferencePicture {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<std::uint8_t> pixels;  // width * height * channels
  std::uint8_t at(int x, int y, int channel) const {
    return pixels[(static_cast<size_t>(y) * width + x) * channels + channel];
  }
};

// How a mode lays out its lines.
enum class ReferenceFamily {
  kMartin,    // sync, porch, green, gap, blue, gap, red, gap
  kScottie,   // one sync before the first line; then gap, green, gap, blue, sync, porch, red
  kPasokon,   // sync, porch, red, gap, green, gap, blue, gap
  kWraase,    // sync, porch, red, green, blue
  kRobotBw,   // sync, luminance
  kRobot420,  // sync, porch, luminance, gap, porch, one colour difference (R-Y, B-Y by turns)
  kRobot422,  // sync, porch, luminance, gap, porch, R-Y, gap, porch, B-Y
  kPd,        // sync, porch, luminance of row n, R-Y, B-Y (of rows n and n+1), luminance of row n+1
};

// One mode as published: durations in milliseconds.
struct ReferenceMode {
  const char* name;   // the transmitter's name: "martin1"
  const char* label;  // the receiver's label: "MartinM1"
  int vis;            // 7-bit code
  ReferenceFamily family;
  int width;  // pixels a scan
  int lines;  // picture rows
  double sync_ms;
  double porch_ms;   // after the sync (PD, Robot, Martin, Pasokon, Wraase) or before red (Scottie)
  double gap_ms;     // between scans
  double scan_ms;    // one colour scan, or the luminance scan of Robot and PD
  double chroma_ms;  // one colour-difference scan of Robot modes (PD: equal to scan_ms)
  double line_ms;    // the published line period, sync to sync, checked against the parts
};

const std::vector<ReferenceMode>& reference_modes();
// By the transmitter's name or the receiver's label; nullptr when unknown.
const ReferenceMode* find_reference_mode(std::string_view name);
// Sum of a line's parts, for the table's own check against the published line period.
double reference_line_ms(const ReferenceMode& mode);

struct ReferenceOptions {
  int sample_rate_hz = 44100;
  // The recording sound card's clock error: positive is fast, so every duration lasts longer
  // and every tone sounds lower by the same factor. 0.002 is 0.2 %; 1e-6 is one part per million.
  double clock_error = 0.0;
  double frequency_offset_hz = 0.0;  // added to every tone, as a mistuned receiver hears it
  double amplitude = 0.7;
  double lead_silence_s = 0.25;
  double tail_silence_s = 0.25;
  bool with_vis = true;
  std::optional<ReferencePicture> picture;  // default: the test card at the mode's size
};

struct ReferenceSignal {
  std::vector<float> samples;
  ReferencePicture sent;       // what a perfect receiver shows: colour, or grey for B/W modes
  double picture_start_s = 0;  // where the first line begins (after the header)
};

// The whole transmission: silence, calibration header with VIS, the mode's lines, silence.
ReferenceSignal reference_sstv_signal(const ReferenceMode& mode, const ReferenceOptions& options = {});
double clock_error_of_ppm(double ppm);

// Colour bars, a grey ramp, fine stripes, a checkerboard and a diagonal, at any size.
ReferencePicture reference_test_card(int width, int height);
// Nearest-pixel resize and grey conversion (BT.601 luminance).
ReferencePicture resized_picture(const ReferencePicture& picture, int width, int height);
ReferencePicture grey_picture(const ReferencePicture& picture);

// White Gaussian noise limited to 300-3000 Hz at `snr_db` of the signal's power; the signal and
// the noise are lowered together where the sum would clip a 16-bit file.
void add_unclipped_band_noise(std::vector<float>& samples, int sample_rate_hz, double snr_db,
                              std::uint32_t seed);

// The first `share` of a signal's picture (with its header; made at `sample_rate_hz` with
// `tail_silence_s` of silence after it), then what a receiver hears once the sender has stopped:
// 20 s of band noise `below_db` under the signal's power.
std::vector<float> stopped_signal(const ReferenceSignal& signal, int sample_rate_hz, double tail_silence_s,
                                  double share, double below_db, std::uint32_t seed);

// The mean over red, green and blue of the Pearson correlation of `received` with `sent`, after
// `received` is scaled to the sent size and shifted by up to 12 pixels and 2 rows to fit best.
// A grey picture against a colour one is compared in grey.
double picture_score(const ReferencePicture& received, const ReferencePicture& sent);

}  // namespace test_support
