#include "dsp/fm_demodulator.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "dsp/angle.h"

namespace dsp {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr int kResumEvery = 1 << 16;  // the running sums added afresh this often, against drift

// The low-delay low-pass: a fourth-order Butterworth filter as two sections of these Q.
constexpr std::array<double, 2> kSectionQ = {0.5411961001461970, 1.3065629648763766};
constexpr double kSectionDelaySum = 1.0 / kSectionQ[0] + 1.0 / kSectionQ[1];  // x 1/(2 pi f) s

// Complex products written out: the library's operator handles infinities at a cost per call.
std::complex<double> times(std::complex<double> a, std::complex<double> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// The low-delay mixer's oscillator at sample `sample`, from the sample's number alone.
std::complex<double> oscillator_at(std::int64_t sample, double cycles_per_sample) {
  const double cycles = static_cast<double>(sample % 1'000'000'000) * cycles_per_sample;
  const double angle = -kTwoPi * (cycles - std::floor(cycles));
  return {std::cos(angle), std::sin(angle)};
}

// A linear-phase low-pass: the ideal response to `cutoff_hz` under a Blackman window, unit gain.
std::vector<float> low_pass(double cutoff_hz, double rate_hz, int length) {
  std::vector<float> taps(length);
  const double middle = (length - 1) / 2.0;
  double sum = 0;
  std::vector<double> exact(length);
  for (int i = 0; i < length; ++i) {
    const double x = i - middle;
    const double ideal = x == 0 ? 2.0 * cutoff_hz / rate_hz
                                : std::sin(kTwoPi * cutoff_hz / rate_hz * x) / (std::numbers::pi * x);
    const double phase = kTwoPi * i / (length - 1);
    const double window = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2 * phase);
    exact[i] = ideal * window;
    sum += exact[i];
  }
  for (int i = 0; i < length; ++i) taps[i] = static_cast<float>(exact[i] / sum);
  return taps;
}

// A Blackman window's transition band is about 5.5 rates over its length: the length for a
// transition of `transition_hz`, odd so that the delay is whole samples.
int length_for(double transition_hz, double rate_hz) {
  const int length = static_cast<int>(std::ceil(5.5 * rate_hz / transition_hz));
  return std::max(3, length | 1);
}

// The dot products of `taps` with two rows of samples at once (the in-phase and quadrature),
// in eight lanes: with the processor's 8-wide vectors where it has them, else as two 4-wide
// halves. Each lane adds the same products in the same order either way and the lanes are
// summed in one fixed order, so both give the same result to the bit.
constexpr int kLanes = 8;
using Lanes8 = float __attribute__((vector_size(32)));
using Lanes4 = float __attribute__((vector_size(16)));

inline float sum_of_lanes(const float (&lane)[kLanes]) {
  return ((lane[0] + lane[4]) + (lane[2] + lane[6])) + ((lane[1] + lane[5]) + (lane[3] + lane[7]));
}

__attribute__((target("avx2"), always_inline)) inline void dot2_wide(const float* taps, const float* re,
                                                                     const float* im, int length,
                                                                     float& out_re, float& out_im) {
  Lanes8 sum_re = {}, sum_im = {};
  for (int i = 0; i < length; i += kLanes) {
    Lanes8 t, r, q;
    __builtin_memcpy(&t, taps + i, sizeof t);
    __builtin_memcpy(&r, re + i, sizeof r);
    __builtin_memcpy(&q, im + i, sizeof q);
    sum_re += t * r;
    sum_im += t * q;
  }
  float lanes_re[kLanes], lanes_im[kLanes];
  __builtin_memcpy(lanes_re, &sum_re, sizeof lanes_re);
  __builtin_memcpy(lanes_im, &sum_im, sizeof lanes_im);
  out_re = sum_of_lanes(lanes_re);
  out_im = sum_of_lanes(lanes_im);
}

inline void dot2_halves(const float* taps, const float* re, const float* im, int length, float& out_re,
                        float& out_im) {
  Lanes4 low_re = {}, high_re = {}, low_im = {}, high_im = {};
  for (int i = 0; i < length; i += kLanes) {
    Lanes4 t_low, t_high, r_low, r_high, q_low, q_high;
    __builtin_memcpy(&t_low, taps + i, sizeof t_low);
    __builtin_memcpy(&t_high, taps + i + 4, sizeof t_high);
    __builtin_memcpy(&r_low, re + i, sizeof r_low);
    __builtin_memcpy(&r_high, re + i + 4, sizeof r_high);
    __builtin_memcpy(&q_low, im + i, sizeof q_low);
    __builtin_memcpy(&q_high, im + i + 4, sizeof q_high);
    low_re += t_low * r_low;
    high_re += t_high * r_high;
    low_im += t_low * q_low;
    high_im += t_high * q_high;
  }
  float lanes_re[kLanes], lanes_im[kLanes];
  __builtin_memcpy(lanes_re, &low_re, sizeof low_re);
  __builtin_memcpy(lanes_re + 4, &high_re, sizeof high_re);
  __builtin_memcpy(lanes_im, &low_im, sizeof low_im);
  __builtin_memcpy(lanes_im + 4, &high_im, sizeof high_im);
  out_re = sum_of_lanes(lanes_re);
  out_im = sum_of_lanes(lanes_im);
}

// A filter's outputs over a block: output j from the window starting at first + j * step. The
// loop sits inside each form so that the dot product is inlined into it (a function of another
// target cannot be).
// Four outputs at a time, each tap loaded once for all of them: eight sums in flight rather than
// two, each adding its products in the same order as dot2_wide does alone.
__attribute__((target("avx2"), always_inline)) inline void dot2_wide_four(const float* taps, const float* re,
                                                                          const float* im, int length,
                                                                          int step, float* out_re,
                                                                          float* out_im) {
  Lanes8 sum_re[4] = {}, sum_im[4] = {};
  for (int i = 0; i < length; i += kLanes) {
    Lanes8 t;
    __builtin_memcpy(&t, taps + i, sizeof t);
    for (int n = 0; n < 4; ++n) {
      Lanes8 r, q;
      __builtin_memcpy(&r, re + n * step + i, sizeof r);
      __builtin_memcpy(&q, im + n * step + i, sizeof q);
      sum_re[n] += t * r;
      sum_im[n] += t * q;
    }
  }
  for (int n = 0; n < 4; ++n) {
    float lanes_re[kLanes], lanes_im[kLanes];
    __builtin_memcpy(lanes_re, &sum_re[n], sizeof lanes_re);
    __builtin_memcpy(lanes_im, &sum_im[n], sizeof lanes_im);
    out_re[n] = sum_of_lanes(lanes_re);
    out_im[n] = sum_of_lanes(lanes_im);
  }
}

__attribute__((target("avx2"))) void filter_wide(const float* taps, int length, const float* re,
                                                 const float* im, int first, int step, int count,
                                                 float* out_re, float* out_im) {
  int j = 0;
  for (; j + 4 <= count; j += 4) {
    dot2_wide_four(taps, re + first + j * step, im + first + j * step, length, step, out_re + j, out_im + j);
  }
  for (; j < count; ++j) {
    dot2_wide(taps, re + first + j * step, im + first + j * step, length, out_re[j], out_im[j]);
  }
}

void filter_halves(const float* taps, int length, const float* re, const float* im, int first, int step,
                   int count, float* out_re, float* out_im) {
  for (int j = 0; j < count; ++j) {
    dot2_halves(taps, re + first + j * step, im + first + j * step, length, out_re[j], out_im[j]);
  }
}

inline void filter(const float* taps, int length, const float* re, const float* im, int first, int step,
                   int count, float* out_re, float* out_im) {
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) {
    filter_wide(taps, length, re, im, first, step, count, out_re, out_im);
  } else {
    filter_halves(taps, length, re, im, first, step, count, out_re, out_im);
  }
}

// Taps padded with zeros to a multiple of eight, so that the dot product has no tail. The zeros
// meet the newest samples, so the delay in samples, returned, grows by their count.
double pad_to_lanes(std::vector<float>& taps) {
  const double delay = (static_cast<double>(taps.size()) - 1) / 2.0;
  const std::size_t length = taps.size();
  while (taps.size() % kLanes != 0) taps.push_back(0.0f);
  return delay + static_cast<double>(taps.size() - length);
}

}  // namespace

FmDemodulator::FmDemodulator(const FmSettings& settings) : settings_(settings) {
  if (!(settings.sample_rate_hz >= 1000 && settings.sample_rate_hz <= 384000)) {
    throw std::invalid_argument("FM demodulator: sample rate out of range");
  }
  if (!(settings.bandwidth_hz > 0 && settings.bandwidth_hz < settings.sample_rate_hz / 2)) {
    throw std::invalid_argument("FM demodulator: bandwidth out of range");
  }
  if (!(settings.min_output_rate_hz > settings.bandwidth_hz)) {
    throw std::invalid_argument("FM demodulator: output rate below the bandwidth");
  }
  decimation_ = std::max(1, static_cast<int>(settings.sample_rate_hz / settings.min_output_rate_hz));
  output_rate_hz_ = settings.sample_rate_hz / decimation_;
  const double half_band = settings.bandwidth_hz / 2;

  // Before decimating, only what would fold back into the band must go: from the output rate
  // less the band on. Without decimation the band filter alone does the work.
  if (settings.filter == FmFilter::kLowDelay) {
    // Each output sample the mean of a group; the band's edge the low-pass's corner.
    decimator_taps_ = {1.0f};
    for (std::size_t k = 0; k < kSectionQ.size(); ++k) {
      low_pass_i_[k] = butterworth_section(half_band, output_rate_hz_, false, kSectionQ[k]);
      low_pass_q_[k] = low_pass_i_[k];
    }
  } else if (decimation_ > 1) {
    const double stop = output_rate_hz_ - half_band;
    decimator_taps_ = low_pass((half_band + stop) / 2, settings.sample_rate_hz,
                               length_for(stop - half_band, settings.sample_rate_hz));
  } else {
    decimator_taps_ = {1.0f};
  }
  if (settings.filter == FmFilter::kLinearPhase) {
    decimator_delay_s_ = pad_to_lanes(decimator_taps_) / settings.sample_rate_hz;
  }
  // The band: half the bandwidth each side at -6 dB, flat to half of that, stopped from half as
  // much again. (A sharper edge costs taps in proportion; noise near the band matters less than
  // noise in it, which the smoothing takes out.)
  if (settings.filter == FmFilter::kLowDelay) {
    band_taps_ = {1.0f};
    // Counted back from the group's newest sample, as for the FIR: its centre lies half a group
    // before that.
    decimator_delay_s_ = low_pass_delay_s() + (decimation_ - 1) / (2.0 * settings.sample_rate_hz);
    band_delay_s_ = 0;
  } else {
    band_taps_ = low_pass(half_band, output_rate_hz_, length_for(half_band, output_rate_hz_));
    band_delay_s_ = pad_to_lanes(band_taps_) / output_rate_hz_;
  }

  set_smoothing_s(settings.smoothing_s);
  reset();
  set_oscillator();
}

void FmDemodulator::reset() {
  phasor_ = {1.0, 0.0};
  // Each filter's input is kept in a straight buffer: its last length - 1 samples, then a block.
  input_re_.assign(decimator_taps_.size() - 1 + kBlock, 0.0f);
  input_im_.assign(input_re_.size(), 0.0f);
  decimation_phase_ = 0;
  band_re_.assign(band_taps_.size() - 1 + kBlock, 0.0f);
  band_im_.assign(band_re_.size(), 0.0f);
  filtered_re_.assign(kBlock, 0.0f);
  filtered_im_.assign(kBlock, 0.0f);
  previous_ = {0.0f, 0.0f};
  std::fill(products_.begin(), products_.end(), std::complex<float>{});
  std::fill(powers_.begin(), powers_.end(), 0.0f);
  product_position_ = 0;
  products_since_resum_ = 0;
  product_sum_ = {0.0, 0.0};
  power_sum_ = 0;
  samples_out_ = 0;
  next_sample_ = 0;
  grouped_ = 0;
  group_sum_ = {};
  for (std::size_t k = 0; k < low_pass_i_.size(); ++k) {
    low_pass_i_[k].rest();
    low_pass_q_[k].rest();
  }
  set_low_delay_oscillator();
}

double FmDemodulator::low_pass_delay_s() const {
  return kSectionDelaySum / (kTwoPi * (settings_.bandwidth_hz / 2));
}

void FmDemodulator::require_low_delay(const char* what) const {
  if (settings_.filter != FmFilter::kLowDelay) {
    throw std::logic_error(std::string("FM demodulator: ") + what + " needs the low-delay filter");
  }
}

// The oscillator as it would have been turned sample by sample from its last exact setting.
void FmDemodulator::set_low_delay_oscillator() {
  oscillator_cycles_per_sample_ = (settings_.centre_hz + offset_hz_) / settings_.sample_rate_hz;
  oscillator_turn_ = oscillator_at(1, oscillator_cycles_per_sample_);
  const std::int64_t restart = next_sample_ - next_sample_ % kOscillatorRestart;
  oscillator_ = oscillator_at(restart, oscillator_cycles_per_sample_);
  for (std::int64_t n = restart; n < next_sample_; ++n) oscillator_ = times(oscillator_, oscillator_turn_);
}

void FmDemodulator::start_at(std::int64_t sample) {
  require_low_delay("starting mid-stream");
  if (sample < 0) throw std::invalid_argument("FM demodulator: a sample number below 0");
  next_sample_ = sample;
  grouped_ = 0;
  group_sum_ = {};
  set_low_delay_oscillator();
}

bool FmDemodulator::at_rest(double level) const {
  require_low_delay("telling rest");
  if (grouped_ != 0) return false;
  for (std::size_t k = 0; k < low_pass_i_.size(); ++k) {
    for (const double value : {low_pass_i_[k].z1, low_pass_i_[k].z2, low_pass_q_[k].z1, low_pass_q_[k].z2}) {
      if (std::abs(value) > level) return false;
    }
  }
  return true;
}

void FmDemodulator::skip_silence(std::int64_t count) {
  require_low_delay("passing over silence");
  if (grouped_ != 0) throw std::logic_error("FM demodulator: silence passed over inside a group");
  for (std::size_t k = 0; k < low_pass_i_.size(); ++k) {
    low_pass_i_[k].rest();
    low_pass_q_[k].rest();
  }
  next_sample_ += count;
  set_low_delay_oscillator();
}

void FmDemodulator::set_offset_hz(double offset_hz) {
  offset_hz_ = offset_hz;
  set_oscillator();
  set_low_delay_oscillator();
}

void FmDemodulator::set_oscillator() {
  const double step = -kTwoPi * (settings_.centre_hz + offset_hz_) / settings_.sample_rate_hz;
  for (int k = 0; k < kOscillatorBlock; ++k) {
    step_re_[k] = static_cast<float>(std::cos(step * k));
    step_im_[k] = static_cast<float>(std::sin(step * k));
  }
  for (int k = 0; k <= kOscillatorBlock; ++k) turns_[k] = std::polar(1.0, step * k);
}

void FmDemodulator::set_smoothing_s(double smoothing_s) {
  if (!(smoothing_s >= 0 && smoothing_s <= 10)) {
    throw std::invalid_argument("FM demodulator: smoothing time out of range");
  }
  settings_.smoothing_s = smoothing_s;
  const int window = std::max(1, static_cast<int>(std::lround(smoothing_s * output_rate_hz_)));
  // The newest products carry over into the new window, oldest first.
  std::vector<std::complex<float>> products(window);
  std::vector<float> powers(window);
  const int kept = std::min<int>(window, static_cast<int>(products_.size()));
  for (int i = 0; i < kept; ++i) {
    const int from = (product_position_ - kept + i + 2 * window_) % window_;
    products[window - kept + i] = products_[from];
    powers[window - kept + i] = powers_[from];
  }
  products_ = std::move(products);
  powers_ = std::move(powers);
  window_ = window;
  product_position_ = 0;
  product_sum_ = {0.0, 0.0};
  power_sum_ = 0;
  for (int i = 0; i < window_; ++i) {
    product_sum_ += std::complex<double>(products_[i]);
    power_sum_ += powers_[i];
  }
  products_since_resum_ = 0;
}

double FmDemodulator::smoothing_s() const { return settings_.smoothing_s; }

double FmDemodulator::delay_s() const {
  // Each linear-phase filter delays by half its length; the product of two samples stands
  // between them; the sum of products at the middle of its window.
  // Output sample k is made as input sample k * decimation + decimation - 1 comes in.
  const double product_delay = (0.5 + (window_ - 1) / 2.0) / output_rate_hz_;
  const double decimation_lead = (decimation_ - 1) / settings_.sample_rate_hz;
  return decimator_delay_s_ + band_delay_s_ + product_delay - decimation_lead;
}

template <typename Sink>
void FmDemodulator::run_any(std::span<const float> samples, Sink&& sink) {
  if (settings_.filter == FmFilter::kLowDelay) {
    run_low_delay(samples, [&](std::complex<double> value) {
      sink(static_cast<float>(value.real()), static_cast<float>(value.imag()));
    });
  } else {
    run(samples, sink);
  }
}

void FmDemodulator::process(std::span<const float> samples, std::vector<float>& frequency_hz) {
  run_any(samples, [&](float re, float im) { emit(re, im, frequency_hz, nullptr); });
}

void FmDemodulator::process(std::span<const float> samples, std::vector<float>& frequency_hz,
                            std::vector<float>& band_power) {
  run_any(samples, [&](float re, float im) { emit(re, im, frequency_hz, &band_power); });
}

void FmDemodulator::process_baseband(std::span<const float> samples,
                                     std::vector<std::complex<float>>& baseband) {
  run_any(samples, [&](float re, float im) {
    baseband.emplace_back(re, im);
    ++samples_out_;
  });
}

void FmDemodulator::process_baseband(std::span<const float> samples,
                                     std::vector<std::complex<double>>& baseband) {
  if (settings_.filter == FmFilter::kLowDelay) {
    run_low_delay(samples, [&](std::complex<double> value) {
      baseband.push_back(value);
      ++samples_out_;
    });
  } else {
    run(samples, [&](float re, float im) {
      baseband.emplace_back(re, im);
      ++samples_out_;
    });
  }
}

void FmDemodulator::process_products(std::span<const float> samples,
                                     std::vector<std::complex<float>>& products) {
  run_any(samples, [&](float re, float im) {
    products.push_back(product_with_previous(re, im));
    ++samples_out_;
  });
}

template <typename Sink>
void FmDemodulator::run_low_delay(std::span<const float> samples, Sink&& sink) {
  // The oscillator and the group in locals, so that the loop keeps them in registers.
  std::complex<double> oscillator = oscillator_;
  std::complex<double> group_sum = group_sum_;
  int grouped = grouped_;
  // The low-pass's in-phase and quadrature sections side by side, in the processor's pairs of
  // doubles (each part worked on as alone; the two share their coefficients).
  using Pair = double __attribute__((vector_size(16)));
  struct Section {
    Pair b0, b1, b2, a1, a2, z1, z2;
  };
  constexpr std::size_t kSections = std::tuple_size_v<decltype(low_pass_i_)>;
  Section sections[kSections];
  for (std::size_t k = 0; k < kSections; ++k) {
    const Biquad& i_part = low_pass_i_[k];
    const Biquad& q_part = low_pass_q_[k];
    sections[k] = {Pair{i_part.b0, q_part.b0}, Pair{i_part.b1, q_part.b1}, Pair{i_part.b2, q_part.b2},
                   Pair{i_part.a1, q_part.a1}, Pair{i_part.a2, q_part.a2}, Pair{i_part.z1, q_part.z1},
                   Pair{i_part.z2, q_part.z2}};
  }
  std::size_t i = 0;
  while (i < samples.size()) {
    // Up to the oscillator's next exact setting, without a division at every sample.
    const std::int64_t into_block = next_sample_ % kOscillatorRestart;
    if (into_block == 0) oscillator = oscillator_at(next_sample_, oscillator_cycles_per_sample_);
    const std::size_t end =
        std::min(samples.size(), i + static_cast<std::size_t>(kOscillatorRestart - into_block));
    next_sample_ += static_cast<std::int64_t>(end - i);
    for (; i < end; ++i) {
      group_sum += static_cast<double>(samples[i]) * oscillator;
      oscillator = times(oscillator, oscillator_turn_);
      if (++grouped < decimation_) continue;
      Pair filtered = Pair{group_sum.real(), group_sum.imag()} / static_cast<double>(decimation_);
      for (Section& section : sections) {  // Biquad::step, both parts at once
        const Pair x = filtered;
        filtered = section.b0 * x + section.z1;
        section.z1 = section.b1 * x - section.a1 * filtered + section.z2;
        section.z2 = section.b2 * x - section.a2 * filtered;
      }
      group_sum = {};
      grouped = 0;
      sink(std::complex<double>{filtered[0], filtered[1]});
    }
  }
  for (std::size_t k = 0; k < kSections; ++k) {
    low_pass_i_[k].z1 = sections[k].z1[0];
    low_pass_i_[k].z2 = sections[k].z2[0];
    low_pass_q_[k].z1 = sections[k].z1[1];
    low_pass_q_[k].z2 = sections[k].z2[1];
  }
  oscillator_ = oscillator;
  group_sum_ = group_sum;
  grouped_ = grouped;
}

template <typename Sink>
void FmDemodulator::run(std::span<const float> samples, Sink&& sink) {
  // Stage by stage over blocks, so that each loop is short and the compiler keeps it in vector
  // registers: mix, decimate, band filter, then the products and angles in order.
  const int length = static_cast<int>(decimator_taps_.size());
  const int band_length = static_cast<int>(band_taps_.size());
  std::size_t done = 0;
  while (done < samples.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(kBlock, samples.size() - done));
    float* const mixed_re = input_re_.data() + length - 1;
    float* const mixed_im = input_im_.data() + length - 1;
    for (int start = 0; start < count; start += kOscillatorBlock) {
      const int steps = std::min(kOscillatorBlock, count - start);
      const auto base_re = static_cast<float>(phasor_.real());
      const auto base_im = static_cast<float>(phasor_.imag());
      for (int k = 0; k < steps; ++k) {
        const float x = samples[done + start + k];
        mixed_re[start + k] = x * (base_re * step_re_[k] - base_im * step_im_[k]);
        mixed_im[start + k] = x * (base_re * step_im_[k] + base_im * step_re_[k]);
      }
      phasor_ *= turns_[steps];
      phasor_ *= 1.5 - 0.5 * std::norm(phasor_);  // back to unit length, to first order
    }

    // The decimator's outputs: each from the window ending at its sample.
    const int first = decimation_ - 1 - decimation_phase_;
    const int outputs = first < count ? (count - 1 - first) / decimation_ + 1 : 0;
    filter(decimator_taps_.data(), length, input_re_.data(), input_im_.data(), first, decimation_, outputs,
           band_re_.data() + band_length - 1, band_im_.data() + band_length - 1);
    decimation_phase_ = (decimation_phase_ + count) % decimation_;
    std::copy(input_re_.begin() + count, input_re_.begin() + count + length - 1, input_re_.begin());
    std::copy(input_im_.begin() + count, input_im_.begin() + count + length - 1, input_im_.begin());

    filter(band_taps_.data(), band_length, band_re_.data(), band_im_.data(), 0, 1, outputs,
           filtered_re_.data(), filtered_im_.data());
    std::copy(band_re_.begin() + outputs, band_re_.begin() + outputs + band_length - 1, band_re_.begin());
    std::copy(band_im_.begin() + outputs, band_im_.begin() + outputs + band_length - 1, band_im_.begin());

    for (int j = 0; j < outputs; ++j) sink(filtered_re_[j], filtered_im_[j]);
    done += count;
  }
}

std::complex<float> FmDemodulator::product_with_previous(float re, float im) {
  // current * conj(previous), written out: the library's complex product checks for infinities.
  const std::complex<float> product(re * previous_.real() + im * previous_.imag(),
                                    im * previous_.real() - re * previous_.imag());
  previous_ = {re, im};
  return product;
}

void FmDemodulator::emit(float re, float im, std::vector<float>& frequency_hz,
                         std::vector<float>* band_power) {
  const std::complex<float> product = product_with_previous(re, im);
  const float power = re * re + im * im;

  product_sum_ = {product_sum_.real() + product.real() - products_[product_position_].real(),
                  product_sum_.imag() + product.imag() - products_[product_position_].imag()};
  power_sum_ += power - powers_[product_position_];
  products_[product_position_] = product;
  powers_[product_position_] = power;
  if (++product_position_ == window_) product_position_ = 0;
  if (++products_since_resum_ == kResumEvery) {
    products_since_resum_ = 0;
    product_sum_ = {0.0, 0.0};
    power_sum_ = 0;
    for (int i = 0; i < window_; ++i) {
      product_sum_ += std::complex<double>(products_[i]);
      power_sum_ += powers_[i];
    }
  }

  const float angle =
      angle_of(static_cast<float>(product_sum_.imag()), static_cast<float>(product_sum_.real()));
  frequency_hz.push_back(static_cast<float>(settings_.centre_hz + angle * output_rate_hz_ / kTwoPi));
  if (band_power) band_power->push_back(static_cast<float>(std::max(0.0, power_sum_) / window_));
  ++samples_out_;
}

double steady_tone_hz(std::span<const float> frequency_hz, double spread_hz) {
  if (frequency_hz.empty()) return std::nan("");
  std::vector<float> sorted(frequency_hz.begin(), frequency_hz.end());
  const auto middle = sorted.begin() + sorted.size() / 2;
  std::nth_element(sorted.begin(), middle, sorted.end());
  const double median = *middle;
  double sum = 0;
  int count = 0;
  for (const float f : frequency_hz) {
    if (std::abs(f - median) <= spread_hz) {
      sum += f;
      ++count;
    }
  }
  return count > 0 ? sum / count : median;
}

}  // namespace dsp
