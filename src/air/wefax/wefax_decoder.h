#pragma once
// The weather-FAX receiver's core: it follows the FM-demodulated frequency of the signal, finds
// the start tone, the phasing and the stop tone, and assembles the chart between them.
//
//   searching --start tone--> start tone --its end--> phasing --first chart line--> chart
//   chart --stop tone, a new start tone, or the signal gone--> searching (the chart handed on)
//
// The squelch is the tone evidence: a chart begins only after a start tone has been heard for
// long enough, so noise gives no chart. Forced to a format, it begins at the first sound.
#include <optional>
#include <span>
#include <vector>

#include "air/air_receiver.h"
#include "air/wefax/tone_evidence.h"
#include "air/wefax/wefax_format.h"

namespace air::wefax {

struct DecoderSettings {
  double clock_ppm = 0;               // the sound card's clock error, when neither phasing nor the
                                      // chart tells it
  std::optional<WefaxFormat> forced;  // receive from the first signal on, in this format
  int min_rows = 20;                  // a chart with fewer rows is not kept
  double track_delay_s = 0;           // the frequency track lags the audio by this much
};

class WefaxDecoder {
 public:
  WefaxDecoder(double rate_hz, DecoderSettings settings, AirListener& listener);
  // The next instantaneous frequencies, in Hz, at rate_hz, and the band's power beside each.
  void receive_frequency(std::span<const float> hz, std::span<const float> band_power);
  void finish();
  // Between a start tone's end and the chart's end: the front end may smooth more, since the
  // alternations it must still hear (the stop tone) are slower than the start tone of IOC 288.
  bool in_broadcast() const { return stage_ == Stage::kPhasing || stage_ == Stage::kChart; }

 private:
  enum class Stage { kSearching, kStartTone, kPhasing, kChart };
  // What one block of the track holds.
  struct Block {
    double start;  // its first sample
    double mean_hz;
    bool start576, start288, stop;  // the alternations
    bool signal;                    // a picture's smooth frequency, not noise or silence
  };

  void on_block(const Block& block);
  void search(const Block& block);
  void follow_start_tone(const Block& block);
  void follow_phasing(const Block& block);
  void follow_chart(const Block& block);

  void begin_forced_chart(double block_start);
  void announce();          // tells the listener a transmission began, once
  void abandon(double at);  // a start tone that led to no chart
  double start_tone_end() const;
  // `measured`: the period came from phasing; else it is the format's, corrected from the chart
  // itself at its end.
  void begin_chart(double first_line, double line_samples, WefaxFormat format, bool measured);
  void assemble_ready_rows(double until);
  void end_chart(double end_sample);
  float level_at(size_t index) const;
  std::vector<float> levels(double from, double to) const;
  double nominal_line_samples(const WefaxFormat& format) const;
  double seconds_of(double sample) const { return sample / rate_hz_ - settings_.track_delay_s; }
  void drop_history_before(double sample);

  double rate_hz_;
  DecoderSettings settings_;
  AirListener& listener_;
  size_t block_samples_;

  // The frequency track and the band's power kept since `track_origin_` (an absolute index).
  // What is dropped goes from the vectors' fronts only once it is as long as what is kept, so
  // that the search, which drops a little with every call, does not move the rest each time.
  std::vector<float> track_;
  std::vector<float> power_;
  size_t track_origin_ = 0;
  size_t dropped_in_place_ = 0;  // samples before track_origin_ still at the vectors' fronts
  size_t stored(size_t index) const { return index - track_origin_ + dropped_in_place_; }
  size_t track_end() const { return track_origin_ + track_.size() - dropped_in_place_; }
  size_t consumed_ = 0;  // absolute index of the next sample not yet in a block

  Stage stage_ = Stage::kSearching;
  int tone_blocks_ = 0;   // consecutive blocks of the alternation being followed
  int quiet_blocks_ = 0;  // consecutive blocks without it (start tone) or without signal (chart)
  Alternation tone_ = Alternation::kStart576;
  double tone_begin_ = 0;     // absolute sample where the alternation began
  double tone_end_ = 0;       // where it ended
  double tone_mean_sum_ = 0;  // its blocks' mean frequency, summed: the tuning error
  double offset_hz_ = 0;      // the signal's mistuning, taken away from every frequency
  bool forced_pending_ = false;
  bool announced_ = false;  // the listener was told a transmission began at tone_begin_
  double last_phasing_try_ = 0;

  // The chart under way.
  WefaxFormat format_;
  double first_line_ = 0;  // absolute sample of its first line's start
  double line_samples_ = 0;
  bool period_measured_ = false;
  int stop_blocks_ = 0;
  double stop_begin_ = 0;
  double signal_lost_at_ = 0;
  AirPicture chart_;
};

}  // namespace air::wefax
