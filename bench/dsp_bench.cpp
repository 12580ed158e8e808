// corvalo_dsp figures, one thread each: the band-pass of a 15 s probe, the full correlation of
// a long recording against a long clip (and against a kept recording spectrum), and the band
// means of the short-time spectrum of one hour of sound.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "dsp/butterworth.h"
#include "dsp/correlate.h"
#include "dsp/fft.h"
#include "dsp/stft.h"

namespace {

constexpr std::size_t kRate = 16000;

std::vector<float> noise(std::size_t n, std::uint32_t seed) {
    std::vector<float> x(n);
    std::uint32_t state = seed;
    for (float& v : x) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
    return x;
}

void BM_Bandpass15s(benchmark::State& state) {
    const auto tf = corvalo::dsp::butter_bandpass(4, 200.0 / 8000, 5000.0 / 8000);
    const auto x = noise(15 * kRate, 1);
    for (auto _ : state) benchmark::DoNotOptimize(corvalo::dsp::filtfilt(tf, x, 27));
}
BENCHMARK(BM_Bandpass15s)->Unit(benchmark::kMillisecond);

void BM_CrossCorrelate2Mx60k(benchmark::State& state) {
    const auto signal = noise(2'000'000, 2);
    const auto kernel = noise(60'000, 3);
    for (auto _ : state) benchmark::DoNotOptimize(corvalo::dsp::cross_correlate(signal, kernel));
}
BENCHMARK(BM_CrossCorrelate2Mx60k)->Unit(benchmark::kMillisecond);

// The recording's transform made once (outside the timing); each kernel costs one forward and
// one inverse transform.
void BM_SignalSpectrumReuse2Mx60k(benchmark::State& state) {
    const auto signal = noise(2'000'000, 2);
    const auto kernel = noise(60'000, 3);
    const corvalo::dsp::SignalSpectrum spectrum(
        signal, corvalo::dsp::fast_fft_size(signal.size() + kernel.size() - 1));
    for (auto _ : state) benchmark::DoNotOptimize(spectrum.correlate(kernel));
}
BENCHMARK(BM_SignalSpectrumReuse2Mx60k)->Unit(benchmark::kMillisecond);

// The six onset bands at 31.25 Hz per bin: low <= j * 31.25 < high.
void BM_StftBandMeans1h(benchmark::State& state) {
    const auto x = noise(3600 * kRate, 4);
    const std::vector<corvalo::dsp::BinRange> bands{{4, 10},  {10, 23},  {23, 48},
                                                    {48, 96}, {96, 176}, {176, 244}};
    for (auto _ : state) benchmark::DoNotOptimize(corvalo::dsp::stft_band_means(x, bands));
}
BENCHMARK(BM_StftBandMeans1h)->Unit(benchmark::kMillisecond);

}  // namespace
