#include "host/fourier_transform.h"

#include <fftw3.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace host {

namespace {
// FFTW's planner is not thread-safe; plans are made from more than one thread in tests.
std::mutex g_planner;
}  // namespace

struct PowerSpectrum::Plan {
  float* input = nullptr;
  fftwf_complex* output = nullptr;
  fftwf_plan plan = nullptr;
  ~Plan() {
    std::lock_guard lock(g_planner);
    if (plan) fftwf_destroy_plan(plan);
    fftwf_free(input);
    fftwf_free(output);
  }
};

PowerSpectrum::PowerSpectrum(size_t size) : size_(size), plan_(std::make_unique<Plan>()) {
  if (size < 2) throw std::invalid_argument("a transform needs at least two samples");
  std::lock_guard lock(g_planner);
  plan_->input = fftwf_alloc_real(size);
  plan_->output = fftwf_alloc_complex(bins());
  if (!plan_->input || !plan_->output) throw std::bad_alloc();
  // Estimated, not measured: the same plan (and so the same figures) on every run.
  plan_->plan = fftwf_plan_dft_r2c_1d(static_cast<int>(size), plan_->input, plan_->output, FFTW_ESTIMATE);
  if (!plan_->plan) throw std::runtime_error("no FFT plan");
}

PowerSpectrum::~PowerSpectrum() = default;

void PowerSpectrum::compute(std::span<const float> samples, std::span<float> power) {
  std::copy_n(samples.begin(), size_, plan_->input);
  fftwf_execute(plan_->plan);
  for (size_t k = 0; k < bins(); ++k) {
    const float re = plan_->output[k][0];
    const float im = plan_->output[k][1];
    power[k] = re * re + im * im;
  }
}

}  // namespace host
