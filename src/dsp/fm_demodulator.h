#pragma once
// FM demodulation of an audio tone whose frequency carries the picture (SSTV, FAX, the interface
// box's weak-signal circuit), streaming: audio in chunks of any size, one frequency in Hz out per
// output sample.
//
// The audio is mixed down around the centre (plus the AFC offset), low-passed and decimated to
// an output rate of at least 6 kHz (settable), low-passed again to the band kept, and the frequency taken
// from the angle between successive samples. That angle is taken of the products of successive
// samples summed over the smoothing time (a pixel's time): noise averages out before the angle,
// as in a decoder that measures each pixel on its own, and the frequency of each pixel is the
// output sample at its centre.
//
// Two filters are offered. The linear-phase one (FIR) keeps a flat band and every frequency's
// timing, at a delay of some milliseconds: the receivers of the air's standard modes. The
// low-delay one sums groups of samples and low-passes them with a fourth-order Butterworth filter
// in double precision, at a delay of about half a millisecond: the interface box's weak-signal
// circuit, whose edges the live station waits for.
//
// Debian's liquid-dsp offers the same parts (nco_crcf for the mixer, firdecim_crcf, freqdem's
// polar discriminator), but this library takes no third-party code, since the virtual PC's
// interface box uses it too; the summing of products before the angle is not among them either.
#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/biquad.h"

namespace dsp {

enum class FmFilter {
  kLinearPhase,  // FIR decimation and band filter
  kLowDelay,     // groups of samples summed, then a fourth-order Butterworth low-pass (its
                 // corner, at -3 dB, half the bandwidth from the centre)
};

struct FmSettings {
  double sample_rate_hz = 44100;
  double centre_hz = 1900;           // the middle of the band the signal keeps to
  double bandwidth_hz = 1600;        // the band kept: centre ± half of it (at -6 dB)
  double smoothing_s = 0;            // the frequency measured over this long; 0: each output sample
  double min_output_rate_hz = 6000;  // the decimation goes no lower than this
  FmFilter filter = FmFilter::kLinearPhase;
};

class FmDemodulator {
 public:
  explicit FmDemodulator(const FmSettings& settings);

  // Appends to `frequency_hz` the frequency of each new output sample, with the AFC offset taken
  // out (a tone sent at the centre and received `offset_hz` high comes out at the centre).
  void process(std::span<const float> samples, std::vector<float>& frequency_hz);
  // The same, also appending the power in the band kept, averaged over the smoothing time, in
  // the input's units (a tone of amplitude a gives a^2 / 4): against the whole input's power, a
  // squelch or a measure of the signal's strength.
  void process(std::span<const float> samples, std::vector<float>& frequency_hz,
               std::vector<float>& band_power);

  // The products of successive band-filtered samples themselves, one per output sample, before
  // any smoothing: a stage that sums them over windows of its own choosing (a pixel, a bit, a
  // sync) gets the frequency over each as centre + arg(sum) * output_rate / (2 pi), the offset
  // taken out, and |sum| / (sum of magnitudes) says how pure the tone was. Their time is that of
  // the frequency with no smoothing (set 0 and ask delay_s()).
  void process_products(std::span<const float> samples, std::vector<std::complex<float>>& products);

  // The band-filtered samples themselves, mixed down around the centre (plus the offset), one
  // per output sample: for stages that take products further apart than successive samples.
  // Their time is that of the products, less half an output sample.
  void process_baseband(std::span<const float> samples, std::vector<std::complex<float>>& baseband);
  // The same at the precision the low-delay filter works at (the other's samples widened).
  void process_baseband(std::span<const float> samples, std::vector<std::complex<double>>& baseband);

  // The low-delay filter only, for a circuit that starts mid-stream and passes over digital
  // silence without work. The mixer's oscillator is set afresh at every 1024th sample of the
  // audio, so that where it stands depends only on the sample's number.
  // The next input sample is sample number `sample` of the audio.
  void start_at(std::int64_t sample);
  // The number of the next input sample (counted by the low-delay filter only).
  std::int64_t next_sample() const { return next_sample_; }
  // Whether input samples wait to be summed into the next output sample.
  bool group_open() const { return grouped_ != 0; }
  // Whether no group is open and the low-pass has rung down below `level`: silence from here on
  // gives outputs of (nearly) nothing.
  bool at_rest(double level) const;
  // `count` samples of silence passed over, with no outputs: the low-pass set to rest and the
  // oscillator moved on. Only where no group is open.
  void skip_silence(std::int64_t count);
  // The low-delay filter's delay at low frequencies (the sum of its sections' 1 / (Q w)), in
  // seconds: a sample's centre less this is where it describes the audio.
  double low_pass_delay_s() const;

  // AFC: the receiver's mistuning, in Hz; the band follows it from the next sample on.
  void set_offset_hz(double offset_hz);
  double offset_hz() const { return offset_hz_; }
  // The smoothing time from the next output sample on (the products already summed are kept).
  void set_smoothing_s(double smoothing_s);
  double smoothing_s() const;

  double output_rate_hz() const { return output_rate_hz_; }
  int decimation() const { return decimation_; }
  // Output sample k describes the audio at k / output_rate_hz() - delay_s(), counting the first
  // input sample's time as 0.
  double delay_s() const;
  double time_of_output_s(std::int64_t k) const {
    return static_cast<double>(k) / output_rate_hz_ - delay_s();
  }
  std::int64_t samples_out() const { return samples_out_; }
  const FmSettings& settings() const { return settings_; }

  // Back to the state just after construction (the offset and smoothing are kept).
  void reset();

 private:
  void set_oscillator();
  void emit(float re, float im, std::vector<float>& frequency_hz, std::vector<float>* band_power);
  template <typename Sink>
  void run(std::span<const float> samples, Sink&& sink);
  // Either filter; `sink` takes each output as two floats.
  template <typename Sink>
  void run_any(std::span<const float> samples, Sink&& sink);
  // The low-delay filter; `sink` takes each output as a std::complex<double>.
  template <typename Sink>
  void run_low_delay(std::span<const float> samples, Sink&& sink);
  void set_low_delay_oscillator();
  void require_low_delay(const char* what) const;
  std::complex<float> product_with_previous(float re, float im);

  FmSettings settings_;
  int decimation_ = 1;
  double output_rate_hz_ = 0;
  double offset_hz_ = 0;

  // The mixer: a phasor turned block by block by precomputed steps.
  static constexpr int kOscillatorBlock = 8;
  std::complex<double> phasor_{1.0, 0.0};
  std::complex<double> turns_[kOscillatorBlock + 1];  // the phasor's turn over 0..8 samples
  float step_re_[kOscillatorBlock] = {};
  float step_im_[kOscillatorBlock] = {};

  static constexpr int kBlock = 1024;  // input samples a stage works through at a time

  // The low-delay filter: the oscillator in double precision, set exactly every
  // kOscillatorRestart samples and turned sample by sample in between; the group being summed;
  // the low-pass's sections for the in-phase and quadrature parts.
  static constexpr std::int64_t kOscillatorRestart = 1024;
  std::complex<double> oscillator_{1.0, 0.0};
  std::complex<double> oscillator_turn_{1.0, 0.0};
  double oscillator_cycles_per_sample_ = 0;
  std::int64_t next_sample_ = 0;
  int grouped_ = 0;
  std::complex<double> group_sum_{};
  std::array<Biquad, 2> low_pass_i_{};
  std::array<Biquad, 2> low_pass_q_{};

  // The decimating low-pass at the input rate, and the band low-pass at the output rate.
  std::vector<float> decimator_taps_;
  std::vector<float> band_taps_;
  double decimator_delay_s_ = 0, band_delay_s_ = 0;
  std::vector<float> input_re_, input_im_;        // mixed samples: history, then the block
  int decimation_phase_ = 0;                      // input samples since the last output
  std::vector<float> band_re_, band_im_;          // decimated samples: history, then the block's
  std::vector<float> filtered_re_, filtered_im_;  // the block's band-filtered samples

  // The products of successive samples, summed over the smoothing time.
  std::complex<float> previous_{0.0f, 0.0f};
  std::vector<std::complex<float>> products_;  // a ring of the last `window_` products
  std::vector<float> powers_;                  // |sample|^2 beside each product
  int window_ = 1;
  int product_position_ = 0;
  int products_since_resum_ = 0;
  std::complex<double> product_sum_{0.0, 0.0};
  double power_sum_ = 0;
  std::int64_t samples_out_ = 0;
};

// The frequency of a steady tone (a VIS leader, a run of sync pulses, a FAX start tone) from
// demodulated samples of it: the mean of those within `spread_hz` of their median, so that a few
// noise spikes or a neighbouring tone's edge do not pull it. NaN for no samples.
double steady_tone_hz(std::span<const float> frequency_hz, double spread_hz = 100);

}  // namespace dsp
