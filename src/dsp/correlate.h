#pragma once
// Full cross-correlation by FFT.
//
// For a signal s of length Ns and a kernel k of length Nk the result r has Ns + Nk - 1 values:
//   r[i] = sum over t of k[t] * s[i - (Nk - 1) + t]   (terms with the index outside s are 0),
// i.e. lag l = i - (Nk - 1) runs from -(Nk - 1) to Ns - 1. This is scipy's
// correlate(s, k, mode="full"). Values equal the direct sums up to rounding (double precision).
// Thread-safe.
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace corvalo::dsp {

std::vector<double> cross_correlate(std::span<const float> signal, std::span<const float> kernel);

// The spectrum of one long signal, kept so that many kernels can be correlated against it
// without transforming the signal again (a recording against many clips).
class SignalSpectrum {
  public:
    // fft_size must be at least signal.size() + the longest kernel - 1.
    SignalSpectrum(std::span<const float> signal, std::size_t fft_size);
    std::size_t signal_size() const { return signal_size_; }
    std::size_t fft_size() const { return fft_size_; }
    // Same result as cross_correlate(signal, kernel); kernel.size() + signal_size() - 1 must
    // not exceed fft_size().
    std::vector<double> correlate(std::span<const float> kernel) const;

  private:
    std::size_t signal_size_;
    std::size_t fft_size_;
    std::vector<std::complex<double>> bins_;
};

// Single-precision spectrum of one signal at fft_size points, for the hot loops of the sync search
// where one spectrum serves many correlations, either as the signal or as the kernel. The
// results are the same sums rounded in single precision. Any thread; immutable once built.
class FloatSpectrum {
  public:
    FloatSpectrum(std::span<const float> signal, std::size_t fft_size);
    ~FloatSpectrum();
    FloatSpectrum(FloatSpectrum&& other) noexcept;
    FloatSpectrum(const FloatSpectrum&) = delete;
    FloatSpectrum& operator=(const FloatSpectrum&) = delete;
    std::size_t signal_size() const { return signal_size_; }
    std::size_t fft_size() const { return fft_size_; }
    // fft_size / 2 + 1 bins, SIMD-aligned.
    const std::complex<float>* bins() const { return bins_; }

  private:
    std::size_t signal_size_;
    std::size_t fft_size_;
    std::complex<float>* bins_ = nullptr;
};

// cross_correlate(signal, kernel) from the two spectra, which must share one fft_size of at
// least signal size + kernel size - 1.
std::vector<float> correlate(const FloatSpectrum& signal, const FloatSpectrum& kernel);

// The values of correlate(signal, kernel), read where the transform left them (this thread's
// working array) rather than copied out: valid until the thread's next correlation or
// FloatSpectrum, and not to be passed to another thread.
class CorrelationView {
  public:
    CorrelationView() = default;
    CorrelationView(const float* circular, std::size_t n, std::size_t negative, std::size_t size)
        : circular_(circular),
          n_(n),
          negative_(negative),
          size_(size),
          scale_(1.0f / static_cast<float>(n)) {}
    std::size_t size() const { return size_; }
    float operator[](std::size_t i) const {
        return (i < negative_ ? circular_[n_ - negative_ + i] : circular_[i - negative_]) * scale_;
    }

  private:
    const float* circular_ = nullptr;
    std::size_t n_ = 1, negative_ = 0, size_ = 0;
    float scale_ = 1.0f;
};
CorrelationView correlate_in_place(const FloatSpectrum& signal, const FloatSpectrum& kernel);

// The largest |value| of that correlation (the first on ties, in the full layout) and its two
// neighbours, without keeping the whole result.
struct CorrelationPeak {
    std::size_t index = 0;  // in the full layout: lag index - (kernel size - 1)
    std::size_t count = 0;  // values in the full layout
    float value = 0.0f;
    float before = 0.0f;  // at index - 1 (0 when index is the first)
    float after = 0.0f;   // at index + 1 (0 when index is the last)
};
CorrelationPeak correlation_peak(const FloatSpectrum& signal, const FloatSpectrum& kernel);

}  // namespace corvalo::dsp
