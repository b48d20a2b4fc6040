#include "host/audio/fourier_transform.h"

#include <fftw3.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "host/loaded_library.h"

namespace host {

namespace {
// FFTW is loaded when the first spectrum is made: only the signal analysis needs it.
struct Transform {
  decltype(&fftwf_alloc_real) alloc_real = nullptr;
  decltype(&fftwf_alloc_complex) alloc_complex = nullptr;
  decltype(&fftwf_free) free = nullptr;
  decltype(&fftwf_plan_dft_r2c_1d) plan_dft_r2c_1d = nullptr;
  decltype(&fftwf_execute) execute = nullptr;
  decltype(&fftwf_destroy_plan) destroy_plan = nullptr;
};

void bind_transform(LibrarySymbols& library, Transform& transform) {
  library.bind(transform.alloc_real, "fftwf_alloc_real");
  library.bind(transform.alloc_complex, "fftwf_alloc_complex");
  library.bind(transform.free, "fftwf_free");
  library.bind(transform.plan_dft_r2c_1d, "fftwf_plan_dft_r2c_1d");
  library.bind(transform.execute, "fftwf_execute");
  library.bind(transform.destroy_plan, "fftwf_destroy_plan");
}

LoadedLibrary<Transform> g_transform_library("libfftw3f.so.3", "measures the received signal",
                                             bind_transform);

const Transform& transform() {
  const Transform* functions = g_transform_library.functions();
  if (!functions) throw SpectrumUnavailable(g_transform_library.missing());
  return *functions;
}

// FFTW's planner is not thread-safe; plans are made from more than one thread in tests.
std::mutex g_planner;
}  // namespace

std::string spectrum_library_missing() { return g_transform_library.missing(); }

struct PowerSpectrum::Plan {
  const Transform& fftw = transform();
  float* input = nullptr;
  fftwf_complex* output = nullptr;
  fftwf_plan plan = nullptr;
  ~Plan() {
    std::lock_guard lock(g_planner);
    if (plan) fftw.destroy_plan(plan);
    fftw.free(input);
    fftw.free(output);
  }
};

PowerSpectrum::PowerSpectrum(size_t size) : size_(size) {
  if (size < 2) throw std::invalid_argument("a transform needs at least two samples");
  plan_ = std::make_unique<Plan>();
  const Transform& fftw = plan_->fftw;
  std::lock_guard lock(g_planner);
  plan_->input = fftw.alloc_real(size);
  plan_->output = fftw.alloc_complex(bins());
  if (!plan_->input || !plan_->output) throw std::bad_alloc();
  // Estimated, not measured: the same plan (and so the same figures) on every run.
  plan_->plan = fftw.plan_dft_r2c_1d(static_cast<int>(size), plan_->input, plan_->output, FFTW_ESTIMATE);
  if (!plan_->plan) throw std::runtime_error("no FFT plan");
}

PowerSpectrum::~PowerSpectrum() = default;

void PowerSpectrum::compute(std::span<const float> samples, std::span<float> power) {
  std::copy_n(samples.begin(), size_, plan_->input);
  plan_->fftw.execute(plan_->plan);
  for (size_t k = 0; k < bins(); ++k) {
    const float re = plan_->output[k][0];
    const float im = plan_->output[k][1];
    power[k] = re * re + im * im;
  }
}

}  // namespace host
