// Engine feature figures, one thread each: the onset sequence of one hour of 16 kHz sound, and the
// single-precision correlation that the fine alignment runs for every candidate (a 15 s probe
// against a 16 s slice, both spectra kept as the search keeps them).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/correlate.h"
#include "engine/sync_engine.h"

namespace {

constexpr std::size_t kRate = 16000;

// Decaying noise bursts: a signal with onsets, like speech.
std::vector<float> bursts(std::size_t n) {
    std::vector<float> x(n);
    std::uint32_t state = 7;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        const float envelope = std::exp(-static_cast<float>(i % 5000) / 800.0f);
        x[i] = noise * (0.01f + envelope);
    }
    return x;
}

void BM_OnsetSequence1h(benchmark::State& state) {
    const auto x = bursts(3600 * kRate);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            corvalo::SyncEngine::_extract_onset_features(x, corvalo::SyncEngine::SAMPLE_RATE));
    }
}
BENCHMARK(BM_OnsetSequence1h)->Unit(benchmark::kMillisecond);

void BM_FineCandidateCorrelation(benchmark::State& state) {
    const auto probe = bursts(15 * kRate), slice = bursts(16 * kRate);
    const std::size_t n = 1 << 19;
    const corvalo::dsp::FloatSpectrum probe_spectrum(probe, n);
    for (auto _ : state) {
        const corvalo::dsp::FloatSpectrum slice_spectrum(slice, n);
        benchmark::DoNotOptimize(corvalo::dsp::correlation_peak(slice_spectrum, probe_spectrum));
    }
}
BENCHMARK(BM_FineCandidateCorrelation)->Unit(benchmark::kMillisecond);

}  // namespace
