#pragma once
// The receivers of weather FAX that the host runs beside the station: audio in, charts out.
// Each is the shared FM front end followed by its decoder.
#include <memory>
#include <optional>

#include "air/air_receiver.h"
#include "air/wefax/station_fax_decoder.h"
#include "air/wefax/wefax_decoder.h"
#include "dsp/fm_demodulator.h"

namespace air::wefax {

// The front end's settings for FAX: the band of black to white with room for mistuning and
// for the station's 1200 Hz line gap, decimated to a little over a chart's pixel rate.
dsp::FmSettings fax_front_end(double sample_rate_hz);

// Standard broadcasts, found in any audio (start tone, phasing, stop tone).
class WefaxReceiver : public AirReceiver {
 public:
  WefaxReceiver(double sample_rate_hz, DecoderSettings settings, AirListener& listener);
  void receive(std::span<const float> samples) override;
  void finish() override;

 private:
  dsp::FmDemodulator front_end_;
  WefaxDecoder decoder_;
  size_t step_samples_;
  std::vector<float> power_;
  size_t samples_in_ = 0;
  bool chart_smoothing_ = false;
  std::vector<float> frequency_;
};

// The station's own FAX lines (`decode --fax`), one picture per transmission at the end.
class StationFaxReceiver : public AirReceiver {
 public:
  StationFaxReceiver(double sample_rate_hz, StationFaxFormat format, double clock_ppm, AirListener& listener);
  void receive(std::span<const float> samples) override;
  void finish() override;

 private:
  dsp::FmDemodulator front_end_;
  StationFaxDecoder decoder_;
  std::vector<float> frequency_;
  std::vector<float> power_;
};

}  // namespace air::wefax
