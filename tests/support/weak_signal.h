#pragma once
// Pictures received through noise: band-limited noise as a receiver's passband lets it through,
// whole receptions by either of the interface box's circuits, and how alike two pictures are.
// Shared by the weak-signal tests and the noise benchmark.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "pc/box/receive_circuit.h"
#include "pc/video/renderer.h"

namespace test_support {

// White Gaussian noise limited to 300-3000 Hz, added so that the power of the signal (where it
// sounds) over the power of the noise is snr_db.
void add_band_noise(std::vector<float>& samples, int sample_rate_hz, double snr_db, uint32_t seed);
// That noise alone, `count` samples of power 1.
std::vector<double> band_noise(size_t count, int sample_rate_hz, uint32_t seed);

// Luminance 0..255, row by row.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<double> grey;
  double at(int x, int y) const { return grey[static_cast<size_t>(y) * width + x]; }
};
GreyImage grey_image(const pc::RgbImage& image);
// Levels 0..15 as the station's grey ramp shows them.
GreyImage grey_of_levels(const std::vector<std::vector<uint8_t>>& levels);

// Where a picture lies on a screen: its top left corner and its size there.
struct Placement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Correlation of `reference` (all of it) with the screen's pixels at `placement`, each reference
// pixel matched with the nearest screen pixel.
double correlation(const GreyImage& reference, const GreyImage& screen, const Placement& placement);
// The placement near `expected` (x, y within +-radius, width and height within +-radius) at
// which the screen is most like the reference.
Placement best_placement(const GreyImage& reference, const GreyImage& screen, const Placement& expected,
                         int radius);

// The screen after receiving `samples` on VGA from start to end (1/V/+00, Enter for the help
// screen, then `keys`), with the box's `circuit`.
GreyImage receive_screen(const std::vector<float>& samples, int sample_rate_hz, pc::ReceiveCircuit circuit,
                         const char* keys = "");

// A picture of 240 x 128 with smooth shades, steps and fine detail, as a received one might
// have, and where the receiver puts it on the VGA screen.
std::vector<std::vector<uint8_t>> shaded_picture();
inline constexpr Placement kShadedPicturePlacement{0, 17, 236, 128};

// The station's own transmission of a picture file (8-second SSTV) at `sample_rate_hz`.
std::vector<float> station_transmission(const std::vector<uint8_t>& picture_file, int sample_rate_hz);

std::vector<float> read_audio(const std::filesystem::path& path, int* sample_rate_hz);
// A 16-bit WAV of `samples`; throws when it cannot be written.
void write_audio(const std::filesystem::path& path, const std::vector<float>& samples, int sample_rate_hz);

}  // namespace test_support
