#include "air/wefax/phasing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "air/wefax/wefax_format.h"
#include "dsp/line_fit.h"

namespace air::wefax {
namespace {

struct Pulse {
  double start;
  double end;
  double centre() const { return (start + end) / 2; }
  double width() const { return end - start; }
};

// White runs of a pulse's length in the level, smoothed over about 2 ms against noise.
std::vector<Pulse> white_pulses(std::span<const float> level, double rate_hz) {
  std::vector<Pulse> pulses;
  const int smooth = std::max(1, static_cast<int>(0.002 * rate_hz));
  const double shortest = 0.006 * rate_hz, longest = 0.08 * rate_hz;
  double window = 0;
  bool white = false;
  double run_start = 0;
  for (size_t k = 0; k < level.size(); ++k) {
    window += level[k];
    if (k >= static_cast<size_t>(smooth)) window -= level[k - smooth];
    const double mean = window / smooth;
    const double at = static_cast<double>(k) - (smooth - 1) / 2.0;
    // Hysteresis about mid grey.
    if (!white && mean > 0.6) {
      white = true;
      run_start = at;
    } else if (white && mean < 0.4) {
      white = false;
      const double length = at - run_start;
      if (length >= shortest && length <= longest) pulses.push_back({run_start, at});
    }
  }
  return pulses;
}

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// Mean level of samples [from, to) of the track.
double mean_level(std::span<const float> level, double from, double to) {
  const auto a = static_cast<size_t>(std::clamp(from, 0.0, static_cast<double>(level.size())));
  const auto b = static_cast<size_t>(std::clamp(to, 0.0, static_cast<double>(level.size())));
  if (b <= a) return 0;
  double sum = 0;
  for (size_t k = a; k < b; ++k) sum += level[k];
  return sum / static_cast<double>(b - a);
}

// The line grid through the pulses' centres that begin before `before` (shared with the other
// receivers' sync fits): the period and a line's time, in samples, and how many pulses fit it.
int fit_line_grid(const std::vector<Pulse>& pulses, double nominal, double rate_hz, double before,
                  double& period, double& c0) {
  std::vector<double> centres_s;
  for (const Pulse& p : pulses)
    if (p.start < before) centres_s.push_back(p.centre() / rate_hz);
  dsp::LineFitSettings settings;
  settings.nominal_period_s = nominal / rate_hz;
  settings.max_period_error = 0.01;
  settings.tolerance_s = 0.02 * settings.nominal_period_s;
  settings.min_lines = 6;
  settings.min_share = 0.5;
  const dsp::LineFit fit = dsp::fit_lines(centres_s, settings);
  if (!fit.found) return 0;
  period = fit.period_s * rate_hz;
  c0 = fit.first_line_s * rate_hz;
  return fit.lines_used;
}

}  // namespace

std::optional<Phasing> find_phasing(std::span<const float> level, double rate_hz, double tone_end) {
  std::vector<Pulse> pulses = white_pulses(level, rate_hz);
  if (pulses.size() < 6) return std::nullopt;
  // The line period: the commonest spacing of pulses, matched to a format.
  std::vector<double> spacings;
  for (size_t i = 1; i < pulses.size(); ++i) spacings.push_back(pulses[i].centre() - pulses[i - 1].centre());
  const double spacing = median(spacings);
  int lpm = 0;
  for (int candidate : kLinesPerMinute) {
    const double nominal = 60.0 / candidate * rate_hz;
    if (std::abs(spacing - nominal) < 0.03 * nominal) lpm = candidate;
  }
  if (lpm == 0) return std::nullopt;
  const double nominal = 60.0 / lpm * rate_hz;
  // Pulses of a pulse's width, as phasing has: 5 % of the line.
  std::vector<Pulse> kept;
  for (const Pulse& p : pulses)
    if (std::abs(p.width() - kPhasingPulseFraction * nominal) < 0.4 * kPhasingPulseFraction * nominal)
      kept.push_back(p);
  if (kept.size() < 6) return std::nullopt;
  double period = nominal;
  double c0 = kept.front().centre();
  const int used = fit_line_grid(kept, nominal, rate_hz, std::numeric_limits<double>::infinity(), period, c0);
  if (used < 6) return std::nullopt;
  if (std::abs(period - nominal) > 0.01 * nominal) return std::nullopt;
  std::vector<double> widths;
  for (const Pulse& p : kept) widths.push_back(p.width());
  const double width = median(widths);
  // The line starts at the pulse's leading edge or at its centre; the phasing began where the
  // start tone ended, on a line's start.
  auto circular = [&](double a) {
    const double d = std::fmod(a - tone_end, period);
    const double wrapped = d < 0 ? d + period : d;
    return std::min(wrapped, period - wrapped);
  };
  const double leading = c0 - width / 2;
  const double line_start = circular(leading) <= circular(c0) ? leading : c0;

  Phasing phasing;
  phasing.line_samples = period;
  phasing.line_start = line_start;
  phasing.lines_per_minute = lpm;
  phasing.pulses = used;
  // The phasing lines end at the first line after them that is not black with a white pulse.
  const double pulse_span = width;
  const double first = line_start + std::ceil((tone_end - line_start) / period - 0.5) * period;
  int phasing_lines = 0;
  for (double start = first; start + period <= static_cast<double>(level.size()); start += period) {
    const double pulse_from = line_start == c0 ? start - pulse_span / 2 : start;
    const double rest_from = pulse_from + pulse_span + 0.01 * period;
    const double rest_to = pulse_from + period - 0.01 * period;
    const bool is_phasing =
        mean_level(level, pulse_from + 0.2 * pulse_span, pulse_from + 0.8 * pulse_span) > 0.6 &&
        mean_level(level, rest_from, rest_to) < 0.15;
    if (is_phasing) {
      ++phasing_lines;
    } else if (phasing_lines >= 5) {
      phasing.chart_start = start;
      phasing.ended = true;
      // The chart's own white may look like pulses: the period from the phasing lines alone.
      double refit_period = period, refit_c0 = c0;
      const int refit =
          fit_line_grid(kept, nominal, rate_hz, start - 0.5 * pulse_span, refit_period, refit_c0);
      if (refit >= 6) {
        const double shift = line_start - c0;  // the left edge's place against the pulse's centre
        phasing.line_samples = refit_period;
        phasing.pulses = refit;
        phasing.line_start = refit_c0 + shift;
        const double lines_in = std::round((start - line_start) / period);
        phasing.chart_start = phasing.line_start + lines_in * refit_period;
      }
      break;
    }
  }
  return phasing;
}

}  // namespace air::wefax
