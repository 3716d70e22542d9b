// Amplitude spectra of test signals through FFTW: a sine's peak bin and level, and the strongest
// component left where there should be none.
#pragma once

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace audioprocs::spectrum {

// The 4-term Blackman-Harris window: side lobes below -92 dB, so that a tone's leakage does not
// pass for a component of its own.
inline std::vector<double> blackmanHarris(std::size_t n) {
  std::vector<double> w(n);
  for (std::size_t i = 0; i < n; ++i) {
    double x = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    w[i] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
  }
  return w;
}

// The amplitude of each bin of the n samples at signal (one channel): a sine of amplitude a that
// falls on a bin shows as a there.
inline std::vector<double> amplitudes(const double* signal, std::size_t n) {
  std::vector<double> w = blackmanHarris(n);
  double windowSum = 0;
  for (double v : w) windowSum += v;
  double* in = fftw_alloc_real(n);
  fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
  for (std::size_t i = 0; i < n; ++i) in[i] = signal[i] * w[i];
  fftw_execute(plan);
  std::vector<double> a(n / 2 + 1);
  for (std::size_t k = 0; k < a.size(); ++k)
    a[k] = 2.0 * std::hypot(out[k][0], out[k][1]) / windowSum;
  fftw_destroy_plan(plan);
  fftw_free(out);
  fftw_free(in);
  return a;
}

inline std::size_t peakBin(const std::vector<double>& a) {
  return static_cast<std::size_t>(std::max_element(a.begin(), a.end()) - a.begin());
}

// A tone's level from the power in the bins of its main lobe (the window's spans 4 bins either
// side of the peak), as an amplitude. Between two spectra of the same tone the window's scalloping
// cancels, so the two levels compare to a hundredth of a decibel.
inline double toneAmplitude(const std::vector<double>& a, std::size_t bin) {
  double power = 0;
  std::size_t from = bin > 4 ? bin - 4 : 0;
  std::size_t to = std::min(a.size() - 1, bin + 4);
  for (std::size_t k = from; k <= to; ++k) power += a[k] * a[k];
  return std::sqrt(power);
}

inline double decibels(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace audioprocs::spectrum
