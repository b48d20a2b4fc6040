#include "air/wefax/wefax_decoder.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "air/wefax/chart_rows.h"
#include "air/wefax/chart_slant.h"
#include "air/wefax/phasing.h"

namespace air::wefax {
namespace {

constexpr double kBlockSeconds = 0.05;
// An alternation holds this share of a block's swing when it is there; a bin of noise about 2/n.
constexpr double kAlternationFraction = 0.3;
// Black and white alternating swing the frequency by 400 Hz each way; a steady tone's tiny
// ripple may fall in one bin, but it does not swing.
constexpr double kAlternationSwingHz = 200.0;
constexpr int kStartToneBlocks = 30;  // 1.5 s of start tone open the squelch
constexpr int kStopToneBlocks = 20;   // 1 s of stop tone ends a chart
constexpr int kToneEndBlocks = 3;     // blocks without the alternation that end it
// A picture's frequency moves by less than this from one sample to the next on average; the
// frequency of noise jumps by far more.
constexpr double kSignalStepHz = 250.0;
constexpr double kSignalLostSeconds = 10.0;
constexpr double kSilencePower = 1e-7;  // in the band, of full scale: some -64 dB
// The first phasing line begins where the start tone's last swing is followed by a level held
// this long.
constexpr double kHeldLevelSeconds = 0.004;
constexpr double kPhasingTrySeconds = 1.0;
constexpr double kPhasingAbsentSeconds = 8.0;
constexpr double kPhasingLongestSeconds = 90.0;
constexpr double kProgressSeconds = 2.0;
constexpr int kDefaultLinesPerMinute = 120;  // when no phasing tells it

}  // namespace

WefaxDecoder::WefaxDecoder(double rate_hz, DecoderSettings settings, AirListener& listener)
    : rate_hz_(rate_hz),
      settings_(settings),
      listener_(listener),
      block_samples_(static_cast<size_t>(std::lround(rate_hz * kBlockSeconds))),
      forced_pending_(settings.forced.has_value()) {}

float WefaxDecoder::level_at(size_t index) const {
  const double hz = track_[stored(index)] - offset_hz_;
  // Clicks of noise are held to a little beyond black and white so they do not swamp a pixel.
  return static_cast<float>(std::clamp((hz - kBlackHz) / (kWhiteHz - kBlackHz), -0.1, 1.1));
}

std::vector<float> WefaxDecoder::levels(double from, double to) const {
  const auto first = static_cast<size_t>(std::max(from, static_cast<double>(track_origin_)));
  const auto last = std::min(static_cast<size_t>(std::max(to, 0.0)), track_end());
  std::vector<float> out(last > first ? last - first : 0);
  for (size_t k = 0; k < out.size(); ++k) out[k] = level_at(first + k);
  return out;
}

double WefaxDecoder::nominal_line_samples(const WefaxFormat& format) const {
  return format.line_seconds() * rate_hz_ * (1.0 + settings_.clock_ppm * 1e-6);
}

void WefaxDecoder::drop_history_before(double sample) {
  const auto keep_from = static_cast<size_t>(std::max(0.0, sample));
  if (keep_from <= track_origin_) return;
  const size_t drop = std::min(keep_from - track_origin_, track_.size() - dropped_in_place_);
  track_origin_ += drop;
  dropped_in_place_ += drop;
  if (dropped_in_place_ < track_.size() - dropped_in_place_) return;
  const auto gone = static_cast<std::ptrdiff_t>(std::exchange(dropped_in_place_, 0));
  track_.erase(track_.begin(), track_.begin() + gone);
  power_.erase(power_.begin(), power_.begin() + gone);
}

void WefaxDecoder::receive_frequency(std::span<const float> hz, std::span<const float> band_power) {
  track_.insert(track_.end(), hz.begin(), hz.end());
  power_.insert(power_.end(), band_power.begin(), band_power.end());
  const size_t end = track_end();
  while (consumed_ + block_samples_ <= end) {
    const size_t at = stored(consumed_);
    const ToneEvidence evidence = tone_evidence(std::span(track_).subspan(at, block_samples_), rate_hz_);
    double power = 0;
    for (size_t k = at; k < at + block_samples_; ++k) power += power_[k];
    const bool sounding = power / static_cast<double>(block_samples_) > kSilencePower;
    // Without the swing of black and white no alternation is believed, whatever its share.
    const bool swings = evidence.swing_hz >= kAlternationSwingHz;
    const auto heard = [&](Alternation a) {
      return swings && evidence.fraction[static_cast<size_t>(a)] >= kAlternationFraction;
    };
    const Block block{static_cast<double>(consumed_), evidence.mean_hz,
                      heard(Alternation::kStart576),  heard(Alternation::kStart288),
                      heard(Alternation::kStop),      sounding && evidence.step_hz < kSignalStepHz};
    consumed_ += block_samples_;
    on_block(block);
  }
  if (stage_ == Stage::kSearching) drop_history_before(static_cast<double>(consumed_) - rate_hz_);
}

void WefaxDecoder::on_block(const Block& block) {
  switch (stage_) {
    case Stage::kSearching:
      return search(block);
    case Stage::kStartTone:
      return follow_start_tone(block);
    case Stage::kPhasing:
      return follow_phasing(block);
    case Stage::kChart:
      return follow_chart(block);
  }
}

void WefaxDecoder::search(const Block& block) {
  if (block.start576 || block.start288) {
    stage_ = Stage::kStartTone;
    tone_ = block.start576 ? Alternation::kStart576 : Alternation::kStart288;
    tone_begin_ = block.start;
    tone_blocks_ = 1;
    quiet_blocks_ = 0;
    tone_mean_sum_ = block.mean_hz;
  } else if (forced_pending_ && block.signal) {
    begin_forced_chart(block.start);
  }
}

void WefaxDecoder::begin_forced_chart(double block_start) {
  forced_pending_ = false;
  // The signal began after the last jump of the frequency in the block before this one (the
  // noise, or the front end settling).
  double onset = block_start;
  const double earliest =
      std::max(static_cast<double>(track_origin_) + 1, block_start - static_cast<double>(block_samples_));
  for (auto k = static_cast<size_t>(block_start); k > static_cast<size_t>(earliest); --k) {
    if (std::abs(track_[stored(k)] - track_[stored(k - 1)]) > kSignalStepHz) break;
    onset = static_cast<double>(k - 1);
  }
  // The audio's first sample reaches the track only after the front end's delay.
  onset = std::max(onset, settings_.track_delay_s * rate_hz_);
  tone_begin_ = onset;
  begin_chart(onset, nominal_line_samples(*settings_.forced), *settings_.forced, false);
}

void WefaxDecoder::follow_start_tone(const Block& block) {
  const bool same = tone_ == Alternation::kStart576 ? block.start576 : block.start288;
  if (same) {
    // Long enough to be a start tone: the station's pictures from here on are not kept.
    if (++tone_blocks_ == kStartToneBlocks) announce();
    quiet_blocks_ = 0;
    tone_mean_sum_ += block.mean_hz;
    tone_end_ = block.start + static_cast<double>(block_samples_);
    return;
  }
  if (++quiet_blocks_ < kToneEndBlocks) return;
  if (tone_blocks_ < kStartToneBlocks) {
    stage_ = Stage::kSearching;
    return;
  }
  // The alternation's mean is the centre of black and white: what it is off by is mistuning.
  offset_hz_ = tone_mean_sum_ / tone_blocks_ - kCentreHz;
  tone_end_ = start_tone_end();
  stage_ = Stage::kPhasing;
  last_phasing_try_ = tone_end_;
  drop_history_before(tone_end_ - 2.0 * static_cast<double>(block_samples_));
}

double WefaxDecoder::start_tone_end() const {
  // To a few samples: the alternation's last swing before a level held longer (the first
  // phasing line), near the last block that held the alternation.
  const double span = 2.0 * static_cast<double>(block_samples_);
  const double from = std::max(static_cast<double>(track_origin_), tone_end_ - span);
  const double to = std::min(static_cast<double>(consumed_), tone_end_ + span);
  const double held = kHeldLevelSeconds * rate_hz_;
  bool white = level_at(static_cast<size_t>(from)) > 0.5;
  double last_swing = from;
  for (auto k = static_cast<size_t>(from); k < static_cast<size_t>(to); ++k) {
    const float v = level_at(k);
    if ((!white && v > 0.7f) || (white && v < 0.3f)) {
      white = !white;
      last_swing = static_cast<double>(k);
    } else if (static_cast<double>(k) - last_swing > held && last_swing > from) {
      break;
    }
  }
  return last_swing;
}

void WefaxDecoder::follow_phasing(const Block& block) {
  if (block.start576 || block.start288 || block.stop) {
    // Something other than phasing: start again from this tone.
    abandon(block.start);
    return search(block);
  }
  const double now = block.start + static_cast<double>(block_samples_);
  if (now - last_phasing_try_ < kPhasingTrySeconds * rate_hz_) return;
  last_phasing_try_ = now;
  const auto phasing = find_phasing(levels(tone_end_, now), rate_hz_, 0.0);
  const int ioc = tone_ == Alternation::kStart288 ? 288 : 576;
  const double waited = (now - tone_end_) / rate_hz_;
  if (phasing && phasing->ended) {
    begin_chart(tone_end_ + phasing->chart_start, phasing->line_samples, {phasing->lines_per_minute, ioc},
                true);
  } else if (phasing && waited > kPhasingLongestSeconds) {
    // Phasing that does not end: the chart from the next line on.
    const double line = phasing->line_samples;
    const double start =
        tone_end_ + phasing->line_start + std::ceil((now - tone_end_ - phasing->line_start) / line) * line;
    begin_chart(start, line, {phasing->lines_per_minute, ioc}, true);
  } else if (!phasing && waited > kPhasingAbsentSeconds) {
    // No phasing: the chart from the start tone's end, its period measured from itself.
    const WefaxFormat format{settings_.forced ? settings_.forced->lines_per_minute : kDefaultLinesPerMinute,
                             ioc};
    begin_chart(tone_end_, nominal_line_samples(format), format, false);
  }
}

void WefaxDecoder::follow_chart(const Block& block) {
  assemble_ready_rows(static_cast<double>(consumed_));
  if (block.stop) {
    if (stop_blocks_++ == 0) stop_begin_ = block.start;
    if (stop_blocks_ >= kStopToneBlocks) return end_chart(stop_begin_);
  } else {
    stop_blocks_ = 0;
  }
  if (block.start576 || block.start288) {
    if (tone_blocks_++ == 0) {
      tone_begin_ = block.start;
      tone_ = block.start576 ? Alternation::kStart576 : Alternation::kStart288;
      tone_mean_sum_ = 0;
    }
    tone_mean_sum_ += block.mean_hz;
    if (tone_blocks_ >= kStartToneBlocks) {
      // A new broadcast without a stop to the last one: its start tone goes on being followed.
      const double begin = tone_begin_, mean_sum = tone_mean_sum_;
      const int blocks = tone_blocks_;
      end_chart(begin);
      stage_ = Stage::kStartTone;
      tone_begin_ = begin;
      tone_blocks_ = blocks;
      tone_mean_sum_ = mean_sum;
      quiet_blocks_ = 0;
      announce();
      return;
    }
  } else {
    tone_blocks_ = 0;
  }
  if (block.signal) {
    quiet_blocks_ = 0;
  } else {
    if (quiet_blocks_++ == 0) signal_lost_at_ = block.start;
    if (quiet_blocks_ * kBlockSeconds >= kSignalLostSeconds) end_chart(signal_lost_at_);
  }
}

void WefaxDecoder::begin_chart(double first_line, double line_samples, WefaxFormat format, bool measured) {
  stage_ = Stage::kChart;
  period_measured_ = measured;
  format_ = format;
  first_line_ = first_line;
  line_samples_ = line_samples;
  stop_blocks_ = 0;
  quiet_blocks_ = 0;
  tone_blocks_ = 0;
  chart_ = AirPicture{};
  chart_.label = format.label();
  chart_.width = format.line_pixels();
  chart_.channels = 1;
  chart_.start_s = seconds_of(tone_begin_);
  announce();
  drop_history_before(first_line - 1.0);
}

void WefaxDecoder::announce() {
  if (announced_) return;
  announced_ = true;
  listener_.transmission_started(stage_ == Stage::kChart ? chart_.label : "WEFAX", seconds_of(tone_begin_));
}

void WefaxDecoder::abandon(double at) {
  stage_ = Stage::kSearching;
  if (announced_) listener_.transmission_abandoned(seconds_of(tone_begin_), seconds_of(at));
  announced_ = false;
}

void WefaxDecoder::assemble_ready_rows(double until) {
  const int before = chart_.height;
  while (true) {
    const double start = first_line_ + chart_.height * line_samples_;
    if (start + line_samples_ + 1.0 > until) break;
    const double from = std::max(std::floor(start), static_cast<double>(track_origin_));
    const std::vector<float> level = levels(from, start + line_samples_ + 2.0);
    chart_.pixels.resize(chart_.pixels.size() + static_cast<size_t>(chart_.width));
    assemble_row(level, start - from, line_samples_, 1.0,
                 std::span<uint8_t>(chart_.pixels).last(static_cast<size_t>(chart_.width)));
    ++chart_.height;
    // A chart whose period is still to be measured from itself keeps its track to the end.
    if (period_measured_) drop_history_before(start + line_samples_ - 1.0);
  }
  const int rows_per_progress = std::max(1, static_cast<int>(kProgressSeconds / format_.line_seconds()));
  if (chart_.height / rows_per_progress != before / rows_per_progress) {
    chart_.end_s = seconds_of(first_line_ + chart_.height * line_samples_);
    listener_.picture_progress(chart_);
  }
}

void WefaxDecoder::end_chart(double end_sample) {
  // Rows that began after the chart's end (they hold the stop tone or noise) are not its own.
  const double lines = (end_sample - first_line_) / line_samples_;
  int rows = std::clamp(static_cast<int>(std::floor(lines + 0.5)), 0, chart_.height);
  if (!period_measured_) {
    const double period = chart_line_samples(levels(first_line_, first_line_ + rows * line_samples_ + 2.0),
                                             rows, line_samples_);
    if (period != line_samples_) {
      // Every row again at the chart's own period, from the track kept.
      line_samples_ = period;
      period_measured_ = true;
      const double kept = static_cast<double>(track_end()) - first_line_;
      rows = std::clamp(static_cast<int>(kept / line_samples_) - 1, 0, rows);
      chart_.height = 0;
      chart_.pixels.clear();
      assemble_ready_rows(first_line_ + (rows + 1) * line_samples_ + 1.0);
      rows = std::min(rows, chart_.height);
    }
  }
  chart_.height = rows;
  chart_.pixels.resize(static_cast<size_t>(rows) * chart_.width);
  chart_.end_s = seconds_of(first_line_ + rows * line_samples_);
  stage_ = Stage::kSearching;
  announced_ = false;
  tone_blocks_ = 0;
  quiet_blocks_ = 0;
  if (rows >= settings_.min_rows) {
    listener_.picture_received(std::move(chart_));
  } else {
    listener_.transmission_abandoned(chart_.start_s, seconds_of(end_sample));
  }
  chart_ = AirPicture{};
  drop_history_before(end_sample);
}

void WefaxDecoder::finish() {
  if (stage_ == Stage::kChart) {
    assemble_ready_rows(static_cast<double>(track_end()));
    end_chart(first_line_ + chart_.height * line_samples_);
  }
  stage_ = Stage::kSearching;
}

}  // namespace air::wefax
