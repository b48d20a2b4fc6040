#pragma once
// The station's own FAX line format, read beside the station so that `decode --fax` gives one
// row for every line sent. The station sends a line every half of its FAX row time of timer
// ticks ("120": 10 ticks of 50.02 ms, 0.500192 s; "90": 25 ticks of 30.01 ms, 0.750284 s, which
// is 80 lines a minute): its 640 pixels of 703.125 us, then the pixel beside the window (white
// on a clear screen) until the tick, then the short beep's gap at 1200 Hz, below black. That gap
// after the tail marks each line's start.
#include <optional>
#include <span>
#include <vector>

#include "air/air_receiver.h"

namespace air::wefax {

enum class StationFaxRate { k120, k90 };

struct StationFaxFormat {
  StationFaxRate rate = StationFaxRate::k120;
  double line_seconds() const;  // with the station's start divisors and no timing trim
  const char* label() const;    // "FAX120" or "FAX90"
};

inline constexpr int kStationFaxColumns = 640;
inline constexpr double kStationFaxPixelSeconds = 703.125e-6;  // three characters at 115200 baud

class StationFaxDecoder {
 public:
  StationFaxDecoder(double rate_hz, StationFaxFormat format, double clock_ppm, AirListener& listener);
  // The next frequencies and the band's power beside each (silence has a steady frequency too).
  void receive_frequency(std::span<const float> hz, std::span<const float> band_power);
  // The recording has ended: each transmission found in it is handed on as one picture.
  void finish();

 private:
  void decode_transmission(size_t begin_block, size_t end_block);
  bool lines_go_on(size_t pause_begin_block, size_t pause_end_block) const;
  std::optional<double> mark_near(double begin_sample, int lines) const;
  std::vector<float> levels(size_t from_sample, size_t count) const;
  size_t gap_samples() const;
  double nominal_period() const;

  double rate_hz_;
  StationFaxFormat format_;
  double clock_ppm_;
  AirListener& listener_;
  size_t block_samples_;
  std::vector<float> track_;
  std::vector<float> power_;
  std::vector<bool> block_has_signal_;
};

}  // namespace air::wefax
