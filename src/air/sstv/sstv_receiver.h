#pragma once
// The receiver of the standard SSTV modes: audio in, pictures out (air_receiver.h). It listens
// for a VIS header or, failing that, a run of line syncs; then demodulates the picture with a
// front end tuned to the mode (AFC from the leader, the frequency taken over one pixel), fits
// the line period to the syncs and paints the lines in the mode's colours.
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "air/air_receiver.h"
#include "air/sstv/sstv_modes.h"
#include "air/sstv/sstv_scan.h"
#include "air/sstv/sstv_slant.h"
#include "air/sstv/sstv_sync.h"
#include "air/sstv/sstv_track.h"
#include "air/sstv/sstv_vis.h"
#include "dsp/fm_demodulator.h"

namespace air::sstv {

struct SstvSettings {
  double sample_rate_hz = 44100;  // 8000 to 48000
  // Every picture is taken as this mode (VIS codes then only mark where one starts); null to
  // follow the VIS or the line period.
  const Mode* forced_mode = nullptr;
};

class SstvReceiver : public AirReceiver {
 public:
  SstvReceiver(const SstvSettings& settings, AirListener& listener);
  ~SstvReceiver() override;

  void receive(std::span<const float> samples) override;
  void finish() override;

 private:
  struct Picture;

  void listen_from(double time_s);
  void demodulate_from(double time_s, const dsp::FmSettings& settings, double offset_hz,
                       bool pixels_in_noise = false);
  void feed(std::span<const float> samples);
  void search_idle();
  void follow_picture();
  void start_picture(const Mode& mode, double start_s, std::optional<double> first_line_s, double offset_hz,
                     double contrast, double demodulate_from_s, bool announce = true);
  struct BandLevel;
  BandLevel level_between(double from_s, double to_s) const;
  std::optional<double> signal_lost_at(const Picture& picture, double now_s) const;
  void scan_ready_lines(bool final_pass);
  void end_picture(double end_s, bool complete);
  void trim_audio();

  SstvSettings settings_;
  AirListener& listener_;

  // The audio of the last stretch, so that a picture found late can be demodulated from its start.
  std::vector<float> audio_;
  std::int64_t audio_first_ = 0;  // the sample index of audio_[0]
  std::int64_t audio_end_ = 0;    // the index of the next sample to come

  std::unique_ptr<dsp::FmDemodulator> front_end_;
  std::unique_ptr<FrequencyTrack> track_;
  std::vector<std::complex<float>> baseband_scratch_;
  // The band's mean power and mean squared power over each kLevelBlock samples of the track
  // since the picture's demodulation began.
  struct BandLevel {
    double power = 0, power_squared = 0;
    double steadiness() const { return power_squared > 0 ? power * power / power_squared : 0; }
  };
  struct BlockLevel {
    float power = 0, power_squared = 0;
  };
  static constexpr int kLevelBlock = 64;
  std::vector<BlockLevel> levels_;
  std::int64_t levels_first_ = 0;  // the track's index of the first block's first sample
  BlockLevel level_;               // the sums of the block being filled
  int level_count_ = 0;
  VisDetector vis_;
  SyncDetector syncs_;
  std::vector<SyncPulse> pulses_;
  std::unique_ptr<Picture> picture_;
  double reserve_track_s_ = 32;  // the track's room, in seconds, when next begun
};

}  // namespace air::sstv
