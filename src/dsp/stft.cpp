#include "dsp/stft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

#include "dsp/fftw_backend.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace corvalo::dsp {
namespace {

void check_layout(const StftLayout& layout) {
    if (layout.segment == 0 || layout.step == 0)
        throw std::invalid_argument("StftLayout: segment and step must be positive");
}

// |c| = sqrt(re * re + im * im) for n bins. With SSE2 four bins at a time: the same
// operations per bin (sqrtps rounds exactly like sqrtss), so the same values, without the
// scalar square root's errno path that keeps the compiler from vectorising.
void magnitudes_of(const std::complex<float>* bins, float* out, std::size_t n) {
    std::size_t j = 0;
#if defined(__SSE2__)
    const float* interleaved = reinterpret_cast<const float*>(bins);
    for (; j + 4 <= n; j += 4) {
        const __m128 first = _mm_loadu_ps(interleaved + 2 * j);       // re0 im0 re1 im1
        const __m128 second = _mm_loadu_ps(interleaved + 2 * j + 4);  // re2 im2 re3 im3
        const __m128 sq1 = _mm_mul_ps(first, first), sq2 = _mm_mul_ps(second, second);
        const __m128 re2 = _mm_shuffle_ps(sq1, sq2, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im2 = _mm_shuffle_ps(sq1, sq2, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(out + j, _mm_sqrt_ps(_mm_add_ps(re2, im2)));
    }
#endif
    for (; j < n; ++j) {
        const float re = bins[j].real(), im = bins[j].imag();
        out[j] = std::sqrt(re * re + im * im);
    }
}

// Sum of values[first, last) in double, with four partial sums so that the additions do not
// wait on one another.
double band_sum(const float* values, std::size_t first, std::size_t last) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::size_t j = first;
    for (; j + 4 <= last; j += 4) {
        s0 += values[j];
        s1 += values[j + 1];
        s2 += values[j + 2];
        s3 += values[j + 3];
    }
    for (; j < last; ++j) s0 += values[j];
    return (s0 + s1) + (s2 + s3);
}

// Computes the magnitude spectrum of one segment at a time with one cached single-precision
// plan and buffers reused for every segment. The periodic Hann window is divided by its sum
// up front, so the magnitudes come out scaled as scipy's stft scales them.
class SegmentSpectra {
  public:
    // x holds the signal's samples from index origin on; the signal has `size` samples.
    SegmentSpectra(std::span<const float> x, const StftLayout& layout, std::size_t origin = 0,
                   std::size_t size = std::size_t(-1))
        : x_(x),
          origin_(origin),
          size_(size == std::size_t(-1) ? x.size() : size),
          layout_(layout),
          window_(layout.segment),
          in_(layout.segment),
          out_(layout.segment / 2 + 1),
          magnitudes_(layout.segment / 2 + 1),
          plan_(detail::forward_plan_single(layout.segment)) {
        const std::size_t n = layout.segment;
        std::vector<double> w(n);
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            w[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                        static_cast<double>(n));
            sum += w[i];
        }
        // A one-point window is all zero: its spectrum is zero rather than 0 / 0.
        const double scale = sum > 0.0 ? 1.0 / sum : 0.0;
        for (std::size_t i = 0; i < n; ++i) window_[i] = static_cast<float>(w[i] * scale);
    }

    std::size_t bins() const { return magnitudes_.size(); }
    // Later segments read from a new stretch of the signal.
    void move_to(std::span<const float> x, std::size_t origin) {
        x_ = x;
        origin_ = origin;
    }

    // Magnitudes of segment k (extended samples step * k .. step * k + segment - 1, the
    // extension being segment / 2 zeros before the signal and zeros after it).
    const float* magnitudes(std::size_t k) {
        load_segment(k);
        fftwf_execute_dft_r2c(plan_, in_.data(), reinterpret_cast<fftwf_complex*>(out_.data()));
        magnitudes_of(out_.data(), magnitudes_.data(), magnitudes_.size());
        return magnitudes_.data();
    }

  private:
    void load_segment(std::size_t k) {
        const std::size_t n = layout_.segment;
        // Segment sample j is signal sample start + j, with start = step * k - segment / 2.
        const auto start =
            static_cast<std::ptrdiff_t>(layout_.step * k) - static_cast<std::ptrdiff_t>(n / 2);
        const auto size = static_cast<std::ptrdiff_t>(size_);
        const std::ptrdiff_t j_begin =
            std::clamp<std::ptrdiff_t>(-start, 0, static_cast<std::ptrdiff_t>(n));
        const std::ptrdiff_t j_end =
            std::clamp<std::ptrdiff_t>(size - start, j_begin, static_cast<std::ptrdiff_t>(n));
        float* in = in_.data();
        const float* w = window_.data();
        std::fill(in, in + j_begin, 0.0f);
        if (j_begin < j_end) {
            const float* src = x_.data() + (start + j_begin - static_cast<std::ptrdiff_t>(origin_));
            for (std::ptrdiff_t j = j_begin; j < j_end; ++j) in[j] = w[j] * src[j - j_begin];
        }
        std::fill(in + j_end, in + n, 0.0f);
    }

    std::span<const float> x_;
    std::size_t origin_;
    std::size_t size_;
    StftLayout layout_;
    detail::AlignedBuffer<float> window_;
    detail::AlignedBuffer<float> in_;
    detail::AlignedBuffer<std::complex<float>> out_;
    std::vector<float> magnitudes_;
    fftwf_plan plan_;
};

}  // namespace

std::size_t stft_frame_count(std::size_t n, const StftLayout& layout) {
    check_layout(layout);
    const std::size_t extended = n + 2 * (layout.segment / 2);
    if (extended <= layout.segment) return 1;
    return (extended - layout.segment + layout.step - 1) / layout.step + 1;
}

namespace {

void check_bands(std::span<const BinRange> bands, const StftLayout& layout) {
    const std::size_t bins = layout.segment / 2 + 1;
    for (const BinRange& band : bands) {
        if (band.first > band.last || band.last > bins)
            throw std::invalid_argument("stft_band_means: band outside the spectrum");
    }
}

void add_band_means(SegmentSpectra& spectra, std::size_t k, std::span<const BinRange> bands,
                    std::vector<std::vector<float>>& means) {
    const float* magnitudes = spectra.magnitudes(k);
    for (std::size_t b = 0; b < bands.size(); ++b) {
        const BinRange band = bands[b];
        if (band.first == band.last) continue;
        const double sum = band_sum(magnitudes, band.first, band.last);
        means[b][k] = static_cast<float>(sum / static_cast<double>(band.last - band.first));
    }
}

}  // namespace

std::vector<std::vector<float>> stft_band_means(std::span<const float> x,
                                                std::span<const BinRange> bands,
                                                const StftLayout& layout) {
    const std::size_t frames = stft_frame_count(x.size(), layout);
    check_bands(bands, layout);
    std::vector<std::vector<float>> means(bands.size(), std::vector<float>(frames, 0.0f));
    SegmentSpectra spectra(x, layout);
    for (std::size_t k = 0; k < frames; ++k) add_band_means(spectra, k, bands, means);
    return means;
}

std::vector<std::vector<float>> stft_band_means(const SampleReader& read, std::size_t n,
                                                std::span<const BinRange> bands,
                                                const StftLayout& layout) {
    const std::size_t frames = stft_frame_count(n, layout);
    check_bands(bands, layout);
    std::vector<std::vector<float>> means(bands.size(), std::vector<float>(frames, 0.0f));
    constexpr std::size_t kFramesPerRead = 8192;
    std::vector<float> stretch;
    SegmentSpectra spectra({}, layout, 0, n);
    const std::size_t half = layout.segment / 2;
    for (std::size_t k0 = 0; k0 < frames; k0 += kFramesPerRead) {
        const std::size_t k1 = std::min(frames, k0 + kFramesPerRead);
        // Segment k covers signal samples step * k - half .. step * k - half + segment - 1.
        const std::size_t from = std::min(n, layout.step * k0 > half ? layout.step * k0 - half : 0);
        const std::size_t to = std::min(n, layout.step * (k1 - 1) + layout.segment - half);
        stretch.resize(to > from ? to - from : 0);
        if (!stretch.empty()) read(from, stretch);
        spectra.move_to(stretch, from);
        for (std::size_t k = k0; k < k1; ++k) add_band_means(spectra, k, bands, means);
    }
    return means;
}

std::vector<float> stft_magnitudes(std::span<const float> x, const StftLayout& layout) {
    const std::size_t frames = stft_frame_count(x.size(), layout);
    SegmentSpectra spectra(x, layout);
    const std::size_t bins = spectra.bins();
    std::vector<float> matrix(frames * bins);
    for (std::size_t k = 0; k < frames; ++k) {
        const float* magnitudes = spectra.magnitudes(k);
        std::copy(magnitudes, magnitudes + bins,
                  matrix.begin() + static_cast<std::ptrdiff_t>(k * bins));
    }
    return matrix;
}

}  // namespace corvalo::dsp
