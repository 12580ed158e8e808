#pragma once
// Short-time spectrum magnitudes as scipy.signal.stft(x, nperseg=512, noverlap=512-160,
// window="hann", detrend=False, boundary="zeros", padded=True) computes them (complex values
// scaled by the window sum), but delivered per band so that hours of audio never need the
// whole frames x bins matrix in memory. Stateless; any thread (the FFT plan is shared, see fft.h).
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace corvalo::dsp {

struct StftLayout {
    std::size_t segment = 512;  // periodic Hann window of this length
    std::size_t step = 160;
};

// Number of segments for a signal of n samples: boundary extension of segment / 2 zeros at
// both ends, then zeros at the end until (extended - segment) is a multiple of step.
std::size_t stft_frame_count(std::size_t n, const StftLayout& layout = {});

// A band of bins [first, last) of one segment's spectrum (segment / 2 + 1 bins).
struct BinRange {
    std::size_t first;
    std::size_t last;
};

// For every band, the mean magnitude over its bins in every segment: result[band][frame].
// A band with no bins gets an all-zero row.
std::vector<std::vector<float>> stft_band_means(std::span<const float> x,
                                                std::span<const BinRange> bands,
                                                const StftLayout& layout = {});

// The same, with the signal of n samples read in stretches: read(start, out) fills out with
// samples start .. start + out.size() - 1. Only a stretch of some seconds is held at a time.
using SampleReader = std::function<void(std::size_t start, std::span<float> out)>;
std::vector<std::vector<float>> stft_band_means(const SampleReader& read, std::size_t n,
                                                std::span<const BinRange> bands,
                                                const StftLayout& layout = {});

// The whole magnitude matrix, frames x (segment / 2 + 1), row-major; for short signals
// (tests, small tools).
std::vector<float> stft_magnitudes(std::span<const float> x, const StftLayout& layout = {});

}  // namespace corvalo::dsp
