#include "dsp/correlate.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "dsp/fft.h"
#include "dsp/fftw_backend.h"

namespace corvalo::dsp {

// The correlation is the linear convolution of the signal with the reversed kernel:
// (s * reverse(k))[i] = sum over t of k[t] * s[i - (Nk - 1) + t], exactly the "full" layout.
//
// A long signal is transformed in blocks (overlap-save) rather than in one piece: transforms of
// a few hundred thousand points run from cache and cost about half as much per output as one
// transform of millions of points. Block b holds the signal samples from b * step - history
// on (zeros outside the signal), history = longest kernel - 1; its circular convolution with
// the kernel is exact from index history on and gives the outputs b * step .. b * step + step - 1.
// A signal that would need few blocks is transformed whole: one block of fft_size points,
// history 0, whose zero padding keeps the circular convolution from wrapping.
namespace {

// Blocks are never smaller than this, so small problems stay one transform.
constexpr std::size_t kMinBlock = std::size_t{1} << 14;

struct BlockLayout {
    std::size_t size;     // transform length
    std::size_t step;     // outputs per block
    std::size_t history;  // signal samples before a block's outputs that it also holds
    std::size_t count;    // blocks for the longest kernel
};

BlockLayout block_layout(std::size_t signal_size, std::size_t fft_size) {
    const std::size_t longest_kernel = fft_size - signal_size + 1;
    // About four kernel lengths per block keeps the overlap (wasted outputs) to a quarter.
    const std::size_t block = std::max(kMinBlock, std::bit_ceil(4 * longest_kernel));
    if (2 * block > fft_size) return {fft_size, fft_size, 0, 1};
    const std::size_t step = block - (longest_kernel - 1);
    // Outputs reach index signal_size + longest_kernel - 2 = fft_size - 1.
    return {block, step, longest_kernel - 1, (fft_size + step - 1) / step};
}

// Plain complex products (std::complex's operator* carries an Inf/NaN recovery path that keeps
// the loop from vectorising).
void multiply(const std::complex<double>* a, const std::complex<double>* b,
              std::complex<double>* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const double re = a[i].real() * b[i].real() - a[i].imag() * b[i].imag();
        const double im = a[i].real() * b[i].imag() + a[i].imag() * b[i].real();
        out[i] = {re, im};
    }
}

}  // namespace

std::vector<double> cross_correlate(std::span<const float> signal, std::span<const float> kernel) {
    if (signal.empty() || kernel.empty()) return {};
    const SignalSpectrum spectrum(signal, fast_fft_size(signal.size() + kernel.size() - 1));
    return spectrum.correlate(kernel);
}

// bins_ holds the spectra of all blocks back to back, size / 2 + 1 bins each.
SignalSpectrum::SignalSpectrum(std::span<const float> signal, std::size_t fft_size)
    : signal_size_(signal.size()), fft_size_(fft_size) {
    if (fft_size_ == 0 || fft_size_ < signal_size_)
        throw std::invalid_argument("SignalSpectrum: fft_size smaller than the signal");
    if (signal_size_ == 0) return;
    const BlockLayout layout = block_layout(signal_size_, fft_size_);
    const std::size_t bins = layout.size / 2 + 1;
    const fftw_plan plan = detail::forward_plan(layout.size);
    detail::AlignedBuffer<double> segment(layout.size);
    detail::AlignedBuffer<std::complex<double>> spectrum(bins);
    bins_.resize(layout.count * bins);
    const auto size = static_cast<std::ptrdiff_t>(signal_size_);
    for (std::size_t b = 0; b < layout.count; ++b) {
        // Segment sample j is signal sample first + j.
        const auto first = static_cast<std::ptrdiff_t>(b * layout.step) -
                           static_cast<std::ptrdiff_t>(layout.history);
        const auto length = static_cast<std::ptrdiff_t>(layout.size);
        const std::ptrdiff_t begin = std::clamp<std::ptrdiff_t>(-first, 0, length);
        const std::ptrdiff_t end = std::clamp<std::ptrdiff_t>(size - first, begin, length);
        std::fill(segment.data(), segment.data() + begin, 0.0);
        if (begin < end)
            std::copy(signal.data() + first + begin, signal.data() + first + end,
                      segment.data() + begin);
        std::fill(segment.data() + end, segment.data() + length, 0.0);
        fftw_execute_dft_r2c(plan, segment.data(),
                             reinterpret_cast<fftw_complex*>(spectrum.data()));
        std::copy(spectrum.data(), spectrum.data() + bins,
                  bins_.begin() + static_cast<std::ptrdiff_t>(b * bins));
    }
}

std::vector<double> SignalSpectrum::correlate(std::span<const float> kernel) const {
    if (signal_size_ == 0 || kernel.empty()) return {};
    const std::size_t out_size = signal_size_ + kernel.size() - 1;
    if (out_size > fft_size_)
        throw std::invalid_argument("SignalSpectrum::correlate: kernel too long for fft_size");

    const BlockLayout layout = block_layout(signal_size_, fft_size_);
    const std::size_t n = layout.size;
    const std::size_t bins = n / 2 + 1;
    detail::AlignedBuffer<double> real(n);
    std::reverse_copy(kernel.begin(), kernel.end(), real.data());
    detail::AlignedBuffer<std::complex<double>> kernel_bins(bins);
    fftw_execute_dft_r2c(detail::forward_plan(n), real.data(),
                         reinterpret_cast<fftw_complex*>(kernel_bins.data()));

    const fftw_plan inverse = detail::inverse_plan(n);
    detail::AlignedBuffer<std::complex<double>> product(bins);
    const double scale = 1.0 / static_cast<double>(n);
    std::vector<double> result;
    result.reserve(out_size);
    for (std::size_t b = 0; result.size() < out_size; ++b) {
        multiply(kernel_bins.data(), bins_.data() + b * bins, product.data(), bins);
        fftw_execute_dft_c2r(inverse, reinterpret_cast<fftw_complex*>(product.data()), real.data());
        const std::size_t take = std::min(layout.step, out_size - result.size());
        const double* valid = real.data() + layout.history;
        for (std::size_t i = 0; i < take; ++i) result.push_back(valid[i] * scale);
    }
    return result;
}

namespace {

// Per-thread working arrays of the single-precision correlations, grown as needed and never
// zeroed: every use overwrites what it reads.
template <class T>
T* scratch(std::size_t n) {
    thread_local detail::AlignedBuffer<T> buffer;
    if (buffer.size() < n) buffer = detail::AlignedBuffer<T>(n);
    return buffer.data();
}
float* scratch_reals(std::size_t n) { return scratch<float>(n); }
std::complex<float>* scratch_bins(std::size_t n) { return scratch<std::complex<float>>(n); }

}  // namespace

FloatSpectrum::FloatSpectrum(std::span<const float> signal, std::size_t fft_size)
    : signal_size_(signal.size()), fft_size_(fft_size) {
    if (fft_size_ == 0 || fft_size_ < signal_size_)
        throw std::invalid_argument("FloatSpectrum: fft_size smaller than the signal");
    float* padded = scratch_reals(fft_size_);
    std::copy(signal.begin(), signal.end(), padded);
    std::fill(padded + signal_size_, padded + fft_size_, 0.0f);
    bins_ = static_cast<std::complex<float>*>(
        fftw_malloc((fft_size_ / 2 + 1) * sizeof(std::complex<float>)));
    if (bins_ == nullptr) throw std::bad_alloc();
    fftwf_execute_dft_r2c(detail::estimated_forward_plan_single(fft_size_), padded,
                          reinterpret_cast<fftwf_complex*>(bins_));
}

FloatSpectrum::~FloatSpectrum() {
    if (bins_ != nullptr) fftw_free(bins_);
}

FloatSpectrum::FloatSpectrum(FloatSpectrum&& other) noexcept
    : signal_size_(other.signal_size_),
      fft_size_(other.fft_size_),
      bins_(std::exchange(other.bins_, nullptr)) {}

namespace {

// The circular correlation c[m] = sum over t of k[t] * s[(m + t) mod n] is the inverse transform
// of S * conj(K); with n >= Ns + Nk - 1 nothing wraps onto a wanted lag, and the full layout's
// index i holds lag i - (Nk - 1), that is c[(i - (Nk - 1)) mod n]. Returns the unscaled circular
// values in this thread's scratch array.
const float* circular_correlation(const FloatSpectrum& signal, const FloatSpectrum& kernel) {
    const std::size_t n = signal.fft_size();
    const std::size_t out_size = signal.signal_size() + kernel.signal_size() - 1;
    if (kernel.fft_size() != n || out_size > n)
        throw std::invalid_argument("correlate: spectra of different or too small sizes");
    const std::size_t bins = n / 2 + 1;
    std::complex<float>* product = scratch_bins(bins);
    const std::complex<float>* s = signal.bins();
    const std::complex<float>* k = kernel.bins();
    for (std::size_t i = 0; i < bins; ++i) {
        // s * conj(k), written out so the loop vectorises.
        const float re = s[i].real() * k[i].real() + s[i].imag() * k[i].imag();
        const float im = s[i].imag() * k[i].real() - s[i].real() * k[i].imag();
        product[i] = {re, im};
    }
    float* circular = scratch_reals(n);
    fftwf_execute_dft_c2r(detail::estimated_inverse_plan_single(n),
                          reinterpret_cast<fftwf_complex*>(product), circular);
    return circular;
}

}  // namespace

std::vector<float> correlate(const FloatSpectrum& signal, const FloatSpectrum& kernel) {
    if (signal.signal_size() == 0 || kernel.signal_size() == 0) return {};
    const float* circular = circular_correlation(signal, kernel);
    const std::size_t n = signal.fft_size();
    const float scale = 1.0f / static_cast<float>(n);
    const std::size_t out_size = signal.signal_size() + kernel.signal_size() - 1;
    const std::size_t negative = kernel.signal_size() - 1;  // lags -(Nk - 1) .. -1 sit at the end
    std::vector<float> result(out_size);
    for (std::size_t i = 0; i < negative; ++i) result[i] = circular[n - negative + i] * scale;
    for (std::size_t i = negative; i < out_size; ++i) result[i] = circular[i - negative] * scale;
    return result;
}

CorrelationView correlate_in_place(const FloatSpectrum& signal, const FloatSpectrum& kernel) {
    if (signal.signal_size() == 0 || kernel.signal_size() == 0) return {};
    const float* circular = circular_correlation(signal, kernel);
    return CorrelationView(circular, signal.fft_size(), kernel.signal_size() - 1,
                           signal.signal_size() + kernel.signal_size() - 1);
}

CorrelationPeak correlation_peak(const FloatSpectrum& signal, const FloatSpectrum& kernel) {
    CorrelationPeak peak;
    if (signal.signal_size() == 0 || kernel.signal_size() == 0) return peak;
    const float* circular = circular_correlation(signal, kernel);
    const std::size_t n = signal.fft_size();
    const std::size_t negative = kernel.signal_size() - 1;
    peak.count = signal.signal_size() + kernel.signal_size() - 1;
    const auto at = [&](std::size_t i) {
        return i < negative ? circular[n - negative + i] : circular[i - negative];
    };
    float best = -1.0f;
    for (std::size_t i = 0; i < negative; ++i) {
        const float a = std::fabs(circular[n - negative + i]);
        if (a > best) best = a, peak.index = i;
    }
    for (std::size_t i = negative; i < peak.count; ++i) {
        const float a = std::fabs(circular[i - negative]);
        if (a > best) best = a, peak.index = i;
    }
    const float scale = 1.0f / static_cast<float>(n);
    peak.value = at(peak.index) * scale;
    if (peak.index > 0) peak.before = at(peak.index - 1) * scale;
    if (peak.index + 1 < peak.count) peak.after = at(peak.index + 1) * scale;
    return peak;
}

}  // namespace corvalo::dsp
