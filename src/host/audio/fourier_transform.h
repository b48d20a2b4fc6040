#pragma once
// The power spectrum of a block of real samples (FFTW): the one place that knows the FFT
// library, which is loaded when the first spectrum is made. One transform size per object; its
// plan is made once.
#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace host {

// Thrown by PowerSpectrum when the FFT library cannot be loaded; what() is the one line saying so.
class SpectrumUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The one line when the FFT library cannot be loaded (loading it now if it is not), or empty:
// for a run to check before it starts one that measures the signal.
std::string spectrum_library_missing();

class PowerSpectrum {
 public:
  explicit PowerSpectrum(size_t size);
  ~PowerSpectrum();
  PowerSpectrum(const PowerSpectrum&) = delete;
  PowerSpectrum& operator=(const PowerSpectrum&) = delete;

  size_t size() const { return size_; }
  size_t bins() const { return size_ / 2 + 1; }
  // |X[k]|^2 of `samples` (size() of them) into `power` (bins() of them), k = 0 .. size/2.
  void compute(std::span<const float> samples, std::span<float> power);

 private:
  struct Plan;
  size_t size_;
  std::unique_ptr<Plan> plan_;
};

}  // namespace host
