#include "pc/box/transmit/box_transmitter.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "pc/box/transmit/sine_thread.h"
#include "pc/box/transmit/vco.h"

namespace pc {

BoxTransmitter::BoxTransmitter(bool render_sample_by_sample) : sample_by_sample(render_sample_by_sample) {
  timeline.push_back(kTimelineStart, 0.0, 0.0);
}

BoxTransmitter::~BoxTransmitter() = default;

void BoxTransmitter::attach(AudioSink* new_sink, bool sines_on_a_thread) {
  sine_thread.reset();
  sink = new_sink;
  next_sample = 0;
  phase_cycles = 0;
  pending_count = 0;
  if (!sink) return;
  sample_rate_hz = sink->sample_rate_hz();
  if (sample_rate_hz <= 0) {
    sink = nullptr;
    throw std::invalid_argument("transmit audio needs a positive sample rate");
  }
  nanoseconds_per_sample = static_cast<double>(kNanosecondsPerSecond) / static_cast<double>(sample_rate_hz);
  set_heard_margin();
  if (sines_on_a_thread) sine_thread = std::make_unique<SineThread>(*sink, tone_table);
}

void BoxTransmitter::set_heard_margin() {
  const int64_t reduced_rate = sample_rate_hz / std::gcd(sample_rate_hz, kNanosecondsPerSecond);
  heard_margin_ns = 0.5;
  while (heard_margin_ns * 2.0 * static_cast<double>(reduced_rate) > 1.0) heard_margin_ns /= 2.0;
  heard_margin_holds_below_ns = std::ldexp(heard_margin_ns, 51);
}

void BoxTransmitter::emit(float sample) {
  if (pending_are_space) hand_on_pending();
  pending_are_space = false;
  pending[pending_count++] = sample;
  if (pending_count == pending.size()) hand_on_pending();
}

void BoxTransmitter::write_pending() {
  hand_on_pending();
  if (sine_thread) sine_thread->finish();
}

double* BoxTransmitter::pending_space() {
  return sine_thread ? sine_thread->tone_space() : pending_space_ns.data();
}

void BoxTransmitter::hand_on_pending() {
  if (sink && pending_count > 0) {
    if (!pending_are_space) {
      sink->write(std::span<const float>(pending.data(), pending_count));
    } else if (sine_thread) {
      sine_thread->tone_written(pending_count);
    } else {
      vco_samples(std::span<const double>(pending_space_ns.data(), pending_count),
                  static_cast<double>(sample_rate_hz), tone_table, phase_cycles, tone.data());
      sink->write(std::span<const float>(tone.data(), pending_count));
    }
  }
  pending_count = 0;
}

void BoxTransmitter::restart_vco() {
  if (pending_are_space) hand_on_pending();
  if (sine_thread) sine_thread->restart();
  phase_cycles = 0;
}

void BoxTransmitter::write_silence(int64_t count) {
  if (sine_thread) {
    sine_thread->silence(count);
  } else {
    sink->write_silence(count);
  }
}

size_t BoxTransmitter::take_line_changes(std::span<const int64_t> words, bool keyed) {
  size_t taken = 0;
  while (taken < words.size() && words[taken] >= 0) {
    const StationTime first_when = words[taken] >> 1;
    if (render_due(first_when, kThreadRenderLag, kThreadDeferredChanges)) render(first_when, keyed);
    // Up to the change at which a render comes due, they go on the timeline in a tight loop:
    // due at rendered_through + kThreadRenderLag (for a word, twice that), or with more than
    // kThreadDeferredChanges changes waiting.
    const StationTime due_when =
        rendered_through < std::numeric_limits<StationTime>::max() / 2 - kThreadRenderLag
            ? rendered_through + kThreadRenderLag
            : std::numeric_limits<StationTime>::max() / 2;
    const auto due_word = static_cast<uint64_t>(due_when * 2);  // a mark word is above it too
    const size_t waiting = timeline.size() - seen;
    const size_t undue = waiting <= kThreadDeferredChanges ? kThreadDeferredChanges + 1 - waiting : 1;
    const size_t end = std::min(words.size(), taken + undue);
    // Room for every word, and the closing interval of a render.
    timeline.reserve_more(end - taken + 1);
    const int64_t* const next = append_changes(words.data() + taken, words.data() + end, due_word);
    taken = static_cast<size_t>(next - words.data());
  }
  return taken;
}

const int64_t* BoxTransmitter::append_changes(const int64_t* word, const int64_t* const end,
                                              uint64_t due_word) {
  StationTime* const starts = timeline.start;
  double* const start_ns = timeline.start_ns;
  double* const space_ns_before_as_double = timeline.space_ns_before;
  double* const spaces = timeline.space;
  size_t size = timeline.size();
  int64_t space = line_space ? 1 : 0;
  StationTime start = line_start;
  int64_t space_ns_before = line_space_ns_before;
  do {
    const int64_t to_space = *word & 1;
    if (to_space != space) {
      const StationTime when = *word >> 1;
      space_ns_before += (when - start) & -space;  // the time in space up to a change to mark
      starts[size] = when;
      start_ns[size] = static_cast<double>(when);
      space_ns_before_as_double[size] = static_cast<double>(space_ns_before);
      spaces[size] = static_cast<double>(to_space);
      ++size;
      space = to_space;
      start = when;
    }
    ++word;
  } while (word != end && static_cast<uint64_t>(*word) < due_word);
  timeline.resize(size);
  line_space = space != 0;
  line_start = start;
  line_space_ns_before = space_ns_before;
  return word;
}

}  // namespace pc
