#pragma once
// What the way from a transmitter to the box does to a signal besides noise: a receiver tuned
// off the transmitter's frequency, lossy speech and music codecs, a level clipped at full scale.
// Shared by the weak-signal tests and the noise benchmark.
#include <string>
#include <vector>

namespace test_support {

// Every tone of the signal moved by `shift_hz` (a receiver mistuned by that much on single
// sideband). Content of the signal outside about 600-2900 Hz is lost.
std::vector<float> shifted(const std::vector<float>& samples, int sample_rate_hz, double shift_hz);

// Lowers the signal, if need be, so that its largest sample is at most `peak`: as a recording
// is lowered before noise is added, so that the sum never clips.
void keep_below(std::vector<float>& samples, float peak);

// The signal clipped at `level` of its own largest sample (a limiter or an overdriven input).
std::vector<float> clipped(const std::vector<float>& samples, double level);

// A lossy codec that sox writes and reads.
enum class Codec {
  kVorbisLowest,  // Ogg Vorbis at its lowest quality, at the signal's own rate
  kGsm,           // GSM 06.10, at 8000 Hz
};
// The signal after a trip through `codec`, and the rate it comes back at (GSM: 8000 Hz).
// Empty, with `error` set, when sox cannot do it (not installed, no support for the format).
std::vector<float> through_codec(const std::vector<float>& samples, int sample_rate_hz, Codec codec,
                                 int* rate_out, std::string* error);

}  // namespace test_support
