#include "air/wefax/wefax_decoder.h"

#include <algorithm>
#include <cmath>

#include "air/wefax/chart_rows.h"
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
constexpr double kPhasingTrySeconds = 1.0;
constexpr double kPhasingAbsentSeconds = 8.0;
constexpr double kPhasingLongestSeconds = 90.0;
constexpr double kProgressSeconds = 2.0;
// A chart's own period is measured from this many rows on, when its first and last rows' mean
// patterns are at least this alike once aligned.
constexpr int kRowsForPeriodFromChart = 40;
constexpr double kChartAlikeness = 0.5;
constexpr double kLargestClockError = 0.002;
constexpr int kFineLagSamples = 12;

}  // namespace

WefaxDecoder::WefaxDecoder(double rate_hz, DecoderSettings settings, AirListener& listener)
    : rate_hz_(rate_hz),
      settings_(settings),
      listener_(listener),
      block_samples_(static_cast<size_t>(std::lround(rate_hz * kBlockSeconds))),
      forced_pending_(settings.forced.has_value()) {}

float WefaxDecoder::level_at(size_t index) const {
  const double hz = track_[index - track_origin_] - offset_hz_;
  // Clicks of noise are held to a little beyond black and white so they do not swamp a pixel.
  return static_cast<float>(std::clamp((hz - kBlackHz) / (kWhiteHz - kBlackHz), -0.1, 1.1));
}

void WefaxDecoder::drop_history_before(double sample) {
  const auto keep_from = static_cast<size_t>(std::max(0.0, sample));
  if (keep_from <= track_origin_) return;
  const size_t drop = std::min(keep_from - track_origin_, track_.size());
  track_.erase(track_.begin(), track_.begin() + static_cast<std::ptrdiff_t>(drop));
  power_.erase(power_.begin(), power_.begin() + static_cast<std::ptrdiff_t>(drop));
  track_origin_ += drop;
}

void WefaxDecoder::receive_frequency(std::span<const float> hz, std::span<const float> band_power) {
  track_.insert(track_.end(), hz.begin(), hz.end());
  power_.insert(power_.end(), band_power.begin(), band_power.end());
  const size_t end = track_origin_ + track_.size();
  while (consumed_ + block_samples_ <= end) {
    const std::span<const float> block(track_.data() + (consumed_ - track_origin_), block_samples_);
    const double block_start = static_cast<double>(consumed_);
    double power = 0;
    for (size_t k = 0; k < block_samples_; ++k) power += power_[consumed_ - track_origin_ + k];
    consumed_ += block_samples_;
    on_block(tone_evidence(block, rate_hz_), power / static_cast<double>(block_samples_) > kSilencePower,
             block_start);
  }
  if (stage_ == Stage::kSearching) drop_history_before(static_cast<double>(consumed_) - rate_hz_);
}

void WefaxDecoder::on_block(const ToneEvidence& evidence, bool sounding, double block_start) {
  const bool swings = evidence.swing_hz >= kAlternationSwingHz;
  const auto fraction = [&](Alternation a) {
    return swings ? evidence.fraction[static_cast<size_t>(a)] : 0.0;
  };
  const bool start576 = fraction(Alternation::kStart576) >= kAlternationFraction;
  const bool start288 = fraction(Alternation::kStart288) >= kAlternationFraction;
  const bool signal = sounding && evidence.step_hz < kSignalStepHz;

  switch (stage_) {
    case Stage::kSearching:
      if (start576 || start288) {
        stage_ = Stage::kStartTone;
        tone_ = start576 ? Alternation::kStart576 : Alternation::kStart288;
        tone_begin_ = block_start;
        tone_blocks_ = 1;
        quiet_blocks_ = 0;
        tone_mean_sum_ = evidence.mean_hz;
      } else if (forced_pending_ && signal) {
        forced_pending_ = false;
        const WefaxFormat format = *settings_.forced;
        // The signal began after the last jump of the frequency in the block before this one
        // (the noise or the front end's settling before it).
        double onset = block_start;
        const double earliest = std::max(static_cast<double>(track_origin_) + 1,
                                         block_start - static_cast<double>(block_samples_));
        for (auto k = static_cast<size_t>(block_start); k > static_cast<size_t>(earliest); --k) {
          if (std::abs(track_[k - track_origin_] - track_[k - 1 - track_origin_]) > kSignalStepHz) break;
          onset = static_cast<double>(k - 1);
        }
        // The audio's first sample reaches the track only after the front end's delay.
        onset = std::max(onset, settings_.track_delay_s * rate_hz_);
        tone_begin_ = onset;
        begin_chart(onset, format.line_seconds() * rate_hz_ * (1.0 + settings_.clock_ppm * 1e-6), format,
                    false);
      }
      return;

    case Stage::kStartTone:
      if (fraction(tone_) >= kAlternationFraction) {
        ++tone_blocks_;
        quiet_blocks_ = 0;
        tone_mean_sum_ += evidence.mean_hz;
        tone_end_ = block_start + static_cast<double>(block_samples_);
        return;
      }
      if (++quiet_blocks_ < kToneEndBlocks) return;
      if (tone_blocks_ < kStartToneBlocks) {
        stage_ = Stage::kSearching;
        return;
      }
      // The alternation's mean is the centre of black and white: what it is off by is mistuning.
      offset_hz_ = tone_mean_sum_ / tone_blocks_ - kCentreHz;
      {
        // Where the alternation stopped, to a few samples: its last swing before a level held
        // longer than 4 ms (the first phasing line).
        const double from = std::max(static_cast<double>(track_origin_),
                                     tone_end_ - 2.0 * static_cast<double>(block_samples_));
        const double to =
            std::min(static_cast<double>(consumed_), tone_end_ + 2.0 * static_cast<double>(block_samples_));
        const double held = 0.004 * rate_hz_;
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
        tone_end_ = last_swing;
      }
      stage_ = Stage::kPhasing;
      last_phasing_try_ = tone_end_;
      drop_history_before(tone_end_ - 2.0 * static_cast<double>(block_samples_));
      return;

    case Stage::kPhasing: {
      const double now = block_start + static_cast<double>(block_samples_);
      if (start576 || start288 || fraction(Alternation::kStop) >= kAlternationFraction) {
        // Something other than phasing: start again from this tone.
        stage_ = Stage::kSearching;
        on_block(evidence, sounding, block_start);
        return;
      }
      if (now - last_phasing_try_ < kPhasingTrySeconds * rate_hz_) return;
      last_phasing_try_ = now;
      const auto from = static_cast<size_t>(tone_end_);
      std::vector<float> level(static_cast<size_t>(now) - from);
      for (size_t k = 0; k < level.size(); ++k) level[k] = level_at(from + k);
      const auto phasing = find_phasing(level, rate_hz_, 0.0);
      const WefaxFormat nominal{settings_.forced ? settings_.forced->lines_per_minute : 120,
                                tone_ == Alternation::kStart288 ? 288 : 576};
      const double waited = (now - tone_end_) / rate_hz_;
      if (phasing && phasing->ended) {
        begin_chart(tone_end_ + phasing->chart_start, phasing->line_samples,
                    {phasing->lines_per_minute, nominal.ioc}, true);
      } else if (phasing && waited > kPhasingLongestSeconds) {
        const double line = phasing->line_samples;
        const double start = tone_end_ + phasing->line_start +
                             std::ceil((now - tone_end_ - phasing->line_start) / line) * line;
        begin_chart(start, line, {phasing->lines_per_minute, nominal.ioc}, true);
      } else if (!phasing && waited > kPhasingAbsentSeconds) {
        begin_chart(tone_end_, nominal.line_seconds() * rate_hz_ * (1.0 + settings_.clock_ppm * 1e-6),
                    nominal, false);
      }
      return;
    }

    case Stage::kChart:
      assemble_ready_rows(static_cast<double>(consumed_));
      if (fraction(Alternation::kStop) >= kAlternationFraction) {
        if (stop_blocks_++ == 0) stop_begin_ = block_start;
        if (stop_blocks_ >= kStopToneBlocks) end_chart(stop_begin_);
      } else {
        stop_blocks_ = 0;
      }
      if (stage_ != Stage::kChart) return;
      if (start576 || start288) {
        if (tone_blocks_++ == 0) {
          tone_begin_ = block_start;
          tone_ = start576 ? Alternation::kStart576 : Alternation::kStart288;
        }
        if (tone_blocks_ >= kStartToneBlocks) {
          // A new broadcast without a stop to the last one.
          const double begin = tone_begin_;
          const int blocks = tone_blocks_;
          end_chart(begin);
          stage_ = Stage::kStartTone;
          tone_begin_ = begin;
          tone_blocks_ = blocks;
          tone_mean_sum_ = evidence.mean_hz * blocks;
          quiet_blocks_ = 0;
          return;
        }
      } else {
        tone_blocks_ = 0;
      }
      if (signal) {
        quiet_blocks_ = 0;
      } else {
        if (quiet_blocks_++ == 0) signal_lost_at_ = block_start;
        if (quiet_blocks_ * kBlockSeconds >= kSignalLostSeconds) end_chart(signal_lost_at_);
      }
      return;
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
  listener_.transmission_started(chart_.label, chart_.start_s);
  drop_history_before(first_line - 1.0);
}

void WefaxDecoder::assemble_ready_rows(double until) {
  const int before = chart_.height;
  std::vector<float> level;
  while (true) {
    const double start = first_line_ + chart_.height * line_samples_;
    if (start + line_samples_ + 1.0 > until) break;
    const auto from = static_cast<size_t>(std::max(start, static_cast<double>(track_origin_)));
    const auto to = std::min(static_cast<size_t>(start + line_samples_) + 2, track_origin_ + track_.size());
    level.resize(to - from);
    for (size_t k = 0; k < level.size(); ++k) level[k] = level_at(from + k);
    chart_.pixels.resize(chart_.pixels.size() + static_cast<size_t>(chart_.width));
    assemble_row(level, start - static_cast<double>(from), line_samples_, 1.0,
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
  if (!period_measured_ && rows >= kRowsForPeriodFromChart) {
    const double period = period_from_chart(rows, line_samples_);
    if (period != line_samples_) {
      // Every row again at the chart's own period, from the track kept.
      line_samples_ = period;
      rows = std::max(
          0,
          std::min(rows, static_cast<int>((static_cast<double>(track_origin_ + track_.size()) - first_line_) /
                                          line_samples_) -
                             1));
      chart_.height = 0;
      chart_.pixels.clear();
      period_measured_ = true;
      assemble_ready_rows(first_line_ + rows * line_samples_ + line_samples_ + 1.0);
      rows = std::min(rows, chart_.height);
    }
  }
  chart_.height = rows;
  chart_.pixels.resize(static_cast<size_t>(rows) * chart_.width);
  chart_.end_s = seconds_of(first_line_ + rows * line_samples_);
  stage_ = Stage::kSearching;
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

namespace {

// The lag within +-largest at which `b` is most like `a` (circularly), between samples, and how
// alike they are there (1: the same pattern).
struct Drift {
  double lag = 0;
  double alikeness = 0;
};

Drift best_lag(const std::vector<double>& a, const std::vector<double>& b, int largest) {
  const auto n = static_cast<std::ptrdiff_t>(a.size());
  double power_a = 0, power_b = 0;
  for (std::ptrdiff_t p = 0; p < n; ++p) {
    power_a += a[static_cast<size_t>(p)] * a[static_cast<size_t>(p)];
    power_b += b[static_cast<size_t>(p)] * b[static_cast<size_t>(p)];
  }
  if (power_a <= 0 || power_b <= 0 || n == 0) return {};
  std::vector<double> alike(static_cast<size_t>(2 * largest + 1));
  for (int lag = -largest; lag <= largest; ++lag) {
    double sum = 0;
    for (std::ptrdiff_t p = 0; p < n; ++p)
      sum += a[static_cast<size_t>(p)] * b[static_cast<size_t>(((p + lag) % n + n) % n)];
    alike[static_cast<size_t>(lag + largest)] = sum / std::sqrt(power_a * power_b);
  }
  const auto peak = static_cast<int>(std::max_element(alike.begin(), alike.end()) - alike.begin());
  Drift drift{static_cast<double>(peak - largest), alike[static_cast<size_t>(peak)]};
  if (peak > 0 && peak < 2 * largest) {
    // Between samples: the parabola through the peak and its neighbours.
    const double before = alike[static_cast<size_t>(peak - 1)], after = alike[static_cast<size_t>(peak + 1)];
    const double curvature = before - 2 * drift.alikeness + after;
    if (curvature < 0) drift.lag += 0.5 * (before - after) / curvature;
  }
  return drift;
}

}  // namespace

// The mean level at each place in the line over rows [from_row, to_row), less its mean: a chart's
// meridians, borders and lettering stand out of it.
std::vector<double> WefaxDecoder::row_pattern(int from_row, int to_row, double line_samples) const {
  const auto bins = static_cast<size_t>(line_samples);
  std::vector<double> mean(bins, 0.0);
  for (int row = from_row; row < to_row; ++row) {
    const double start = first_line_ + row * line_samples;
    for (size_t p = 0; p < bins; ++p) {
      const auto k = static_cast<size_t>(start + static_cast<double>(p));
      if (k >= track_origin_ && k < track_origin_ + track_.size()) mean[p] += level_at(k);
    }
  }
  double sum = 0;
  for (double v : mean) sum += v;
  for (double& v : mean) v -= sum / static_cast<double>(bins);
  return mean;
}

double WefaxDecoder::period_from_chart(int rows, double line_samples) const {
  // First from blocks of rows a little apart, where the drift is less than half the spacing
  // of a chart's meridians, so that one meridian is not taken for the next: their median.
  constexpr int kBlockRows = 10, kApartRows = 20;
  const int largest = static_cast<int>(std::ceil(kLargestClockError * line_samples * kApartRows)) + 2;
  std::vector<double> per_row;
  std::vector<std::vector<double>> patterns;
  for (int from = 0; from + kBlockRows <= rows; from += kBlockRows)
    patterns.push_back(row_pattern(from, from + kBlockRows, line_samples));
  constexpr size_t kApartBlocks = kApartRows / kBlockRows;
  for (size_t i = 0; i + kApartBlocks < patterns.size(); ++i) {
    const Drift drift = best_lag(patterns[i], patterns[i + kApartBlocks], largest);
    if (drift.alikeness >= kChartAlikeness && std::abs(drift.lag) < largest)
      per_row.push_back(drift.lag / kApartRows);
  }
  if (per_row.size() < 3) return line_samples;
  std::nth_element(per_row.begin(), per_row.begin() + static_cast<std::ptrdiff_t>(per_row.size() / 2),
                   per_row.end());
  double period = line_samples + per_row[per_row.size() / 2];
  // Then over the whole chart, its first quarter against its last, the drift left now small.
  const int quarter = rows / 4;
  const Drift whole =
      best_lag(row_pattern(0, quarter, period), row_pattern(rows - quarter, rows, period), kFineLagSamples);
  if (whole.alikeness >= kChartAlikeness && std::abs(whole.lag) < kFineLagSamples)
    period += whole.lag / (rows - quarter);
  if (std::abs(period / line_samples - 1.0) > kLargestClockError) return line_samples;
  return period;
}

void WefaxDecoder::finish() {
  if (stage_ == Stage::kChart) {
    assemble_ready_rows(static_cast<double>(track_origin_ + track_.size()));
    end_chart(first_line_ + chart_.height * line_samples_);
  }
  stage_ = Stage::kSearching;
}

}  // namespace air::wefax
