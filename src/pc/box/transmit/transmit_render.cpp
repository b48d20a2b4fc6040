// The transmitter's render paths: sample by sample (the reference), a block at a time with the
// window's ends walked sample by sample, and the walk without the heard test while its margin
// is exact.
#include <algorithm>
#include <limits>

#include "pc/box/transmit/box_transmitter.h"
#include "pc/box/transmit/tone_sample.h"
#include "pc/box/transmit/vco.h"

namespace pc {

void BoxTransmitter::forget_before(double window_start) {
  while (timeline.size() - first > 1 && timeline.start_ns[first + 1] <= window_start) ++first;
  if (seen < first) seen = first;
}

double BoxTransmitter::space_fraction_at(int64_t n, double t) {
  const double window_start = t - static_cast<double>(kPixelTime);
  forget_before(window_start);
  while (seen + 1 < timeline.size() && timeline.start_ns[seen + 1] <= t &&
         heard_at(timeline.start[seen + 1], n))
    ++seen;
  const double space = timeline.space_ns_up_to(seen, t) - timeline.space_ns_up_to(first, window_start);
  return std::clamp(space / static_cast<double>(kPixelTime), 0.0, 1.0);
}

void BoxTransmitter::drop_past_intervals() {
  if (first < kDroppedIntervalsAtOnce) return;
  timeline.erase_before(first);
  seen -= first;
  first = 0;
}

void BoxTransmitter::render(StationTime upto, bool keyed) {
  rendered_through = std::max(rendered_through, upto);
  if (!sink) {
    // Nothing listens: the line's past is kept no longer than a sink's samples would need it.
    forget_before(static_cast<double>(upto - kPixelTime));
    drop_past_intervals();
    return;
  }
  const int64_t last = last_sample_at_or_before(upto, sample_rate_hz);
  if (!keyed) {
    if (next_sample > last) return;
    hand_on_pending();
    write_silence(last + 1 - next_sample);
    next_sample = last + 1;
    forget_before(static_cast<double>(next_sample) * nanoseconds_per_sample -
                  static_cast<double>(kPixelTime));
    drop_past_intervals();
    return;
  }
  if (sample_by_sample) {
    for (; next_sample <= last; ++next_sample) {
      const double t = static_cast<double>(next_sample) * nanoseconds_per_sample;
      emit(tone_sample(InterfaceBox::kToneAmplitude, phase_cycles));
      turn_vco_phase(phase_cycles, vco_frequency_hz(space_fraction_at(next_sample, t)),
                     static_cast<double>(sample_rate_hz));
    }
  } else {
    render_keyed_block(last);
  }
  drop_past_intervals();
}

void BoxTransmitter::render_keyed_block(int64_t last) {
  // Intervals that no sample reaches close the timeline meanwhile, so that the walks need not
  // look for its end (two: a walk reads two starts ahead).
  for (int closing = 0; closing < 2; ++closing) {
    timeline.push_back(std::numeric_limits<StationTime>::max(), 0.0, 0.0);
    timeline.start_ns[timeline.size() - 1] = std::numeric_limits<double>::infinity();
  }
  struct Unclosed {
    TransmitTimeline& timeline;
    ~Unclosed() { timeline.resize(timeline.size() - 2); }
  } unclosed{timeline};
  const StationTime* const line_start_at = timeline.start;
  const double* const start_ns = timeline.start_ns;
  const double* const space_ns_before = timeline.space_ns_before;
  const double* const space = timeline.space;
  // Space time up to t, as space_ns_up_to gives it, without a branch on mark or space: adding
  // the zero that mark multiplies to changes nothing.
  const auto space_ns_to = [&](size_t index, double t) {
    return space_ns_before[index] + (t - start_ns[index]) * space[index];
  };
  size_t oldest = first;
  size_t latest = seen;
  const double pixel_ns = static_cast<double>(kPixelTime);
  const double sample_ns = nanoseconds_per_sample;
  const double heard_margin = heard_margin_ns;
  int64_t n = next_sample;
  const auto keep_state = [&] {
    first = oldest;
    seen = latest;
    next_sample = n;
  };
  while (n <= last) {
    if (pending_count == pending.size() || (pending_count > 0 && !pending_are_space)) {
      keep_state();  // the sink may end the run from its write
      hand_on_pending();
    }
    pending_are_space = true;
    const int64_t block_last = std::min(last, n + static_cast<int64_t>(pending.size() - pending_count) - 1);
    double* out = pending_space() + pending_count;
    pending_count += static_cast<size_t>(block_last + 1 - n);
    if (static_cast<double>(block_last) * sample_ns < heard_margin_holds_below_ns) {
      const auto count = static_cast<size_t>(block_last + 1 - n);
      window_space_times(timeline, oldest, latest, static_cast<double>(n), count, sample_ns, heard_margin,
                         out);
      n = block_last + 1;
    } else {
      for (; n <= block_last; ++n) {
        const double t = static_cast<double>(n) * sample_ns;
        const double window_start = t - pixel_ns;
        while (start_ns[oldest + 1] <= window_start) ++oldest;
        if (latest < oldest) latest = oldest;
        while (start_ns[latest + 1] <= t && heard_at(line_start_at[latest + 1], n)) ++latest;
        *out++ = space_ns_to(latest, t) - space_ns_to(oldest, window_start);
      }
    }
  }
  keep_state();
}

void BoxTransmitter::window_space_times(const TransmitTimeline& line, size_t& oldest, size_t& latest,
                                        double n, size_t count, double sample_ns, double heard_margin,
                                        double* out) {
  const double* const start_ns = line.start_ns;
  const double* const space_ns_before = line.space_ns_before;
  const double* const space = line.space;
  const auto space_ns_to = [&](size_t index, double t) {
    return space_ns_before[index] + (t - start_ns[index]) * space[index];
  };
  // Each end of the window passes a change or two a sample: two steps each without a branch,
  // whose two compares wait for nothing but the end's place (so that the walk does not wait a
  // load and a compare per step), then one check for the rare rest. The newer end steps on
  // from where it was, not from the older end, so that the two ends' chains from sample to
  // sample stay apart: its walk is complete only once it is past every start the older end
  // passed (they are before the newer end's bound too), so it is never behind the older end
  // then.
  const double* const next_start_ns = start_ns + 1;
  const auto two_steps = [&](size_t index, double bound) {
    const size_t one = next_start_ns[index] <= bound ? 1 : 0;
    const size_t two = next_start_ns[index + 1] <= bound ? 1 : 0;
    return index + one + (one & two);
  };
  size_t old_end = oldest;
  size_t new_end = latest;
  for (double* const end = out + count; out != end; ++out, n += 1.0) {
    const double t = n * sample_ns;
    const double window_start = t - static_cast<double>(kPixelTime);
    const double heard_before = t - heard_margin;
    old_end = two_steps(old_end, window_start);
    new_end = two_steps(new_end, heard_before);
    if (next_start_ns[old_end] <= window_start || next_start_ns[new_end] <= heard_before) [[unlikely]] {
      while (next_start_ns[old_end] <= window_start) ++old_end;
      new_end = std::max(new_end, old_end);
      while (next_start_ns[new_end] <= heard_before) ++new_end;
    }
    *out = space_ns_to(new_end, t) - space_ns_to(old_end, window_start);
  }
  oldest = old_end;
  latest = new_end;
}

}  // namespace pc
