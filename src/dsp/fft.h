#pragma once
// Real FFTs behind our own small interface, so the backend (FFTW today) can be swapped.
// All functions may be called from any thread: plans are created under one lock and cached
// by size; executing a cached plan on new arrays is thread-safe in FFTW.
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace corvalo::dsp {

// Smallest n' >= n whose only prime factors are 2, 3, 5 and 7 (fast FFTW sizes).
std::size_t fast_fft_size(std::size_t n);

// Forward real DFT of x zero-padded to n points (n >= x.size()): n / 2 + 1 bins.
std::vector<std::complex<double>> rfft(std::span<const double> x, std::size_t n);
std::vector<std::complex<double>> rfft(std::span<const float> x, std::size_t n);

// Inverse of rfft: n real points, scaled so that irfft(rfft(x, n), n) == x.
std::vector<double> irfft(std::span<const std::complex<double>> bins, std::size_t n);

// |rfft(x, x.size())|: x.size() / 2 + 1 magnitudes.
std::vector<double> rfft_magnitudes(std::span<const double> x);

}  // namespace corvalo::dsp
