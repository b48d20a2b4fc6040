#include "dsp/line_fit.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dsp {
namespace {

// Pairs of syncs up to this many lines apart say the period without doubt over the whole range.
int nearby_lines(double max_period_error) {
  return std::clamp(static_cast<int>(0.3 / std::max(max_period_error, 1e-6)), 1, 16);
}

// A least-squares line through (line number, time) pairs, kept as running sums.
struct LineSums {
  double count = 0, n = 0, t = 0, nn = 0, nt = 0;
  void add(double line, double time) {
    count += 1;
    n += line;
    t += time;
    nn += line * line;
    nt += line * time;
  }
  bool solve(double& period, double& origin) const {
    const double determinant = count * nn - n * n;
    if (count < 2 || determinant <= 0) return false;
    period = (count * nt - n * t) / determinant;
    origin = (t - period * n) / count;
    return true;
  }
};

// The period that the most pairs of nearby syncs agree on, within the range looked in.
double coarse_period(std::span<const double> times, const LineFitSettings& settings) {
  const int reach = nearby_lines(settings.max_period_error);
  const double low = settings.nominal_period_s * (1 - settings.max_period_error);
  const double high = settings.nominal_period_s * (1 + settings.max_period_error);
  struct Candidate {
    double period;
    double weight;
  };
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < times.size(); ++i) {
    for (std::size_t j = i + 1; j < times.size(); ++j) {
      const double gap = times[j] - times[i];
      if (gap > (reach + 0.5) * high) break;
      const double lines = std::round(gap / settings.nominal_period_s);
      if (lines < 1) continue;
      const double period = gap / lines;
      if (period >= low && period <= high) candidates.push_back({period, lines});
    }
  }
  if (candidates.empty()) return 0;
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.period < b.period; });
  // The densest window of periods, as wide as a sync's tolerance spread over a few lines.
  const double width = std::max(settings.tolerance_s / (2.0 * reach), settings.nominal_period_s * 1e-5);
  double best_weight = -1;
  std::size_t best_begin = 0, best_end = 0;
  double weight = 0;
  std::size_t begin = 0;
  for (std::size_t end = 0; end < candidates.size(); ++end) {
    weight += candidates[end].weight;
    while (candidates[end].period - candidates[begin].period > width) weight -= candidates[begin++].weight;
    if (weight > best_weight) {
      best_weight = weight;
      best_begin = begin;
      best_end = end + 1;
    }
  }
  double sum = 0, sum_weight = 0;
  for (std::size_t i = best_begin; i < best_end; ++i) {
    sum += candidates[i].period * candidates[i].weight;
    sum_weight += candidates[i].weight;
  }
  return sum / sum_weight;
}

}  // namespace

LineFit fit_lines(std::span<const double> sync_times_s, const LineFitSettings& settings) {
  if (!(settings.nominal_period_s > 0) ||
      !(settings.max_period_error >= 0 && settings.max_period_error < 0.5) || !(settings.tolerance_s > 0)) {
    throw std::invalid_argument("line fit: settings out of range");
  }
  LineFit fit;
  fit.line_of_sync.assign(sync_times_s.size(), -1);
  const double coarse = coarse_period(sync_times_s, settings);
  if (coarse <= 0) return fit;
  const auto count = static_cast<int>(sync_times_s.size());

  // The seed: the sync with the most others on its lines over the next few lines.
  const int reach = nearby_lines(settings.max_period_error);
  int seed = -1, seed_support = -1;
  for (int i = 0; i < count; ++i) {
    int support = 0;
    for (int j = i + 1; j < count; ++j) {
      const double gap = sync_times_s[j] - sync_times_s[i];
      if (gap > (reach + 0.5) * coarse) break;
      const double lines = std::round(gap / coarse);
      if (lines >= 1 && std::abs(gap - lines * coarse) <= settings.tolerance_s) ++support;
    }
    if (support > seed_support) {
      seed_support = support;
      seed = i;
    }
  }

  // From the seed, follow the lines forwards then backwards, refitting as each sync joins.
  std::vector<double> line(count, 0);
  std::vector<bool> fits(count, false);
  LineSums sums;
  sums.add(0, sync_times_s[seed]);
  fits[seed] = true;
  double period = coarse, origin = sync_times_s[seed];
  double lowest_line = 0, highest_line = 0;
  auto consider = [&](int i) {
    const double number = std::round((sync_times_s[i] - origin) / period);
    if (std::abs(sync_times_s[i] - (origin + number * period)) > settings.tolerance_s) return;
    line[i] = number;
    fits[i] = true;
    sums.add(number, sync_times_s[i]);
    lowest_line = std::min(lowest_line, number);
    highest_line = std::max(highest_line, number);
    double new_period, new_origin;
    // Until the fitted span is longer than the pairs reach, the period found from pairs is the
    // better one: three syncs a line or two apart, each off by noise, can put the period off
    // by a millisecond, and the lines followed with it soon miss every sync.
    if (highest_line - lowest_line > reach && sums.solve(new_period, new_origin) &&
        std::abs(new_period / settings.nominal_period_s - 1) <= settings.max_period_error) {
      period = new_period;
      origin = new_origin;
    } else {
      origin = (sums.t - period * sums.n) / sums.count;
    }
  };
  for (int i = seed + 1; i < count; ++i) consider(i);
  for (int i = seed - 1; i >= 0; --i) consider(i);

  // A last pass over every sync with the whole fit, dropping those far off it.
  for (int pass = 0; pass < 2; ++pass) {
    LineSums final_sums;
    for (int i = 0; i < count; ++i) {
      fits[i] = false;
      const double number = std::round((sync_times_s[i] - origin) / period);
      if (std::abs(sync_times_s[i] - (origin + number * period)) <= settings.tolerance_s) {
        fits[i] = true;
        line[i] = number;
        final_sums.add(number, sync_times_s[i]);
      }
    }
    double new_period, new_origin;
    if (!final_sums.solve(new_period, new_origin)) break;
    period = new_period;
    origin = new_origin;
  }

  int first = -1, last = -1;
  double squares = 0;
  int used = 0;
  for (int i = 0; i < count; ++i) {
    if (!fits[i]) continue;
    if (first < 0) first = i;
    last = i;
    const double residual = sync_times_s[i] - (origin + line[i] * period);
    squares += residual * residual;
    ++used;
  }
  const int span = used > 0 ? static_cast<int>(line[last] - line[first]) : 0;
  if (used < settings.min_lines || used < settings.min_share * (span + 1) ||
      std::abs(period / settings.nominal_period_s - 1) > settings.max_period_error) {
    return fit;
  }
  fit.found = true;
  fit.period_s = period;
  fit.first_line_s = origin + line[first] * period;
  fit.lines_used = used;
  fit.line_span = span;
  fit.residual_s = std::sqrt(squares / used);
  for (int i = 0; i < count; ++i) {
    if (fits[i]) fit.line_of_sync[i] = static_cast<int>(line[i] - line[first]);
  }
  return fit;
}

}  // namespace dsp
