#pragma once
// What every receiver of the air's standard modes offers the host that runs it beside the
// station: audio samples in, pictures out. A receiver knows nothing of the station, the PC or the
// host's front ends; it hears one channel of audio at the sample rate it was built for.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace air {

// A picture received from the air, rows top down.
struct AirPicture {
  std::string label;  // the mode's label, without spaces: "MartinM1", "Robot36", "WEFAX120"
  int width = 0;
  int height = 0;                    // the rows received; a picture cut short keeps those it has
  int channels = 1;                  // 1 for grey, 3 for red, green and blue
  std::vector<std::uint8_t> pixels;  // width * height * channels bytes
  double start_s = 0;                // audio time of the VIS, start tone or first sync that began it
  double end_s = 0;                  // audio time of its last line
};

// Told by a receiver what it hears, in the order it hears it.
class AirListener {
 public:
  virtual ~AirListener() = default;
  // A transmission has begun (its VIS, start tone or a run of syncs was heard at `start_s`):
  // from here to its end, the station's own pictures are not written.
  virtual void transmission_started(std::string_view label, double start_s) = 0;
  // The picture so far, after each line or group of lines, for a live panel.
  virtual void picture_progress(const AirPicture& /*partial*/) {}
  // A whole picture, or one cut short that kept enough of its lines.
  virtual void picture_received(AirPicture picture) = 0;
  // The transmission ended at `end_s` without a picture worth keeping.
  virtual void transmission_abandoned(double /*start_s*/, double /*end_s*/) {}
  // A transmission whose header named it was lost before enough of its lines came: no picture,
  // but it was one all the same, from `start_s` to `end_s`. Told as abandoned unless overridden.
  virtual void transmission_cut_short(double start_s, double end_s) {
    transmission_abandoned(start_s, end_s);
  }
};

class AirReceiver {
 public:
  virtual ~AirReceiver() = default;
  // The next samples of the audio, in order, in chunks of any size.
  virtual void receive(std::span<const float> samples) = 0;
  // The audio has ended: a picture under way is handed on if it has enough of its lines.
  virtual void finish() = 0;
};

}  // namespace air
