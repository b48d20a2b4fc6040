#include "air/wefax/station_fax_decoder.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "air/wefax/chart_rows.h"
#include "air/wefax/wefax_format.h"

namespace air::wefax {
namespace {

constexpr double kTimerInputHz = 1193182.0;
constexpr double kBlockSeconds = 0.05;
constexpr double kSignalStepHz = 250.0;  // as for broadcasts: noise's frequency jumps far more
constexpr double kGapBetweenTransmissionsSeconds = 5.0;
// The station keys off for about half a second at each end of a transmission, so one sent right
// after another is heard with a pause that short between them. A fade inside one transmission
// leaves the lines where they were; the next transmission starts its lines wherever it starts.
constexpr double kPauseSeconds = 0.4;
constexpr int kLinesBesidePause = 8;    // the lines compared on either side of a pause
constexpr double kClockDrift = 0.002;   // how far the period may drift from its nominal value
constexpr double kSilencePower = 1e-7;  // in the band, of full scale: some -64 dB
constexpr double kShortBeepSeconds = 0.00335;
// The gap's mean level, of black 0 to white 1: at 1200 Hz it is 0.375 below black; elsewhere in
// the line nothing comes near.
constexpr double kGapBelowBlack = -0.2;
constexpr double kElsewhereAtLeast = -0.1;

double level_of(double hz) { return std::clamp((hz - kBlackHz) / (kWhiteHz - kBlackHz), -0.5, 1.1); }

// The mean level at each place of the line over lines [first_line, last_line) of `period`
// samples.
void fold_lines(const std::vector<float>& level, double period, size_t first_line, size_t last_line,
                std::vector<double>& profile) {
  const auto bins = static_cast<size_t>(period);
  profile.assign(bins, 0.0);
  std::vector<int> counts(bins, 0);
  for (size_t line = first_line; line < last_line; ++line) {
    const double start = static_cast<double>(line) * period;
    for (size_t p = 0; p < bins; ++p) {
      const auto k = static_cast<size_t>(start + static_cast<double>(p));
      if (k >= level.size()) break;
      profile[p] += level[k];
      ++counts[p];
    }
  }
  for (size_t p = 0; p < bins; ++p) profile[p] = counts[p] ? profile[p] / counts[p] : 0.0;
}

// Where the line mark is, and how sure: the gap below black, and nowhere else in the line a
// level like it (SSTV lines a fraction of the period apart put their syncs at several places;
// no picture goes below black). The tail before the gap holds the one screen pixel beside the
// window, whatever its grey.
std::optional<double> line_mark(const std::vector<double>& profile, size_t gap) {
  const size_t bins = profile.size();
  std::vector<double> dip(bins, 0.0);
  for (size_t p = 0; p < bins; ++p) {
    for (size_t d = 1; d <= gap; ++d) dip[p] += profile[(p + bins - d) % bins];
    dip[p] /= static_cast<double>(gap);
  }
  const auto best = static_cast<size_t>(std::min_element(dip.begin(), dip.end()) - dip.begin());
  double other = 1e9;
  for (size_t p = 0; p < bins; ++p) {
    const size_t apart = std::min((p + bins - best) % bins, (best + bins - p) % bins);
    if (apart > 2 * gap) other = std::min(other, dip[p]);
  }
  if (dip[best] > kGapBelowBlack || other < kElsewhereAtLeast) return std::nullopt;
  return static_cast<double>(best);
}

}  // namespace

double StationFaxFormat::line_seconds() const {
  // Half the row time in ticks, each tick one divisor's count of the timer's input clock.
  return rate == StationFaxRate::k120 ? 10 * 0xE922 / kTimerInputHz : 25 * 0x8BE1 / kTimerInputHz;
}

const char* StationFaxFormat::label() const { return rate == StationFaxRate::k120 ? "FAX120" : "FAX90"; }

StationFaxDecoder::StationFaxDecoder(double rate_hz, StationFaxFormat format, double clock_ppm,
                                     AirListener& listener)
    : rate_hz_(rate_hz),
      format_(format),
      clock_ppm_(clock_ppm),
      listener_(listener),
      block_samples_(static_cast<size_t>(std::lround(rate_hz * kBlockSeconds))) {}

void StationFaxDecoder::receive_frequency(std::span<const float> hz, std::span<const float> band_power) {
  track_.insert(track_.end(), hz.begin(), hz.end());
  power_.insert(power_.end(), band_power.begin(), band_power.end());
  while ((block_has_signal_.size() + 1) * block_samples_ <= track_.size()) {
    const size_t from = block_has_signal_.size() * block_samples_;
    double steps = 0, power = 0;
    for (size_t k = from + 1; k < from + block_samples_; ++k) {
      steps += std::abs(track_[k] - track_[k - 1]);
      power += power_[k];
    }
    const auto count = static_cast<double>(block_samples_ - 1);
    block_has_signal_.push_back(steps / count < kSignalStepHz && power / count > kSilencePower);
  }
}

void StationFaxDecoder::finish() {
  // Runs of blocks with a signal, split at every pause; then a pause of a few seconds at most
  // across which the lines keep their place joins its two runs again.
  const auto gap_blocks = static_cast<size_t>(kGapBetweenTransmissionsSeconds / kBlockSeconds);
  const auto pause_blocks = static_cast<size_t>(kPauseSeconds / kBlockSeconds);
  std::vector<std::pair<size_t, size_t>> runs;  // blocks [first, last + 1)
  size_t begin = 0, last_signal = 0;
  bool in_run = false;
  for (size_t b = 0; b < block_has_signal_.size(); ++b) {
    if (!block_has_signal_[b]) {
      if (in_run && b - last_signal > pause_blocks) {
        runs.emplace_back(begin, last_signal + 1);
        in_run = false;
      }
      continue;
    }
    if (!in_run) begin = b;
    in_run = true;
    last_signal = b;
  }
  if (in_run) runs.emplace_back(begin, last_signal + 1);

  for (size_t r = 0; r < runs.size();) {
    const size_t first = r;
    while (r + 1 < runs.size() && runs[r + 1].first - runs[r].second <= gap_blocks &&
           lines_go_on(runs[r].second, runs[r + 1].first))
      ++r;
    decode_transmission(runs[first].first, runs[r].second);
    ++r;
  }
  track_.clear();
  power_.clear();
  block_has_signal_.clear();
}

// The grey levels of the frequencies heard from sample `from` on.
std::vector<float> StationFaxDecoder::levels(size_t from, size_t count) const {
  std::vector<float> level(count);
  for (size_t k = 0; k < count; ++k) level[k] = static_cast<float>(level_of(track_[from + k]));
  return level;
}

size_t StationFaxDecoder::gap_samples() const {
  return std::max<size_t>(1, static_cast<size_t>(kShortBeepSeconds * rate_hz_));
}

double StationFaxDecoder::nominal_period() const {
  return format_.line_seconds() * rate_hz_ * (1.0 + clock_ppm_ * 1e-6);
}

// The line mark's sample over the lines from `begin` (or, going back, the lines before it).
std::optional<double> StationFaxDecoder::mark_near(double begin, int lines) const {
  const double period = nominal_period();
  const double from = lines > 0 ? begin : begin + lines * period;
  if (from < 0) return std::nullopt;
  const auto count = static_cast<size_t>(std::abs(lines) * period);
  if (static_cast<size_t>(from) + count > track_.size()) return std::nullopt;
  const std::vector<float> level = levels(static_cast<size_t>(from), count);
  std::vector<double> profile;
  fold_lines(level, period, 0, static_cast<size_t>(std::abs(lines)), profile);
  const std::optional<double> mark = line_mark(profile, gap_samples());
  if (!mark) return std::nullopt;
  return from + *mark;
}

// Whether the lines after a pause from block `pause_begin` to `pause_end` go on where those
// before it would have been: one transmission through a fade. Where either side shows no clear
// mark, the two are taken as one, as the runs would have been without the pause.
bool StationFaxDecoder::lines_go_on(size_t pause_begin, size_t pause_end) const {
  const double before_end = static_cast<double>(pause_begin * block_samples_);
  const double after_begin = static_cast<double>(pause_end * block_samples_);
  const std::optional<double> before = mark_near(before_end, -kLinesBesidePause);
  const std::optional<double> after = mark_near(after_begin, kLinesBesidePause);
  if (!before || !after) return true;
  const double period = nominal_period();
  const double lines_apart = std::round((*after - *before) / period);
  const double off = std::abs(*after - *before - lines_apart * period);
  const double allowed = 3.0 * static_cast<double>(gap_samples()) + kClockDrift * period * lines_apart;
  return off <= allowed;
}

void StationFaxDecoder::decode_transmission(size_t begin_block, size_t end_block) {
  const double begin = static_cast<double>(begin_block * block_samples_);
  const double end = static_cast<double>(std::min(end_block * block_samples_, track_.size()));
  const double nominal = nominal_period();
  if (end - begin < 2 * nominal) return;
  const std::vector<float> level = levels(static_cast<size_t>(begin), static_cast<size_t>(end - begin));

  const size_t gap = gap_samples();
  const auto lines = static_cast<size_t>((end - begin) / nominal);
  if (lines < 2) return;
  std::vector<double> profile;
  fold_lines(level, nominal, 0, lines, profile);
  const std::optional<double> mark = line_mark(profile, gap);
  if (!mark) {
    listener_.transmission_abandoned(begin / rate_hz_, end / rate_hz_);
    return;
  }
  double phase = *mark;
  // The period as sent (a timing trim or the sound card's clock moves it): the mark's drift
  // from the first half of the lines to the second.
  double period = nominal;
  if (lines >= 8) {
    for (int pass = 0; pass < 2; ++pass) {
      fold_lines(level, period, 0, lines / 2, profile);
      const std::optional<double> p1 = line_mark(profile, gap);
      fold_lines(level, period, lines / 2, lines, profile);
      const std::optional<double> p2 = line_mark(profile, gap);
      if (!p1 || !p2) break;
      double drift = *p2 - *p1;
      if (drift > period / 2) drift -= period;
      if (drift < -period / 2) drift += period;
      if (std::abs(drift) > 0.01 * period) break;  // not one mark: keep what is known
      period += drift / (static_cast<double>(lines) / 2.0);
    }
    fold_lines(level, period, 0, lines, profile);
    phase = line_mark(profile, gap).value_or(phase);
  }

  // Rows: each line of the run, the first one starting at the run's start or just before.
  AirPicture picture;
  picture.label = format_.label();
  picture.width = kStationFaxColumns;
  picture.channels = 1;
  const double active = kStationFaxColumns * kStationFaxPixelSeconds * rate_hz_ * (1.0 + clock_ppm_ * 1e-6);
  double first = phase;
  while (first - period > -0.5 * period) first -= period;
  std::vector<uint8_t> row(kStationFaxColumns);
  for (double start = first; start + active <= static_cast<double>(level.size()); start += period) {
    assemble_row(level, start, active, 1.0, row);
    picture.pixels.insert(picture.pixels.end(), row.begin(), row.end());
    ++picture.height;
  }
  picture.start_s = begin / rate_hz_;
  picture.end_s = (begin + first + picture.height * period) / rate_hz_;
  listener_.transmission_started(picture.label, picture.start_s);
  listener_.picture_received(std::move(picture));
}

}  // namespace air::wefax
