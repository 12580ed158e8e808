#include "dsp/correlate.h"

#include <algorithm>
#include <stdexcept>

#include "dsp/fft.h"
#include "dsp/fftw_backend.h"

namespace corvalo::dsp {

namespace {

// Plain complex products (std::complex's operator* carries an Inf/NaN recovery path that keeps
// the loop from vectorising).
void multiply_in_place(std::complex<double>* a, const std::complex<double>* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const double re = a[i].real() * b[i].real() - a[i].imag() * b[i].imag();
        const double im = a[i].real() * b[i].imag() + a[i].imag() * b[i].real();
        a[i] = {re, im};
    }
}

}  // namespace

// Correlation is computed as the linear convolution of the signal with the reversed kernel:
// (s * reverse(k))[i] = sum over t of k[t] * s[i - (Nk - 1) + t], exactly the "full" layout,
// so the first Ns + Nk - 1 points of the circular result (fft_size >= Ns + Nk - 1) need no
// rotation.

std::vector<double> cross_correlate(std::span<const float> signal, std::span<const float> kernel) {
    if (signal.empty() || kernel.empty()) return {};
    const SignalSpectrum spectrum(signal, fast_fft_size(signal.size() + kernel.size() - 1));
    return spectrum.correlate(kernel);
}

SignalSpectrum::SignalSpectrum(std::span<const float> signal, std::size_t fft_size)
    : signal_size_(signal.size()), fft_size_(fft_size) {
    if (fft_size_ == 0 || fft_size_ < signal_size_)
        throw std::invalid_argument("SignalSpectrum: fft_size smaller than the signal");
    if (signal_size_ == 0) return;
    bins_ = rfft(signal, fft_size_);
}

std::vector<double> SignalSpectrum::correlate(std::span<const float> kernel) const {
    if (signal_size_ == 0 || kernel.empty()) return {};
    const std::size_t out_size = signal_size_ + kernel.size() - 1;
    if (out_size > fft_size_)
        throw std::invalid_argument("SignalSpectrum::correlate: kernel too long for fft_size");

    const std::size_t n = fft_size_;
    detail::AlignedBuffer<double> real(n);
    std::reverse_copy(kernel.begin(), kernel.end(), real.data());
    detail::AlignedBuffer<std::complex<double>> product(n / 2 + 1);
    fftw_execute_dft_r2c(detail::forward_plan(n), real.data(),
                         reinterpret_cast<fftw_complex*>(product.data()));
    multiply_in_place(product.data(), bins_.data(), product.size());
    fftw_execute_dft_c2r(detail::inverse_plan(n), reinterpret_cast<fftw_complex*>(product.data()),
                         real.data());

    const double scale = 1.0 / static_cast<double>(n);
    std::vector<double> result(out_size);
    for (std::size_t i = 0; i < out_size; ++i) result[i] = real[i] * scale;
    return result;
}

}  // namespace corvalo::dsp
